// Reading the recordings folder: names checked against the pattern, headers and last
// events read from the files' two ends, contents handed out in whole lines.
#include "store/recording_files.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/os_text.hpp"
#include "core/strings.hpp"
#include "platform/private_files.hpp"

namespace vorpex::store {

namespace fs = std::filesystem;

namespace {

// Used both to build new names and to check names, so the two always agree on the suffix.
constexpr std::string_view kExtension = ".cast";
// A header is a short line; an event line holds at most one output frame, escaped.
constexpr std::size_t kHeaderLimit = 64 * 1024;
// The tail must hold the whole last event line for its opening "\n[" to be found; if that line is
// longer than this, the duration stays 0.
constexpr std::size_t kTailLimit = 1024 * 1024;
// A line longer than this, with more of the file after it, has no newline in the chunk and fails
// as damaged.
constexpr std::size_t kChunkBytes = 2 * 1024 * 1024;

auto not_found(std::string_view name) { return errors::not_found(fmt::format("录制 {} 不存在", name)); }

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hex_digits(std::string_view s) {
  // Lower-case only, so a name with upper-case hex digits is not a recording name.
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Up to `count` bytes from `offset`; short at the end of the file.
std::string read_at(std::ifstream& in, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  // A read that reached the end sets eof, and the seek would then fail; clearing first lets one
  // stream serve both the header and tail reads.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  // `gcount` is the number of bytes actually read, so a short file gives a short string rather
  // than trailing zero bytes.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

template <class T>
T number_or(const json::object& o, std::string_view key, T fallback) {
  const auto* v = o.if_contains(key);
  // A missing or non-numeric key keeps the fallback, so a partial header still fills what it has.
  if (v == nullptr || !v->is_number()) return fallback;
  return v->to_number<T>();
}

void read_header(std::ifstream& in, RecordingFile& file) {
  const std::string head = read_at(in, 0, std::min<std::uint64_t>(file.size, kHeaderLimit));
  const auto end = head.find('\n');
  // The header counts only if its line ends within the first 64 KiB; otherwise every header field
  // keeps its default.
  if (end == std::string::npos) return;
  std::error_code ec;
  auto value = json::parse(std::string_view(head).substr(0, end), ec);
  if (ec || !value.is_object()) return;
  const auto& o = value.get_object();
  file.width = number_or<std::uint32_t>(o, "width", 0);
  file.height = number_or<std::uint32_t>(o, "height", 0);
  file.timestamp = number_or<std::int64_t>(o, "timestamp", 0);
  if (const auto* title = o.if_contains("title"); title != nullptr && title->is_string()) {
    file.title = std::string(title->get_string());
  }
}

// The time of the last event: the number that opens the last line starting with "[".
void read_duration(std::ifstream& in, RecordingFile& file) {
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, kTailLimit));
  const std::string tail = read_at(in, file.size - count, count);
  // The header line starts with "{", so it is never matched; a file holding only a header keeps
  // duration 0.
  const auto start = tail.rfind("\n[");
  if (start == std::string::npos) return;
  try {
    // `stod` stops at the first non-number character: for a line "[12.5, \"o\", ...]" it reads
    // 12.5. Negative times are clamped to 0, and an unparsable value throws and sets 0.
    file.duration = std::max(0.0, std::stod(tail.substr(start + 2, 32)));
  } catch (const std::exception&) {
    file.duration = 0;
  }
}

}  // namespace

fs::path recordings_dir(const fs::path& data_dir) { return data_dir / "recordings"; }

std::string new_recording_name() {
  // Flooring to seconds keeps fractional seconds out of the formatted time.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y%m%d-%H%M%S}-{}{}", now, crypto::hex(crypto::random_bytes(4)), kExtension);
}

bool is_recording_name(std::string_view name) {
  // 8 digits, "-", 6 digits, "-", 8 hex digits, ".cast"
  if (name.size() != 8 + 1 + 6 + 1 + 8 + kExtension.size() || !name.ends_with(kExtension)) return false;
  return digits(name.substr(0, 8)) && name[8] == '-' && digits(name.substr(9, 6)) && name[15] == '-' &&
         hex_digits(name.substr(16, 8));
}

void tag_invoke(json::value_from_tag, json::value& out, const RecordingFile& f) {
  out = json::object{{"name", f.name},   {"title", f.title}, {"timestamp", f.timestamp}, {"width", f.width},
                     {"height", f.height}, {"size", f.size},   {"duration", f.duration}};
}

void tag_invoke(json::value_from_tag, json::value& out, const RecordingChunk& c) {
  out = json::object{{"text", c.text}, {"next", c.next}, {"size", c.size}};
}

Result<std::vector<RecordingFile>> list_recordings(const fs::path& dir) {
  std::vector<RecordingFile> files;
  std::error_code ec;
  // A missing folder gives an empty list, not an error.
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    RecordingFile file;
    file.name = text::path_utf8(entry.path().filename());
    // The name is checked first, so files that do not follow the pattern are never opened;
    // unreadable recordings are skipped rather than failing the list.
    if (!is_recording_name(file.name) || !entry.is_regular_file(ec)) continue;
    file.size = entry.file_size(ec);
    std::ifstream in(entry.path(), std::ios::binary);
    if (ec || !in) continue;
    read_header(in, file);
    read_duration(in, file);
    files.push_back(std::move(file));
  }
  if (ec) return errors::internal(fmt::format("读取录制目录失败: {}", ec.message()));
  // The name starts with the time, so newest first is the names in reverse.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
  return files;
}

