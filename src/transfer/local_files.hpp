// The local side of transfers: file metadata, walking a directory tree, reading and
// writing files, part files and their final rename. Every function blocks: transfers call
// them on their worker pool, never on an I/O thread.
//
// Failures are transfer errors whose detail is the file system's own text ("No space left
// on device"); callers put it into their message.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace vorpex::transfer {

namespace fs = std::filesystem;

// Appended to a target's path while it is being written; the rename onto the target
// happens only once its last byte was written.
inline constexpr std::string_view kPartSuffix = ".vorpex-part";

// The part file of a target given as text, local or remote (last segment after `/` or
// `\`): the target with kPartSuffix. A name too long to take the suffix within the usual
// 255-byte limit is cut at a character boundary and given a hash of the whole name, so
// the longest names still transfer and two of them never share a part file.
std::string part_name(std::string_view target);
fs::path part_path(const fs::path& target);

struct LocalMetadata {
  bool is_directory = false;
  std::uint64_t size = 0;  // of a file; 0 for a directory
};
// Follows symbolic links.
Result<LocalMetadata> local_metadata(const fs::path& path);

// One entry of a local tree. `relative` is the path below the root with "/" between its
// names; a directory's item always comes after its parent's.
struct LocalItem {
  fs::path path;
  std::string relative;
  bool is_directory = false;
  std::uint64_t size = 0;
};
// Walks `root` with an explicit stack. Only real directories are entered; symbolic links
// and junctions are file items, with the size of what they point to (0 when that cannot
// be read).
Result<std::vector<LocalItem>> walk_local_tree(const fs::path& root);

class InputFile {
 public:
  static Result<InputFile> open(const fs::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Up to out.size() bytes; 0 at end of file.
  Result<std::size_t> read(std::span<std::uint8_t> out);
  // The next read starts at `offset`.
  Status seek(std::uint64_t offset);

 private:
  explicit InputFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

// A file created empty (or truncated), or an existing one written at its end. Dropping it
// without close() closes it quietly.
class OutputFile {
 public:
  static Result<OutputFile> create(const fs::path& path);
  static Result<OutputFile> append(const fs::path& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  Status write(ByteView data);
  // Fails when the file system reports a late write error.
  Status close();

 private:
  explicit OutputFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

// The directory and every missing parent.
Status create_local_directories(const fs::path& path);
// Renames `from` onto `to`, replacing a file there.
Status replace_local_file(const fs::path& from, const fs::path& to);
// Removes a file, ignoring every error (it may never have been created).
void remove_local_file(const fs::path& path);
// Whether anything, even a dangling link, exists at `path`; nothing when it cannot be told.
std::optional<bool> local_entry_exists(const fs::path& path);

// What identifies a source file's content between two attempts at moving it.
struct SourceStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};
// Follows symbolic links.
Result<SourceStamp> local_stamp(const fs::path& path);

// The SHA-256 of a local file's first `length` bytes, and the bytes from `offset` up to
// `end`. A file that ends before fails.
Result<std::array<std::uint8_t, 32>> local_prefix_sha256(const fs::path& path, std::uint64_t length);
Result<Bytes> read_local_range(const fs::path& path, std::uint64_t offset, std::uint64_t end);

// Whether a name from a remote listing can safely become one local path component: not
// empty, not "." or "..", and free of separators and NUL, so that a server cannot steer a
// download outside its target directory.
bool safe_local_name(std::string_view name);

}  // namespace vorpex::transfer
