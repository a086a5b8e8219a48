// Private files on Windows: the data directory lies in the user's own profile, whose
// access list already keeps other accounts out, so these are plain file operations.
#include "platform/private_files.hpp"

#include <fstream>

namespace vorpex::platform {

namespace fs = std::filesystem;

std::error_code create_private_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return ec;
}

std::error_code touch_private_file(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return {};
  std::ofstream out(path, std::ios::binary | std::ios::app);
  return out ? std::error_code() : std::make_error_code(std::errc::io_error);
}

std::error_code write_private_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return out ? std::error_code() : std::make_error_code(std::errc::io_error);
}

std::error_code copy_to_private_file(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  return ec;
}

Status prepare_data_dir(const fs::path& dir, bool) {
  if (auto ec = create_private_directories(dir)) return errors::internal("创建数据目录失败: " + ec.message());
  return {};
}

}  // namespace vorpex::platform
