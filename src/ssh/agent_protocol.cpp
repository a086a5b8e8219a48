// Encoding and strict decoding of agent messages. Decoding goes through a cursor that
// checks every length against the bytes left, so no field can point outside the body.
#include "ssh/agent_protocol.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace vorpex::ssh {
namespace {

// An identity whose key blob starts with an algorithm name ending in this suffix counts as a
// certificate.
constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";

// Reads big-endian fields from the front of a view and shrinks it as it goes. A read that lacks
// bytes returns nullopt, and callers stop at the first such result.
class Cursor {
 public:
  explicit Cursor(ByteView data) : data_(data) {}

  std::optional<std::uint8_t> u8() {
    if (data_.empty()) return std::nullopt;
    const std::uint8_t v = data_[0];
    data_ = data_.subspan(1);
    return v;
  }
  std::optional<std::uint32_t> u32() {
    if (data_.size() < 4) return std::nullopt;
    // Big-endian: the bytes 00 00 01 00 give 256.
    const std::uint32_t v = std::uint32_t{data_[0]} << 24 | std::uint32_t{data_[1]} << 16 |
                            std::uint32_t{data_[2]} << 8 | std::uint32_t{data_[3]};
    data_ = data_.subspan(4);
    return v;
  }
  // An SSH "string": a u32 length and that many bytes.
  std::optional<ByteView> string() {
    auto length = u32();
    // The length is checked against what is left after its own four bytes. For example, 00 00 00
    // 05 followed by only 3 bytes fails.
    if (!length || *length > data_.size()) return std::nullopt;
    // The view points into the input, and callers copy it into Bytes before returning.
    ByteView v = data_.first(*length);
    data_ = data_.subspan(*length);
    return v;
  }
  std::size_t left() const { return data_.size(); }

 private:
  ByteView data_;
};

// Writes big-endian, the mirror of `Cursor::u32`.
void put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_string(Bytes& out, ByteView v) {
  put_u32(out, static_cast<std::uint32_t>(v.size()));
  out.insert(out.end(), v.begin(), v.end());
}

// Every message body starts with a single type byte.
Bytes with_type(agent::MessageType type) { return Bytes{static_cast<std::uint8_t>(type)}; }

// The algorithm name that opens every public-key blob; empty when the blob has none.
std::optional<std::string_view> key_algorithm(ByteView blob) {
  Cursor c(blob);
  auto name = c.string();
  // An empty or unreadable name means no key, so a blob counts as a public key only if it opens
  // with a non-empty string.
  if (!name || name->empty()) return std::nullopt;
  return as_text(*name);
}

agent::Parsed<void> expect_type(Cursor& c, agent::MessageType wanted) {
  auto type = c.u8();
  if (!type) return tl::unexpected(std::string("代理消息为空"));
  // A failure message is recognised whatever type was expected, so the caller gets the agent's
  // refusal rather than an unexpected-type error.
  if (*type == static_cast<std::uint8_t>(agent::MessageType::failure))
    return tl::unexpected(std::string("代理返回了失败"));
  if (*type != static_cast<std::uint8_t>(wanted))
    return tl::unexpected(fmt::format("意外的代理消息类型 {}", *type));
  return {};
}

agent::Parsed<void> expect_end(const Cursor& c) {
  // Trailing bytes make the whole message invalid.
  if (c.left() != 0) return tl::unexpected(fmt::format("代理消息末尾多出 {} 字节", c.left()));
  return {};
}

}  // namespace

bool AgentIdentity::is_certificate() const {
  auto name = key_algorithm(key_blob);
  // A blob with no readable algorithm name is not a certificate.
  return name && name->ends_with(kCertificateSuffix);
}

