// SFTP v3 packet encoding and strict decoding.
#include "sftp/packet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/strings.hpp"

namespace vorpex::sftp {
namespace {

// The protocol caps handles at 256 bytes; a longer one means a broken server.
constexpr std::size_t kMaxHandleLength = 256;

namespace attr_flag {
// Each bit says that the matching field follows the flags word, in this fixed order, so
// Builder::attrs and read_attrs must write and read the fields in the same sequence.
constexpr std::uint32_t size = 0x1;
constexpr std::uint32_t owner = 0x2;
constexpr std::uint32_t permissions = 0x4;
constexpr std::uint32_t times = 0x8;
constexpr std::uint32_t extended = 0x80000000;
}  // namespace attr_flag

// Builds one packet: the length prefix is filled in by finish().
class Builder {
 public:
  // The first four bytes hold the length prefix, which finish() patches in place later, so the
  // body never moves. The reserve hint lets encode_write size the buffer once, for the data as
  // well.
  explicit Builder(PacketType type, std::size_t reserve = 64) {
    out_.reserve(reserve);
    out_.resize(4);
    u8(static_cast<std::uint8_t>(type));
  }
  Builder& u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  // Writes the protocol's big-endian form, most significant byte first: 0x01020304 pushes 01 02 03
  // 04.
  Builder& u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
  }
  // Writes the high word and then the low word, which gives a big-endian uint64.
  Builder& u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
  }
  // A protocol string is a uint32 length and then the raw bytes, with no terminator.
  Builder& bytes(ByteView b) {
    u32(static_cast<std::uint32_t>(b.size()));
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  Builder& string(std::string_view s) { return bytes(as_bytes(s)); }
  // The flags come from which optional fields hold a value, so an empty Attributes encodes as one
  // zero flags word. The fields then follow in attr_flag bit order, the order read_attrs expects.
  Builder& attrs(const Attributes& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= attr_flag::size;
    if (a.owner) flags |= attr_flag::owner;
    if (a.permissions) flags |= attr_flag::permissions;
    if (a.times) flags |= attr_flag::times;
    if (!a.extended.empty()) flags |= attr_flag::extended;
    u32(flags);
    if (a.size) u64(*a.size);
    if (a.owner) u32(a.owner->first).u32(a.owner->second);
    if (a.permissions) u32(*a.permissions);
    if (a.times) u32(a.times->first).u32(a.times->second);
    if (!a.extended.empty()) {
      u32(static_cast<std::uint32_t>(a.extended.size()));
      for (const auto& [name, data] : a.extended) string(name).string(data);
    }
    return *this;
  }
  // The length counts everything after the prefix: the type byte and the body. INIT, for example,
  // is a type byte plus a uint32 version, 5 bytes, so its prefix is 00 00 00 05. The buffer is
  // moved out, which leaves the Builder spent.
  Bytes finish() {
    const auto length = static_cast<std::uint32_t>(out_.size() - 4);
    for (int i = 0; i < 4; ++i) out_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return std::move(out_);
  }

 private:
  Bytes out_;
};

// Reads a big-endian uint32; the caller must have checked that four bytes are there.
std::uint32_t load_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Every decoding failure becomes a transfer error whose text names the part that was incomplete.
tl::unexpected<AppError> malformed(std::string_view what) {
  return errors::transfer(fmt::format("SFTP 数据包格式错误: {}", what));
}

// Reads fields off a packet body; every read checks the bytes that remain first.
class Cursor {
 public:
  explicit Cursor(ByteView b) : rest_(b) {}
  std::size_t remaining() const { return rest_.size(); }

  // On a short buffer it returns nothing and leaves rest_ as it was, so no read goes past the
  // packet's end.
  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    const auto v = load_u32(rest_.data());
    rest_ = rest_.subspan(4);
    return v;
  }
  std::optional<std::uint64_t> u64() {
    auto hi = u32();
    if (!hi) return std::nullopt;
    auto lo = u32();
    if (!lo) return std::nullopt;
    return (std::uint64_t{*hi} << 32) | *lo;
  }
  // The declared length is checked against the bytes that remain, so a length larger than the
  // packet fails instead of reading on. The view points into the packet's buffer and is valid only
  // while that buffer lives.
  std::optional<ByteView> bytes() {
    auto length = u32();
    if (!length || *length > rest_.size()) return std::nullopt;
    auto out = rest_.first(*length);
    rest_ = rest_.subspan(*length);
    return out;
  }
  // Copies the bytes as text without checking their encoding; only decode_status makes its message
  // valid UTF-8.
  std::optional<std::string> string() {
    auto b = bytes();
    if (!b) return std::nullopt;
    return std::string(as_text(*b));
  }

 private:
  ByteView rest_;
};

