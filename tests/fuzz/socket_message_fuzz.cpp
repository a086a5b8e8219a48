// Feeds arbitrary text to the page socket's message decoding: the hello check and the
// calls, channel requests, acknowledgements and closes that follow it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "bridge/socket_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const std::string token(64, '0');
  (void)vorpex::bridge::is_hello(text, token);
  auto message = vorpex::bridge::decode_socket_message(text);
  if (auto* call = std::get_if<vorpex::bridge::CallMessage>(&message)) {
    // What the reply echoes must be what arrived: an integer id and a command name.
    if (!call->id.is_int64() && !call->id.is_uint64()) __builtin_trap();
  }
  return 0;
}
