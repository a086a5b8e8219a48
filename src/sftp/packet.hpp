// SFTP version 3 packets: encoding our requests, splitting the server's byte stream into
// packets and decoding its replies. Every length is checked against what is there; a bad
// reply is an error for the request it answers, never a read past its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace vorpex::sftp {

inline constexpr std::uint32_t kProtocolVersion = 3;

// OpenSSH's client refuses longer packets and servers keep their replies below it; the
// largest we ask for (a 64 KiB READ) is far smaller.
inline constexpr std::uint32_t kMaxPacketLength = 256 * 1024;

enum class PacketType : std::uint8_t {
  init = 1,
  version = 2,
  open = 3,
  close = 4,
  read = 5,
  write = 6,
  lstat = 7,
  fstat = 8,
  opendir = 11,
  readdir = 12,
  remove = 13,
  mkdir = 14,
  rmdir = 15,
  realpath = 16,
  stat = 17,
  rename = 18,
  status = 101,
  handle = 102,
  data = 103,
  name = 104,
  attrs = 105,
  extended = 200,
  extended_reply = 201,
};

namespace status_code {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t eof = 1;
}  // namespace status_code

namespace open_flag {
inline constexpr std::uint32_t read = 0x01;
inline constexpr std::uint32_t write = 0x02;
inline constexpr std::uint32_t append = 0x04;
inline constexpr std::uint32_t create = 0x08;
inline constexpr std::uint32_t truncate = 0x10;
inline constexpr std::uint32_t exclusive = 0x20;
}  // namespace open_flag

// File attributes; a field the server did not send is empty.
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> owner;  // uid, gid
  std::optional<std::uint32_t> permissions;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> times;  // atime, mtime
  std::vector<std::pair<std::string, std::string>> extended;

  // The permissions carry the directory file type (0o040000 under the mask 0o170000).
  bool is_directory() const { return permissions && (*permissions & 0170000) == 0040000; }
  std::optional<std::uint32_t> modified() const {
    return times ? std::optional<std::uint32_t>(times->second) : std::nullopt;
  }
  friend bool operator==(const Attributes&, const Attributes&) = default;
};

struct NameEntry {
  std::string name;
  std::string long_name;
  Attributes attrs;
  friend bool operator==(const NameEntry&, const NameEntry&) = default;
};

struct ServerVersion {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;  // name, data
};

// The reply to "limits@openssh.com"; 0 means the server sets no limit.
struct Limits {
  std::uint64_t max_packet_length = 0;
  std::uint64_t max_read_length = 0;
  std::uint64_t max_write_length = 0;
  std::uint64_t max_open_handles = 0;
};

// Requests. Each returns the whole packet, length prefix included.
Bytes encode_init();
// The requests whose body is strings only: REALPATH, STAT, LSTAT, FSTAT, OPENDIR, READDIR,
// CLOSE, REMOVE, RMDIR (one string) and RENAME (two).
Bytes encode_strings(PacketType type, std::uint32_t id, std::initializer_list<std::string_view> strings);
Bytes encode_open(std::uint32_t id, std::string_view path, std::uint32_t flags, const Attributes& attrs);
Bytes encode_mkdir(std::uint32_t id, std::string_view path, const Attributes& attrs);
Bytes encode_read(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t length);
Bytes encode_write(std::uint32_t id, std::string_view handle, std::uint64_t offset, ByteView data);
Bytes encode_extended(std::uint32_t id, std::string_view request, ByteView payload = {});
// "check-file-name": one hash, by the first of the comma-separated `algorithms` that the
// server has, over `length` bytes of `path` from `offset` (block size 0: a single hash).
Bytes encode_check_file_name(std::uint32_t id, std::string_view path, std::string_view algorithms,
                             std::uint64_t offset, std::uint64_t length);
// Bytes a WRITE adds around its data; keeps a write inside the server's packet limit.
std::size_t write_overhead(std::size_t handle_length);

// One packet of the server's stream, from its type byte on.
struct Frame {
  Bytes payload;
  // The packet was longer than kMaxPacketLength: `payload` holds only its type and request
  // id (when it had them) and the rest is dropped as it arrives, keeping the stream in step.
  bool oversized = false;
  std::uint32_t length = 0;  // as the server declared it
};

// Splits the server's byte stream at the length prefixes. Each byte is copied once, straight
// into the packet it belongs to: at channel speed a second copy of every READ reply shows.
class Framer {
 public:
  void feed(ByteView bytes);
  // The next whole packet, or nothing while more input is needed.
  std::optional<Frame> next();

 private:
  std::deque<Frame> ready_;
  std::array<std::uint8_t, 4> prefix_{};
  std::size_t prefix_have_ = 0;
  // The packet being filled, once its length is known.
  std::optional<Frame> current_;
  std::size_t want_ = 0;    // payload bytes `current_` still needs
  std::uint64_t skip_ = 0;  // bytes of an oversized packet still to drop
};

// A reply that answers request `id`; `payload` starts at the type byte.
struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  Bytes payload;
  ByteView body() const { return ByteView(payload).subspan(5); }
};
// The request id a frame answers, when it has one (VERSION has none).
std::optional<std::uint32_t> frame_request_id(const Frame& frame);
// The reply a frame carries, or the error of its request (an oversized packet).
Result<Reply> reply_of(Frame frame);

// `payload` is a whole packet from its type byte on.
Result<ServerVersion> decode_version(ByteView payload);
Result<Limits> decode_limits(const Reply& reply);

// The reply to "check-file-name": "check-file", the algorithm used, then the hash itself.
struct FileHash {
  std::string algorithm;
  Bytes hash;
};
Result<FileHash> decode_check_file(const Reply& reply);

// What a request's reply means. A STATUS other than the one expected is the server's error
// (its message, or the code's standard text); another type or a malformed body is a
// protocol error. All errors are transfer errors with the text alone.
Status expect_ok(const Reply& reply);
Result<std::string> expect_handle(const Reply& reply);
Result<Attributes> expect_attrs(const Reply& reply);
// For READDIR and REALPATH. Nothing at end of file.
Result<std::optional<std::vector<NameEntry>>> expect_names(const Reply& reply);
// For READ: a view into the reply, nothing at end of file.
Result<std::optional<ByteView>> expect_data(const Reply& reply);

// The standard text of a status code (OpenSSH's wording).
std::string status_text(std::uint32_t code);

}  // namespace vorpex::sftp
