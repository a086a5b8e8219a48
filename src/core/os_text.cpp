// Error numbers and paths as text.
#include "core/os_text.hpp"

#include <system_error>

namespace vorpex::text {

// Zero maps to the input/output error. Any other value is passed to the C library's text for that
// errno.
std::string errno_text(int error) {
  return std::make_error_code(error != 0 ? static_cast<std::errc>(error) : std::errc::io_error).message();
}

// Building from a char8_t string makes the path read the bytes as UTF-8 rather than in the native
// encoding.
std::filesystem::path utf8_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// u8string yields UTF-8, which is copied into the std::string byte for byte.
std::string path_utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace vorpex::text
