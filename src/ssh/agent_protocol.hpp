// The few messages of the SSH agent protocol that authentication needs: listing identities
// and signing. Pure bytes in and out; every parser is strict and never reads past its input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/bytes.hpp"

namespace vorpex::ssh {

// One key the agent holds: the public key (or OpenSSH certificate) in its wire form, and
// the comment the user gave it.
struct AgentIdentity {
  Bytes key_blob;
  std::string comment;

  friend bool operator==(const AgentIdentity&, const AgentIdentity&) = default;

 private:
  // Tests tell the agent's certificates from its plain keys.
  friend struct AgentIdentityTestSeam;
  // The blob's algorithm name ends in "-cert-v01@openssh.com": offered as a certificate.
  bool is_certificate() const;
};

namespace agent {

// A parser's failure: a short English text naming what was wrong, for the caller's message.
template <class T>
using Parsed = tl::expected<T, std::string>;

enum class MessageType : std::uint8_t {
  failure = 5,
  request_identities = 11,
  identities_answer = 12,
  sign_request = 13,
  sign_response = 14,
};

// The OpenSSH agent refuses messages above this, so nothing longer is a real answer, and a
// peer announcing more cannot make us allocate it.
inline constexpr std::uint32_t kMaxMessageLength = 256 * 1024;

struct SignRequest {
  Bytes key_blob;
  Bytes data;
  std::uint32_t flags = 0;  // hash choice for RSA keys, passed through untouched
};

// A message body (type byte and payload) with its four-byte big-endian length in front.
Bytes frame(ByteView body);
// The body length announced by a frame's four-byte header; fails for an empty body or
// one longer than kMaxMessageLength.
Parsed<std::uint32_t> frame_length(ByteView header);

// Bodies, without the length prefix.
Bytes request_identities();
Bytes identities_answer(std::span<const AgentIdentity> identities);
Bytes sign_request(const SignRequest& request);
Bytes sign_response(ByteView signature);
Bytes failure();

// The type byte of a body; fails for an empty body.
Parsed<std::uint8_t> message_type(ByteView body);

// The identities of an IDENTITIES_ANSWER, in the agent's order.
Parsed<std::vector<AgentIdentity>> parse_identities_answer(ByteView body);
Parsed<SignRequest> parse_sign_request(ByteView body);
// The signature blob of a SIGN_RESPONSE; an agent's FAILURE is an error too.
Parsed<Bytes> parse_sign_response(ByteView body);

}  // namespace agent
}  // namespace vorpex::ssh
