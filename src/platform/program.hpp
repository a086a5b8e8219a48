// The running program's own file: finding it, replacing it with a newer build, and
// starting the replacement in this process's place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace vorpex::platform {

// The file the running program was started from, with links resolved.
Result<std::filesystem::path> executable_path();

// A package manager that installed the program leaves this file beside it; such a
// program is updated with the package manager, never replaced by itself.
inline constexpr const char* kPackageMarker = "installed-by-package";
bool installed_by_package(const std::filesystem::path& program);

// Writes `bytes` beside `program`, syncs them and renames them over it; the replaced file
// stays as "<program>.old" until the new one has started (see forget_previous_program).
// On failure the program is as it was.
Status replace_program(const std::filesystem::path& program, ByteView bytes);

// Called by a program that started: the build it replaced is no longer needed.
void forget_previous_program(const std::filesystem::path& program);

// Runs `program` with `args` in place of this process, none of whose descriptors or child
// processes it inherits (the children are ended first: the program starts none of its
// own, only the toolkit's helpers of the window that just closed). Returns only on
// failure, after putting the previous build back.
AppError restart_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace vorpex::platform