namespace agent {

// A frame is a 4-byte big-endian length followed by the body; a 1-byte body becomes 00 00 00 01
// followed by that byte.
Bytes frame(ByteView body) {
  Bytes out;
  out.reserve(4 + body.size());
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Parsed<std::uint32_t> frame_length(ByteView header) {
  Cursor c(header);
  auto length = c.u32();
  // The header must be exactly four bytes, no more and no fewer.
  if (!length || c.left() != 0) return tl::unexpected(std::string("代理消息头不是四个字节"));
  // A zero length is refused because every body holds at least its type byte.
  if (*length == 0) return tl::unexpected(std::string("代理消息为空"));
  // The length is capped before anyone sizes a buffer from it.
  if (*length > kMaxMessageLength)
    return tl::unexpected(fmt::format("代理消息过长（{} 字节）", *length));
  return *length;
}

Bytes request_identities() { return with_type(MessageType::request_identities); }

Bytes identities_answer(std::span<const AgentIdentity> identities) {
  Bytes out = with_type(MessageType::identities_answer);
  // The count comes first, then blob and comment pairs, which is the layout
  // `parse_identities_answer` reads back.
  put_u32(out, static_cast<std::uint32_t>(identities.size()));
  for (const auto& identity : identities) {
    put_string(out, identity.key_blob);
    put_string(out, as_bytes(identity.comment));
  }
  return out;
}

Bytes sign_request(const SignRequest& request) {
  Bytes out = with_type(MessageType::sign_request);
  put_string(out, request.key_blob);
  put_string(out, request.data);
  // The flags follow the two strings as a plain u32.
  put_u32(out, request.flags);
  return out;
}

Bytes sign_response(ByteView signature) {
  Bytes out = with_type(MessageType::sign_response);
  put_string(out, signature);
  return out;
}

Bytes failure() { return with_type(MessageType::failure); }

Parsed<std::uint8_t> message_type(ByteView body) {
  if (body.empty()) return tl::unexpected(std::string("代理消息为空"));
  // Only peeks at the type byte: it consumes nothing and does not check that the type is known.
  return body[0];
}

Parsed<std::vector<AgentIdentity>> parse_identities_answer(ByteView body) {
  Cursor c(body);
  if (auto ok = expect_type(c, MessageType::identities_answer); !ok) return tl::unexpected(ok.error());
  auto count = c.u32();
  if (!count) return tl::unexpected(std::string("密钥列表应答缺少数量"));
  // Each identity takes at least its two length fields, so a count beyond that is a lie
  // and must not size an allocation.
  if (*count > c.left() / 8)
    return tl::unexpected(fmt::format("密钥列表应答声称在 {1} 字节中有 {0} 把密钥", *count, c.left()));
  std::vector<AgentIdentity> identities;
  identities.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto blob = c.string();
    // The comment is read only once the blob was read, so a truncated blob is not misread as a
    // comment.
    auto comment = blob ? c.string() : std::nullopt;
    if (!blob || !comment) return tl::unexpected(fmt::format("identity {} is truncated", i + 1));
    // Each blob must open with an algorithm name.
    if (!key_algorithm(*blob)) return tl::unexpected(fmt::format("第 {} 把密钥不是公钥", i + 1));
    identities.push_back({Bytes(blob->begin(), blob->end()), std::string(as_text(*comment))});
  }
  // Bytes after the last identity reject the whole answer.
  if (auto end = expect_end(c); !end) return tl::unexpected(end.error());
  return identities;
}

Parsed<SignRequest> parse_sign_request(ByteView body) {
  Cursor c(body);
  if (auto ok = expect_type(c, MessageType::sign_request); !ok) return tl::unexpected(ok.error());
  auto blob = c.string();
  auto data = blob ? c.string() : std::nullopt;
  // Each field is read only if the one before it succeeded, so checking `flags` covers all three.
  // That is also why `blob` and `data` can be used below without checks.
  auto flags = data ? c.u32() : std::nullopt;
  if (!flags) return tl::unexpected(std::string("签名请求不完整"));
  if (!key_algorithm(*blob)) return tl::unexpected(std::string("签名请求没有指明公钥"));
  if (auto end = expect_end(c); !end) return tl::unexpected(end.error());
  return SignRequest{Bytes(blob->begin(), blob->end()), Bytes(data->begin(), data->end()), *flags};
}

Parsed<Bytes> parse_sign_response(ByteView body) {
  Cursor c(body);
  if (auto ok = expect_type(c, MessageType::sign_response); !ok) return tl::unexpected(ok.error());
  auto signature = c.string();
  if (!signature) return tl::unexpected(std::string("签名应答不完整"));
  // A well-framed but empty signature is still refused.
  if (signature->empty()) return tl::unexpected(std::string("签名应答中没有签名"));
  if (auto end = expect_end(c); !end) return tl::unexpected(end.error());
  return Bytes(signature->begin(), signature->end());
}

}  // namespace agent
}  // namespace vorpex::ssh
