// Feeds arbitrary text to the OpenSSH configuration reader of host import, with and
// without a home folder to expand "~/" into.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/ssh_config_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vorpex::store::parse_ssh_config(text, {"fuzz", "/home/fuzz"});
  (void)vorpex::store::parse_ssh_config(text, {"", std::nullopt});
  return 0;
}
