// Stored terminal background pictures. Deletion resolves links before it checks the
// folder, so a link placed in the folder cannot carry a delete to a file elsewhere.
#include "store/backgrounds.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/os_text.hpp"
#include "platform/private_files.hpp"

namespace vorpex::store {
namespace fs = std::filesystem;

namespace {

// Drops the leading dot and lowercases ASCII letters only, so "Photo.JPG" gives "jpg" and a name
// without an extension gives an empty string.
std::string lower_extension(const fs::path& p) {
  std::string ext = text::path_utf8(p.extension());
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Save and load both use this, so a file whose extension is not one of these four is rejected by
// either.
std::optional<std::string_view> mime_type(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  return std::nullopt;
}

std::int64_t unix_millis() {
  using namespace std::chrono;
  // Clamped at zero so that a clock set before the epoch cannot put a minus sign into the file
  // name.
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Reads at most `limit` + 1 bytes, enough to tell that a file grew past the limit.
tl::expected<Bytes, std::string> read_limited(const fs::path& path, std::uintmax_t limit) {
  // Cleared first so that the text reported for a failed open comes from this open and not from an
  // earlier call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(text::errno_text(errno));
  Bytes data;
  char buffer[1 << 16];
  // Reads 64 KiB chunks until end of file or until the total passes `limit`; the caller tells an
  // oversized file by comparing the size it gets back with the limit.
  while (in && data.size() <= limit) {
    in.read(buffer, sizeof buffer);
    data.insert(data.end(), reinterpret_cast<const std::uint8_t*>(buffer),
                reinterpret_cast<const std::uint8_t*>(buffer) + in.gcount());
  }
  // Only bad() counts as an error: failbit and eofbit are also set by the short read at the end of
  // the file.
  if (in.bad()) return tl::unexpected(text::errno_text(errno));
  return data;
}

// Compares whole path components, so "data/backgrounds2/x" does not lie within "data/backgrounds",
// though a plain string prefix check would say it does.
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

fs::path background_dir(const fs::path& data_dir) { return data_dir / "backgrounds"; }

Result<std::string> save_terminal_background(const fs::path& data_dir, std::string_view source_path) {
  const fs::path source = text::utf8_path(source_path);
  std::error_code ec;
  // An error while checking also gives false, so an unreadable source gets the same message as a
  // missing one.
  if (!fs::exists(source, ec)) return errors::parameter("背景图片不存在或无法读取");
  const std::string ext = lower_extension(source);
  if (!mime_type(ext)) return errors::parameter("不支持的图片格式，请选择 PNG / JPEG / WebP / BMP");
  const std::uintmax_t size = fs::file_size(source, ec);
  if (ec) return errors::internal(fmt::format("读取背景图片失败: {}", ec.message()));
  // Checked before anything is copied; for example 9437184 bytes is reported as "9.0 MB".
  if (size > kMaxBackgroundSaveBytes)
    return errors::parameter(
        fmt::format("图片过大（{:.1f} MB），请选择 8 MB 以内的图片", static_cast<double>(size) / 1048576.0));

  const fs::path folder = background_dir(data_dir);
  ec = platform::create_private_directories(folder);
  if (ec) return errors::internal(fmt::format("创建背景图目录失败: {}", ec.message()));

  // Copied under a temporary name and renamed: the rename replaces whatever has the
  // final name (even a link) instead of writing through it.
  const std::string name = fmt::format("terminal-{}.{}", unix_millis(), ext);
  const fs::path target = folder / name;
  // The leading dot and ".part" suffix keep the unfinished copy apart from finished pictures, and
  // being in the same folder lets the rename stay on one file system.
  const fs::path temp = folder / ("." + name + ".part");
  // Removes any partial temporary file and ignores errors from that removal, so only the copy or
  // rename error is reported.
  const auto copy_failed = [&](const std::error_code& error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return errors::internal(fmt::format("复制背景图片失败: {}", error.message()));
  };
  ec = platform::copy_to_private_file(source, temp);
  if (ec) return copy_failed(ec);
  fs::rename(temp, target, ec);
  if (ec) return copy_failed(ec);

  const fs::path full = fs::absolute(target, ec);
  // If the absolute path cannot be formed, the path as joined is returned instead.
  return text::path_utf8(ec ? target : full);
}

Result<std::string> terminal_background_data_url(std::string_view path_arg) {
  const fs::path path = text::utf8_path(path_arg);
  std::error_code ec;
  if (!fs::exists(path, ec)) return errors::not_found("背景图片已丢失，请在设置里重新选择");
  const auto mime = mime_type(lower_extension(path));
  if (!mime) return errors::parameter("背景图片格式不支持");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return errors::internal(fmt::format("读取背景图片失败: {}", ec.message()));
  if (size > kMaxBackgroundLoadBytes) return errors::parameter("背景图片过大，无法加载");
  auto bytes = read_limited(path, kMaxBackgroundLoadBytes);
  if (!bytes) return errors::internal(fmt::format("读取背景图片失败: {}", bytes.error()));
  // Checked again after reading, because the file may have grown after the size check.
  if (bytes->size() > kMaxBackgroundLoadBytes) return errors::parameter("背景图片过大，无法加载");
  return fmt::format("data:{};base64,{}", *mime, base64::encode(*bytes));
}

bool terminal_background_exists(std::string_view path) {
  std::error_code ec;
  return fs::exists(text::utf8_path(path), ec);
}

Status delete_terminal_background(const fs::path& data_dir, std::string_view path_arg) {
  const fs::path path = text::utf8_path(path_arg);
  std::error_code ec;
  // A missing path counts as deleted, so repeated deletes succeed; status follows links, so a
  // dangling link also returns success.
  if (const auto st = fs::status(path, ec); ec || !fs::exists(st)) return {};

  const fs::path real = fs::canonical(path, ec);
  const bool resolved = !ec;
  // Both sides are canonical, so links and ".." in either path cannot make the containment check
  // pass or fail wrongly.
  const fs::path folder = fs::canonical(background_dir(data_dir), ec);
  if (!resolved || ec || !lies_within(real, folder)) return errors::parameter("只能删除应用数据目录下的背景图");

  // The checked location is the one deleted: the name given may be a link from
  // elsewhere into the folder, and that link is not ours to remove.
  if (fs::is_directory(real, ec))
    return errors::internal(
        fmt::format("删除背景图失败: {}", std::make_error_code(std::errc::is_a_directory).message()));
  fs::remove(real, ec);
  if (ec) return errors::internal(fmt::format("删除背景图失败: {}", ec.message()));
  return {};
}

}  // namespace vorpex::store
