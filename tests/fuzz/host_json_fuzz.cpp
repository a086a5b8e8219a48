// Feeds arbitrary text to the JSON host-file reader of host import.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/host_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vorpex::store::parse_host_json(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
