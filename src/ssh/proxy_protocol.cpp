// Encoding of the proxy requests and parsing of the proxy replies, byte by byte, with the
// proxy's failure texts. Nothing here touches a socket, so the parsers can be fuzzed alone.
#include "ssh/proxy_protocol.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>

#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/base64.hpp"
#include "core/strings.hpp"

namespace vorpex::ssh::proxy {
namespace {

tl::unexpected<std::string> fail(std::string text) { return tl::unexpected(std::move(text)); }

// A record's empty proxy user name means "no user name", whoever built the configuration.
bool has_user(const std::optional<std::string>& username) { return username && !username->empty(); }

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// Control characters or blanks in the target would end the request line or add headers of
// the host record's choosing to what the proxy reads.
bool fits_request_line(std::string_view host) {
  return std::none_of(host.begin(), host.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7f;
  });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The second blank-separated field of the status line.
std::string_view status_field(std::string_view line) {
  const auto first = std::find_if_not(line.begin(), line.end(), is_blank);
  const auto second = std::find_if_not(std::find_if(first, line.end(), is_blank), line.end(), is_blank);
  return {second, std::find_if(second, line.end(), is_blank)};
}

// A host that is too long for a name or has a colon can only go as an IPv6 literal. A zone
// ("%eth0") names an interface of this machine, which means nothing to the proxy.
std::optional<std::array<std::uint8_t, 16>> ipv6_literal(const std::string& host) {
  if (host.find_first_of(std::string_view("%\0", 2)) != std::string::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v6(host, ec);
  if (ec) return std::nullopt;
  return address.to_bytes();
}

std::string_view socks_reason(std::uint8_t code) {
  switch (code) {
    case 1: return "代理内部错误";
    case 2: return "规则不允许";
    case 3: return "网络不可达";
    case 4: return "主机不可达";
    case 5: return "目标拒绝连接";
    case 6: return "TTL 过期";
    case 7: return "不支持的命令";
    case 8: return "不支持的地址类型";
    default: return "未知错误";
  }
}

// SOCKS5 address types (RFC 1928 section 5).
constexpr std::uint8_t kIpv4 = 1;
constexpr std::uint8_t kDomain = 3;
constexpr std::uint8_t kIpv6 = 4;

}  // namespace

std::string connect_authority(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Outcome<std::string> http_connect_request(std::string_view host, std::uint16_t port,
                                          const std::optional<std::string>& username,
                                          const std::optional<std::string>& password) {
  if (!fits_request_line(host)) return fail("目标主机名含有控制字符或空白，无法写入 CONNECT 请求");
  const auto authority = connect_authority(host, port);
  std::string credentials;
  if (has_user(username) && password) {
    std::string pair;
    pair.reserve(username->size() + 1 + password->size());
    pair.append(*username).append(":").append(*password);
    credentials = base64::encode(as_bytes(pair));
    wipe(pair);
  }
  // Sized up front, so that no reallocation leaves a copy of the credentials behind.
  std::string request;
  request.reserve(128 + 2 * authority.size() + credentials.size());
  request.append("CONNECT ").append(authority).append(" HTTP/1.1\r\nHost: ").append(authority);
  request.append("\r\nProxy-Connection: keep-alive\r\n");
  if (!credentials.empty()) request.append("Proxy-Authorization: Basic ").append(credentials).append("\r\n");
  request.append("\r\n");
  wipe(credentials);
  return request;
}

Outcome<std::size_t> HttpConnectReply::take(std::string_view pending) {
  assert(!complete_);
  if (pending.empty()) return fail("代理在返回 CONNECT 响应前关闭了连接");
  const auto before = header_.size();
  header_.append(pending);
  // The terminator may straddle the previous bytes and these.
  const auto end = header_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
  if (end == std::string::npos) {
    if (header_.size() > max_header) return fail("代理响应头过长");
    return pending.size();
  }
  header_.resize(end + 4);
  complete_ = true;
  return header_.size() - before;
}

Outcome<void> HttpConnectReply::verdict() const {
  assert(complete_);
  const auto line = text::to_valid_utf8(std::string_view(header_).substr(0, header_.find('\n')));
  const auto field = status_field(line);
  std::uint16_t status = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), status);
  if (!field.empty() && ec == std::errc{} && end == field.data() + field.size() && status >= 200 &&
      status <= 299) {
    return {};
  }
  return fail(fmt::format("HTTP 代理拒绝连接: {}", text::trim(line)));
}

Socks5Handshake::Socks5Handshake(std::string host, std::uint16_t port,
                                 const std::optional<std::string>& username,
                                 const std::optional<std::string>& password)
    : host_(std::move(host)),
      port_(port),
      username_(has_user(username) ? username : std::nullopt),
      password_(password.value_or("")) {
  // Offering user name and password also offers no authentication, for a proxy that needs none.
  set_output(username_ ? Bytes{5, 2, 0, 2} : Bytes{5, 1, 0});
}

Socks5Handshake::~Socks5Handshake() {
  set_output({});
  wipe_credentials();
}

Outcome<void> Socks5Handshake::receive(ByteView reply) {
  assert(reply.size() == wanted_ && step_ != Step::open);
  set_output({});
  switch (step_) {
    case Step::method:
      if (reply[0] != 5) return fail("代理不是 SOCKS5 服务");
      return on_method(reply[1]);
    case Step::authentication:
      // RFC 1929 gives the first byte a version of its own; only the status matters.
      if (reply[1] != 0) return fail("SOCKS5 认证失败");
      return send_connect();
    case Step::reply_head:
      return on_reply_head(reply);
    case Step::domain_length:
      expect(Step::bound_address, std::size_t{reply[0]} + 2);
      return {};
    case Step::bound_address:
      expect(Step::open, 0);
      return {};
    case Step::open:
      break;
  }
  return {};
}

Outcome<void> Socks5Handshake::on_method(std::uint8_t method) {
  if (method == 0) return send_connect();
  if (method == 2 && username_) return send_credentials();
  return fail(fmt::format("SOCKS5 代理要求不支持的认证方式: 0x{:02x}", method));
}

Outcome<void> Socks5Handshake::send_credentials() {
  // Each length travels in one byte.
  if (username_->size() >= 256 || password_.size() >= 256) return fail("SOCKS5 用户名或密码过长");
  Bytes message;
  message.reserve(3 + username_->size() + password_.size());
  message.push_back(1);
  message.push_back(static_cast<std::uint8_t>(username_->size()));
  message.insert(message.end(), username_->begin(), username_->end());
  message.push_back(static_cast<std::uint8_t>(password_.size()));
  message.insert(message.end(), password_.begin(), password_.end());
  set_output(std::move(message));
  wipe_credentials();
  expect(Step::authentication, 2);
  return {};
}

Outcome<void> Socks5Handshake::send_connect() {
  wipe_credentials();
  Bytes message{5, 1, 0};
  if (host_.size() < 256 && host_.find(':') == std::string::npos) {
    // Names and dotted IPv4 literals alike: the proxy resolves or parses them itself.
    message.push_back(kDomain);
    message.push_back(static_cast<std::uint8_t>(host_.size()));
    message.insert(message.end(), host_.begin(), host_.end());
  } else {
    const auto raw = ipv6_literal(host_);
    if (!raw) return fail(fmt::format("SOCKS5 无法表示目标地址: {}", host_));
    message.push_back(kIpv6);
    message.insert(message.end(), raw->begin(), raw->end());
  }
  message.push_back(static_cast<std::uint8_t>(port_ >> 8));
  message.push_back(static_cast<std::uint8_t>(port_ & 0xff));
  set_output(std::move(message));
  expect(Step::reply_head, 4);
  return {};
}

Outcome<void> Socks5Handshake::on_reply_head(ByteView head) {
  if (head[0] != 5) return fail("SOCKS5 响应格式错误");
  if (head[1] != 0) return fail(fmt::format("SOCKS5 连接失败: {}", socks_reason(head[1])));
  // The bound address and port are read to leave the socket at the tunnel's first byte.
  switch (head[3]) {
    case kIpv4: expect(Step::bound_address, 4 + 2); return {};
    case kDomain: expect(Step::domain_length, 1); return {};
    case kIpv6: expect(Step::bound_address, 16 + 2); return {};
    default: return fail(fmt::format("SOCKS5 响应地址类型未知: 0x{:02x}", head[3]));
  }
}

void Socks5Handshake::expect(Step step, std::size_t bytes) {
  step_ = step;
  wanted_ = bytes;
}

void Socks5Handshake::set_output(Bytes bytes) {
  if (!output_.empty()) OPENSSL_cleanse(output_.data(), output_.size());
  output_ = std::move(bytes);
}

void Socks5Handshake::wipe_credentials() {
  if (username_) wipe(*username_);
  wipe(password_);
}

}  // namespace vorpex::ssh::proxy
