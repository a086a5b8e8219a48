// Feeds arbitrary bytes to every agent message parser, as an agent or libssh could send them.
#include <cstddef>
#include <cstdint>

#include "ssh/agent_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vorpex::ByteView body(data, size);
  (void)vorpex::ssh::agent::frame_length(body.first(size < 4 ? size : 4));
  (void)vorpex::ssh::agent::message_type(body);
  (void)vorpex::ssh::agent::parse_identities_answer(body);
  (void)vorpex::ssh::agent::parse_sign_request(body);
  (void)vorpex::ssh::agent::parse_sign_response(body);
  return 0;
}