// A field is read only when its flag bit is set, in protocol order. Bits outside attr_flag are not
// checked.
Result<Attributes> read_attrs(Cursor& in) {
  Attributes a;
  auto flags = in.u32();
  if (!flags) return malformed("文件属性不完整");
  if (*flags & attr_flag::size) {
    a.size = in.u64();
    if (!a.size) return malformed("文件属性不完整");
  }
  if (*flags & attr_flag::owner) {
    auto uid = in.u32();
    auto gid = in.u32();
    if (!uid || !gid) return malformed("文件属性不完整");
    a.owner = {*uid, *gid};
  }
  if (*flags & attr_flag::permissions) {
    a.permissions = in.u32();
    if (!a.permissions) return malformed("文件属性不完整");
  }
  if (*flags & attr_flag::times) {
    auto atime = in.u32();
    auto mtime = in.u32();
    if (!atime || !mtime) return malformed("文件属性不完整");
    a.times = {*atime, *mtime};
  }
  if (*flags & attr_flag::extended) {
    auto count = in.u32();
    // Each pair takes at least two length fields: a count beyond that is a lie.
    if (!count || *count > in.remaining() / 8) return malformed("扩展属性不完整");
    // With 20 bytes left, a count of 3 is refused because 20 / 8 = 2, so a forged count cannot
    // drive a long loop of failing reads.
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto name = in.string();
      auto data = in.string();
      if (!name || !data) return malformed("扩展属性不完整");
      a.extended.emplace_back(std::move(*name), std::move(*data));
    }
  }
  return a;
}

struct StatusReply {
  std::uint32_t code;
  std::string message;
};

// Reads from body(), past the type byte and the id. The language tag that follows the message is
// never read.
Result<StatusReply> decode_status(const Reply& reply) {
  Cursor in(reply.body());
  auto code = in.u32();
  if (!code) return malformed("状态不完整");
  StatusReply s{*code, {}};
  // Some servers end the status after its code; when a message is there it must be whole.
  if (in.remaining() > 0) {
    auto text = in.string();
    if (!text) return malformed("状态消息不完整");
    s.message = text::to_valid_utf8(*text);
  }
  return s;
}

// An empty message falls back to the standard text: code 2 with no message gives "No such file".
tl::unexpected<AppError> server_error(const StatusReply& s) {
  return errors::transfer(s.message.empty() ? status_text(s.code) : s.message);
}

// A STATUS where another reply was due: the server's error, or a protocol error when the
// status claims success.
tl::unexpected<AppError> status_instead(const Reply& reply, std::string_view due) {
  // Serves replies that should have been a handle, attributes or an extended reply; `due` names
  // what was expected and goes into the protocol error.
  auto s = decode_status(reply);
  if (!s) return tl::unexpected(s.error());
  if (s->code != status_code::ok) return server_error(*s);
  return malformed(fmt::format("应答{}时却返回了成功状态", due));
}

// The type is reported as its number, since a uint8_t formats as an integer.
tl::unexpected<AppError> unexpected_type(const Reply& reply) {
  return errors::transfer(fmt::format("意外的 SFTP 应答类型 {}", reply.type));
}

// READ and READDIR end with an end-of-file status; any other status is an error.
Status end_of_file(const Reply& reply) {
  // An eof status becomes success, which callers turn into "nothing". Any other code becomes the
  // server's error, including code 0, whose text is then "Success" when the message is empty.
  auto s = decode_status(reply);
  if (!s) return tl::unexpected(s.error());
  if (s->code != status_code::eof) return server_error(*s);
  return {};
}

// Compares the raw type byte, so an unknown type matches no PacketType.
bool is(const Reply& reply, PacketType type) { return reply.type == static_cast<std::uint8_t>(type); }

}  // namespace

// INIT carries the protocol version and no request id.
Bytes encode_init() { return Builder(PacketType::init).u32(kProtocolVersion).finish(); }

// Each string is length-prefixed and written in order; RENAME, for example, passes {from, to}.
Bytes encode_strings(PacketType type, std::uint32_t id, std::initializer_list<std::string_view> strings) {
  Builder b(type);
  b.u32(id);
  for (auto s : strings) b.string(s);
  return b.finish();
}

Bytes encode_open(std::uint32_t id, std::string_view path, std::uint32_t flags, const Attributes& attrs) {
  return Builder(PacketType::open).u32(id).string(path).u32(flags).attrs(attrs).finish();
}

Bytes encode_mkdir(std::uint32_t id, std::string_view path, const Attributes& attrs) {
  return Builder(PacketType::mkdir).u32(id).string(path).attrs(attrs).finish();
}

Bytes encode_read(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t length) {
  return Builder(PacketType::read).u32(id).string(handle).u64(offset).u32(length).finish();
}

