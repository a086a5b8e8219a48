// Local file work of transfers, with the file system's error texts.
#include "transfer/local_files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/os_text.hpp"

namespace vorpex::transfer {
namespace {

// Wraps a std::error_code from a std::filesystem call into a transfer error that carries the
// system's message text.
auto failed(const std::error_code& ec) { return errors::transfer(ec.message()); }
// Reads errno at the moment it is called. Each caller therefore sets errno to 0 before the C call
// and calls this right after that call fails, so a value left over from earlier work is not
// reported.
auto failed_errno() { return errors::transfer(text::errno_text(errno)); }

enum class Mode { read, write, append };

std::FILE* open_file(const fs::path& path, Mode mode) {
#ifdef _WIN32
  // The wide-character form lets the path open with its full Unicode name. Binary modes keep bytes
  // unchanged; "wb" creates or truncates the file, and "ab" puts every write at its end.
  return ::_wfopen(path.c_str(), mode == Mode::read ? L"rb" : mode == Mode::write ? L"wb" : L"ab");
#else
  return std::fopen(path.c_str(), mode == Mode::read ? "rb" : mode == Mode::write ? "wb" : "ab");
#endif
}

// Transfers move 64 KiB at a time: the C library's buffer would only copy them again,
// and without it a write error (a full disk) shows at the write that caused it.
std::FILE* unbuffered(std::FILE* file) {
  // setvbuf may only be used before the first read or write on a stream, which is why it is
  // applied straight after opening.
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

namespace {

// The per-component byte limit that part_name keeps a part file's last segment within.
constexpr std::size_t kNameMax = 255;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  // Each byte is XORed into the state, which is then multiplied. The result depends on every byte
  // and on their order, and is used only to tell long names apart.
  for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 character.
std::string_view utf8_prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string part_name(std::string_view target) {
  // Both separators are searched because the target may be a Windows path or a remote path; only
  // the segment after the last one counts toward the limit.
  const auto cut = target.find_last_of("/\\");
  const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  const auto name = target.substr(start);
  // With the 12-byte suffix, a 243-byte name fits exactly (243 + 12 = 255) and simply gets the
  // suffix. A 244-byte name takes the hashed form.
  if (name.size() + kPartSuffix.size() <= kNameMax) return std::string(target) + std::string(kPartSuffix);
  const auto tag = fmt::format("~{:016x}", fnv1a(name));
  // At most 255 − 12 − 17 = 226 bytes of the name are kept (the tag is "~" plus 16 hex digits).
  // The hash covers the whole name, so two names that share those bytes still get different tags.
  const auto kept = utf8_prefix(name, kNameMax - kPartSuffix.size() - tag.size());
  return std::string(target.substr(0, start)) + std::string(kept) + tag + std::string(kPartSuffix);
}

fs::path part_path(const fs::path& target) {
  // Goes through the UTF-8 form so local targets follow exactly the same rule as remote ones.
  return text::utf8_path(part_name(text::path_utf8(target)));
}

Result<LocalMetadata> local_metadata(const fs::path& path) {
  std::error_code ec;
  // fs::status follows links, so a dangling link or a missing path ends here as an error.
  const auto status = fs::status(path, ec);
  if (ec) return failed(ec);
  // A directory is reported with size 0 without asking the file system.
  if (fs::is_directory(status)) return LocalMetadata{true, 0};
  const auto size = fs::file_size(path, ec);
  if (ec) return failed(ec);
  return LocalMetadata{false, static_cast<std::uint64_t>(size)};
}

Result<std::vector<LocalItem>> walk_local_tree(const fs::path& root) {
  std::vector<LocalItem> items;
  // Holds pending directories with their relative paths. The root starts with an empty relative
  // path, so its children get bare names. A directory is pushed only after its own item is
  // appended, which keeps parents ahead of children.
  std::vector<std::pair<fs::path, std::string>> stack{{root, {}}};
  while (!stack.empty()) {
    auto [dir, relative] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // increment(ec) writes a failure partway through a listing into the same ec, which ends the
    // loop.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      const auto name = text::path_utf8(entry.path().filename());
      LocalItem item{entry.path(), relative.empty() ? name : relative + "/" + name};
      std::error_code type_ec;
      // symlink_status does not follow links, so a link to a directory becomes a file item. An
      // error while reading the type also yields a file item.
      if (fs::is_directory(entry.symlink_status(type_ec)) && !type_ec) {
        item.is_directory = true;
        stack.emplace_back(item.path, item.relative);
      } else {
        std::error_code size_ec;
        // The size here follows a link. A failure gives 0 instead of failing the walk.
        const auto size = entry.file_size(size_ec);
        item.size = size_ec ? 0 : static_cast<std::uint64_t>(size);
      }
      items.push_back(std::move(item));
    }
    // A directory that cannot be opened or listed fails the whole walk, and the items gathered so
    // far are dropped.
    if (ec) return failed(ec);
  }
  return items;
}

Result<InputFile> InputFile::open(const fs::path& path) {
  errno = 0;
  std::FILE* file = unbuffered(open_file(path, Mode::read));
  if (file == nullptr) return failed_errno();
  return InputFile(file);
}

// The moved-from object is left holding null, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

InputFile::~InputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<std::size_t> InputFile::read(std::span<std::uint8_t> out) {
  errno = 0;
  const std::size_t n = std::fread(out.data(), 1, out.size(), file_);
  // fread returns a short count both at end of file and on error. Only a zero count with the error
  // flag set is a failure; bytes read before an error are still returned.
  if (n == 0 && std::ferror(file_)) return failed_errno();
  return n;
}

Status InputFile::seek(std::uint64_t offset) {
  errno = 0;
#ifdef _WIN32
  // Uses 64-bit offset calls instead of fseek, whose long offset may be too narrow for large
  // files.
  const int rc = ::_fseeki64(file_, static_cast<__int64>(offset), SEEK_SET);
#else
  const int rc = ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (rc != 0) return failed_errno();
  return {};
}

Result<OutputFile> OutputFile::create(const fs::path& path) {
  errno = 0;
  std::FILE* file = unbuffered(open_file(path, Mode::write));
  if (file == nullptr) return failed_errno();
  return OutputFile(file);
}

Result<OutputFile> OutputFile::append(const fs::path& path) {
  errno = 0;
  std::FILE* file = unbuffered(open_file(path, Mode::append));
  if (file == nullptr) return failed_errno();
  return OutputFile(file);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Status OutputFile::write(ByteView data) {
  errno = 0;
  // Because the stream is unbuffered, a short count here reflects this write's own failure.
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) return failed_errno();
  return {};
}

Status OutputFile::close() {
  errno = 0;
  // file_ is set to null before the result is checked, so the destructor never closes the stream a
  // second time, even when fclose fails.
  const int rc = std::fclose(std::exchange(file_, nullptr));
  if (rc != 0) return failed_errno();
  return {};
}

Status create_local_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return failed(ec);
  return {};
}

Status replace_local_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // fs::rename replaces an existing file at `to`.
  fs::rename(from, to, ec);
  if (ec) return failed(ec);
  return {};
}

void remove_local_file(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::optional<bool> local_entry_exists(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // A missing path can come with an error code as well as the not_found type. Checking the type
  // first makes it answer false rather than nothing.
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return std::nullopt;
  return true;
}

Result<SourceStamp> local_stamp(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return failed(ec);
  const auto written = fs::last_write_time(path, ec);
  if (ec) return failed(ec);
  // The time is the nanosecond count since the file clock's epoch. It is only ever compared for
  // equality between attempts.
  const auto mtime = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
  return SourceStamp{static_cast<std::uint64_t>(size), static_cast<std::int64_t>(mtime)};
}

namespace {

// Calls `take` with the bytes of [offset, end) in pieces; fails when the file ends early.
template <typename Take>
Status read_range(const fs::path& path, std::uint64_t offset, std::uint64_t end, Take take) {
  auto input = InputFile::open(path);
  if (!input) return tl::unexpected(input.error());
  if (auto at = input->seek(offset); !at) return at;
  // A 1 MiB buffer reused for every piece; 2.5 MiB to read becomes pieces of 1, 1 and 0.5 MiB.
  Bytes buffer(1 << 20);
  for (std::uint64_t left = end - offset; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    auto n = input->read(std::span(buffer.data(), want));
    if (!n) return tl::unexpected(n.error());
    // A zero-byte read before `left` reaches 0 means the file ended before `end`.
    if (*n == 0) return errors::transfer("文件比预期短");
    take(ByteView(buffer.data(), *n));
    left -= *n;
  }
  return {};
}

}  // namespace

Result<std::array<std::uint8_t, 32>> local_prefix_sha256(const fs::path& path, std::uint64_t length) {
  crypto::Sha256 digest;
  // A `length` of 0 reads nothing and gives the digest of empty input.
  auto read = read_range(path, 0, length, [&digest](ByteView piece) { digest.update(piece); });
  if (!read) return tl::unexpected(read.error());
  return digest.finish();
}

Result<Bytes> read_local_range(const fs::path& path, std::uint64_t offset, std::uint64_t end) {
  Bytes out;
  auto read = read_range(path, offset, end, [&out](ByteView piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
  if (!read) return tl::unexpected(read.error());
  return out;
}

bool safe_local_name(std::string_view name) {
  // "." and ".." would point to the target directory itself or to its parent. NUL would cut the
  // name short at the system call.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return false;
  if (name.find('/') != std::string_view::npos) return false;
  const auto path = text::utf8_path(name);
  // Where the path parser treats further characters as separators or root names (such as "\" or
  // "C:" on Windows), the name splits into more than one element or gains a root, and is refused.
  return !path.has_root_path() && std::distance(path.begin(), path.end()) == 1 && path.filename() == path;
}

}  // namespace vorpex::transfer
