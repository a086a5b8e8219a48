// Feeds arbitrary host texts and default ports to address normalisation; the host that
// comes back is trimmed, and its port is the default unless the text named a valid one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto default_port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto once = vorpex::normalize_address(text, default_port);
  if (!once.host.empty() && (once.host.front() == ' ' || once.host.back() == ' ')) __builtin_trap();
  if (once.port != default_port && text.find(std::to_string(once.port)) == std::string_view::npos) __builtin_trap();
  return 0;
}