// The reserve is the exact packet size, so the data is inserted once with no reallocation.
Bytes encode_write(std::uint32_t id, std::string_view handle, std::uint64_t offset, ByteView data) {
  return Builder(PacketType::write, write_overhead(handle.size()) + data.size())
      .u32(id)
      .string(handle)
      .u64(offset)
      .bytes(data)
      .finish();
}

// A 4-byte handle gives 4+1+4+4+4+8+4 = 29 bytes, so a 64 KiB write takes 65,565 bytes on the
// wire.
std::size_t write_overhead(std::size_t handle_length) {
  // length, type, id, handle string, offset, data length
  return 4 + 1 + 4 + 4 + handle_length + 8 + 4;
}

// The payload is appended raw after finish(), not as a length-prefixed string, so the prefix is
// rewritten to cover the larger packet.
Bytes encode_extended(std::uint32_t id, std::string_view request, ByteView payload) {
  Builder b(PacketType::extended);
  b.u32(id).string(request);
  Bytes out = b.finish();
  out.insert(out.end(), payload.begin(), payload.end());
  const auto length = static_cast<std::uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  return out;
}

// After the path come the algorithm list, the offset, the length, and a block size of 0, which
// asks for a single hash of the whole range.
Bytes encode_check_file_name(std::uint32_t id, std::string_view path, std::string_view algorithms,
                             std::uint64_t offset, std::uint64_t length) {
  Builder b(PacketType::extended);
  return b.u32(id).string("check-file-name").string(path).string(algorithms).u64(offset).u64(length).u32(0).finish();
}

