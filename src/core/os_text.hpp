// The operating system's texts: error numbers and file system paths as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorpex::text {

// What the C library says for an errno value. 0 (a call that failed without setting
// errno, as some stream operations do) reads as an input/output error, never "Success".
std::string errno_text(int error);

// A path given as UTF-8 text, and a path as UTF-8 text. A plain std::string would be
// read in the system's code page on Windows and mangle every non-ASCII name.
std::filesystem::path utf8_path(std::string_view utf8);
std::string path_utf8(const std::filesystem::path& path);

}  // namespace vorpex::text
