// The HTTP CONNECT and SOCKS5 handshakes as pure byte exchanges that own no socket: the
// tunnel code sends what they produce and hands them exactly the bytes they ask for.
// Failures are the proxy texts that the tunnel code wraps into its connection error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/bytes.hpp"

namespace vorpex::ssh::proxy {

// A step's failure is the text the user sees after the proxy wrapper.
template <class T>
using Outcome = tl::expected<T, std::string>;

// "[v6]:port" when the host is an IPv6 literal, "host:port" otherwise.
std::string connect_authority(std::string_view host, std::uint16_t port);

// The whole CONNECT request. Basic credentials go in only when both the user name and the
// password exist; the text then holds the password, so the caller wipes it once sent.
// Fails for a target with blanks or control characters, which would break the request.
Outcome<std::string> http_connect_request(std::string_view host, std::uint16_t port,
                                          const std::optional<std::string>& username,
                                          const std::optional<std::string>& password);

// Collects the proxy's answer to CONNECT up to and including the blank line that ends its
// header. It is shown bytes that wait on the socket unconsumed and says how many of them
// belong to the header, so the first tunnel bytes stay on the socket for the SSH handshake.
class HttpConnectReply {
 public:
  // The most bytes worth looking at in one go: a status line and a few headers.
  static constexpr std::size_t chunk = 512;
  // A proxy whose header runs past this without ending is not speaking HTTP to us.
  static constexpr std::size_t max_header = 16384;

  // Returns how many leading bytes of `pending` to consume (at least one). An empty
  // `pending` means the proxy closed the connection.
  Outcome<std::size_t> take(std::string_view pending);
  bool complete() const { return complete_; }
  // Once complete: success for a 2xx status, otherwise the refusal with the status line.
  Outcome<void> verdict() const;

 private:
  std::string header_;
  bool complete_ = false;
};

// One SOCKS5 (RFC 1928) CONNECT with optional user name and password (RFC 1929). The caller
// loops: send `output()` when it is not empty, read exactly `wanted()` bytes, `receive` them;
// the tunnel is open when `wanted()` is 0. Credentials are wiped from memory on the way.
class Socks5Handshake {
 public:
  // The longest single read: a bound domain name of 255 bytes and its port.
  static constexpr std::size_t max_wanted = 255 + 2;

  Socks5Handshake(std::string host, std::uint16_t port, const std::optional<std::string>& username,
                  const std::optional<std::string>& password);
  Socks5Handshake(const Socks5Handshake&) = delete;
  Socks5Handshake& operator=(const Socks5Handshake&) = delete;
  ~Socks5Handshake();

  ByteView output() const { return output_; }
  std::size_t wanted() const { return wanted_; }
  // `reply` holds exactly `wanted()` bytes. After a failure the handshake is over.
  Outcome<void> receive(ByteView reply);

 private:
  enum class Step { method, authentication, reply_head, domain_length, bound_address, open };

  Outcome<void> on_method(std::uint8_t method);
  Outcome<void> send_credentials();
  Outcome<void> send_connect();
  Outcome<void> on_reply_head(ByteView head);
  void expect(Step step, std::size_t bytes);
  void set_output(Bytes bytes);
  void wipe_credentials();

  std::string host_;
  std::uint16_t port_;
  std::optional<std::string> username_;
  std::string password_;
  Bytes output_;
  Step step_ = Step::method;
  std::size_t wanted_ = 2;
};

}  // namespace vorpex::ssh::proxy