// Each pass is in one of three phases: dropping the rest of an oversized packet, collecting the
// 4-byte prefix (which may arrive split across calls), or filling the current packet. The loop
// ends when the input is used up and no empty packet is left waiting.
void Framer::feed(ByteView bytes) {
  // An empty packet is whole as soon as its length is.
  while (!bytes.empty() || (current_ && want_ == 0)) {
    if (skip_ > 0) {
      const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
      skip_ -= dropped;
      bytes = bytes.subspan(dropped);
      continue;
    }
    if (!current_) {
      // A feed of 2 bytes stores them and returns. A later feed of 3 bytes completes the prefix
      // with 2 of them and carries the third into the payload.
      const auto n = std::min(prefix_.size() - prefix_have_, bytes.size());
      std::copy_n(bytes.begin(), n, prefix_.begin() + static_cast<std::ptrdiff_t>(prefix_have_));
      prefix_have_ += n;
      bytes = bytes.subspan(n);
      if (prefix_have_ < prefix_.size()) return;
      prefix_have_ = 0;
      current_.emplace();
      current_->length = load_u32(prefix_.data());
      // A declared length of 0 gives want_ 0, so the empty frame is queued on the next pass.
      // frame_request_id then reports no id for it.
      current_->oversized = current_->length > kMaxPacketLength;
      // An oversized packet keeps only its type and request id.
      want_ = current_->oversized ? 5 : current_->length;
      current_->payload.reserve(want_);
    }
    const auto n = std::min(want_, bytes.size());
    current_->payload.insert(current_->payload.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    want_ -= n;
    bytes = bytes.subspan(n);
    if (want_ == 0) {
      if (current_->oversized) skip_ = current_->length - current_->payload.size();
      ready_.push_back(std::move(*current_));
      current_.reset();
    }
  }
}

// Frames come out in the order they were completed.
std::optional<Frame> Framer::next() {
  if (ready_.empty()) return std::nullopt;
  Frame frame = std::move(ready_.front());
  ready_.pop_front();
  return frame;
}

// This needs the type byte and four id bytes. In VERSION those four bytes are the version number,
// not an id, so VERSION is excluded.
std::optional<std::uint32_t> frame_request_id(const Frame& frame) {
  if (frame.payload.size() < 5 || frame.payload[0] == static_cast<std::uint8_t>(PacketType::version)) {
    return std::nullopt;
  }
  return load_u32(frame.payload.data() + 1);
}

// The payload moves into the Reply without a copy and keeps its type and id bytes, which is why
// body() skips five.
Result<Reply> reply_of(Frame frame) {
  if (frame.oversized) return errors::transfer(fmt::format("SFTP 数据包过长（{} 字节）", frame.length));
  auto id = frame_request_id(frame);
  if (!id) return malformed("缺少请求编号");
  Reply reply;
  reply.type = frame.payload[0];
  reply.id = *id;
  reply.payload = std::move(frame.payload);
  return reply;
}

// The version number is stored without comparing it to kProtocolVersion. Extension pairs run to
// the end of the packet, and an incomplete trailing pair fails the whole decode.
Result<ServerVersion> decode_version(ByteView payload) {
  if (payload.empty() || payload[0] != static_cast<std::uint8_t>(PacketType::version)) {
    return errors::transfer("服务器没有回复其 SFTP 协议版本");
  }
  Cursor in(payload.subspan(1));
  ServerVersion v;
  auto version = in.u32();
  if (!version) return malformed("版本号不完整");
  v.version = *version;
  while (in.remaining() > 0) {
    auto name = in.string();
    auto data = in.string();
    if (!name || !data) return malformed("扩展列表不完整");
    v.extensions.emplace_back(std::move(*name), std::move(*data));
  }
  return v;
}

Result<Limits> decode_limits(const Reply& reply) {
  if (is(reply, PacketType::status)) return status_instead(reply, "传输限制");
  if (!is(reply, PacketType::extended_reply)) return unexpected_type(reply);
  Cursor in(reply.body());
  Limits l;
  // The four uint64 fields are read in protocol order; any bytes after them are ignored.
  auto packet = in.u64();
  auto read = in.u64();
  auto write = in.u64();
  auto handles = in.u64();
  if (!packet || !read || !write || !handles) return malformed("传输限制不完整");
  l.max_packet_length = *packet;
  l.max_read_length = *read;
  l.max_write_length = *write;
  l.max_open_handles = *handles;
  return l;
}

// The algorithm is returned as the server named it and is not compared here. The hash is whatever
// follows the two strings, with no length field of its own.
Result<FileHash> decode_check_file(const Reply& reply) {
  if (is(reply, PacketType::status)) return status_instead(reply, "文件摘要");
  if (!is(reply, PacketType::extended_reply)) return unexpected_type(reply);
  Cursor in(reply.body());
  auto name = in.string();
  auto algorithm = in.string();
  if (!name || *name != "check-file" || !algorithm) return malformed("文件摘要不完整");
  // Takes the remaining bytes from the end of the body, since Cursor gives no view of what is
  // left.
  const auto hash = reply.body().last(in.remaining());
  return FileHash{std::move(*algorithm), Bytes(hash.begin(), hash.end())};
}

// Only a STATUS with code 0 passes; any other reply type is a protocol error.
Status expect_ok(const Reply& reply) {
  if (!is(reply, PacketType::status)) return unexpected_type(reply);
  auto s = decode_status(reply);
  if (!s) return tl::unexpected(s.error());
  if (s->code != status_code::ok) return server_error(*s);
  return {};
}

// The handle is opaque bytes held in a std::string, to be sent back to the server as it is.
Result<std::string> expect_handle(const Reply& reply) {
  if (is(reply, PacketType::status)) return status_instead(reply, "文件句柄");
  if (!is(reply, PacketType::handle)) return unexpected_type(reply);
  Cursor in(reply.body());
  auto handle = in.string();
  if (!handle) return malformed("文件句柄不完整");
  if (handle->size() > kMaxHandleLength) return malformed("文件句柄超过 256 字节");
  return std::move(*handle);
}

Result<Attributes> expect_attrs(const Reply& reply) {
  if (is(reply, PacketType::status)) return status_instead(reply, "文件属性");
  if (!is(reply, PacketType::attrs)) return unexpected_type(reply);
  Cursor in(reply.body());
  return read_attrs(in);
}

Result<std::optional<std::vector<NameEntry>>> expect_names(const Reply& reply) {
  if (is(reply, PacketType::status)) {
    if (auto eof = end_of_file(reply); !eof) return tl::unexpected(eof.error());
    return std::nullopt;
  }
  if (!is(reply, PacketType::name)) return unexpected_type(reply);
  Cursor in(reply.body());
  auto count = in.u32();
  // An entry takes at least two string lengths and the attribute flags.
  if (!count || *count > in.remaining() / 12) return malformed("文件名列表不完整");
  std::vector<NameEntry> names;
  names.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = in.string();
    auto long_name = in.string();
    if (!name || !long_name) return malformed("文件名列表不完整");
    auto attrs = read_attrs(in);
    if (!attrs) return tl::unexpected(attrs.error());
    names.push_back({std::move(*name), std::move(*long_name), std::move(*attrs)});
  }
  return names;
}

// The view points into reply.payload, so the Reply must outlive any use of the data.
Result<std::optional<ByteView>> expect_data(const Reply& reply) {
  if (is(reply, PacketType::status)) {
    if (auto eof = end_of_file(reply); !eof) return tl::unexpected(eof.error());
    return std::nullopt;
  }
  if (!is(reply, PacketType::data)) return unexpected_type(reply);
  Cursor in(reply.body());
  auto data = in.bytes();
  if (!data) return malformed("数据不完整");
  return *data;
}

// The array index is the status code. Codes 0 to 8 get their standard text; code 9, for example,
// gives "Unknown status 9".
std::string status_text(std::uint32_t code) {
  static constexpr const char* kTexts[] = {
      "Success",     "End of file",   "No such file",    "Permission denied",     "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported",
  };
  if (code < std::size(kTexts)) return kTexts[code];
  return fmt::format("Unknown status {}", code);
}

}  // namespace vorpex::sftp