Result<RecordingChunk> read_recording(const fs::path& dir, std::string_view name, std::uint64_t offset) {
  if (!is_recording_name(name)) return not_found(name);
  const fs::path path = dir / text::utf8_path(name);
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!in || ec) return not_found(name);
  RecordingChunk chunk;
  chunk.size = size;
  // An offset at or past the end returns empty text with `next` equal to the size, which tells the
  // reader it is done.
  if (offset >= size) {
    chunk.next = size;
    return chunk;
  }
  std::string bytes = read_at(in, offset, kChunkBytes);
  // Only a chunk with more file after it is cut. The last chunk is returned whole, even without a
  // final newline.
  if (offset + bytes.size() < size) {
    // Cut after the last whole line; the rest comes with the next part.
    const auto last = bytes.rfind('\n');
    if (last == std::string::npos) return errors::parameter(fmt::format("录制文件 {} 已损坏", name));
    bytes.resize(last + 1);
  }
  // `next` counts raw file bytes before the UTF-8 conversion, so offsets stay file positions. For
  // example, if the last newline in a 2 MiB read from offset 0 is at index 2 097 000, `next` is 2
  // 097 001.
  chunk.next = offset + bytes.size();
  chunk.text = text::to_valid_utf8(bytes);
  return chunk;
}

Status export_recording(const fs::path& dir, std::string_view name, const fs::path& target) {
  if (!is_recording_name(name)) return not_found(name);
  const fs::path source = dir / text::utf8_path(name);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return not_found(name);
  const auto fail = [&](const std::string& reason) {
    return errors::parameter(fmt::format("无法写入 {}: {}", text::path_utf8(target), reason));
  };
  fs::path temp = target;
  // The temporary file sits beside the target, so the rename stays in one directory.
  temp += text::utf8_path(".tmp-" + crypto::hex(crypto::random_bytes(6)));
  if (auto copied = platform::copy_to_private_file(source, temp)) {
    fs::remove(temp, ec);
    return fail(copied.message());
  }
  fs::rename(temp, target, ec);
  if (ec) {
    // The message is copied first because the cleanup `remove` overwrites `ec`.
    const std::string reason = ec.message();
    fs::remove(temp, ec);
    return fail(reason);
  }
  return {};
}

Status delete_recording(const fs::path& dir, std::string_view name) {
  if (!is_recording_name(name)) return not_found(name);
  std::error_code ec;
  // Removing a file that is not there returns false without setting `ec`, so it counts as success.
  fs::remove(dir / text::utf8_path(name), ec);
  if (ec) return errors::internal(fmt::format("删除录制失败: {}", ec.message()));
  return {};
}

}  // namespace vorpex::store
