// Feeds arbitrary metadata headers and content types to the raw-body reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/raw_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  vorpex::bridge::RawRequest raw;
  raw.meta_header = input.substr(0, split);
  raw.content_type = split == std::string::npos ? "" : input.substr(split + 1);
  (void)vorpex::bridge::read_meta(&raw);
  return 0;
}
