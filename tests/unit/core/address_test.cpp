// normalize_address over the address forms users type into the host editor.
#include "core/address.hpp"

#include <gtest/gtest.h>

namespace vorpex {
namespace {

// One row of the table: the text and default port passed in, and the host and port expected back.
struct Case {
  const char* address;
  std::uint16_t default_port;
  const char* host;
  std::uint16_t port;
};

TEST(NormalizeAddress, Cases) {
  const Case cases[] = {
      {"example", 22, "example", 22},
      {"  example.com  ", 22, "example.com", 22},
      // single colon: a valid port replaces the default, anything else stays in the host
      {"example:2222", 22, "example", 2222},
      {"example:+2222", 22, "example", 2222},
      {"example:02222", 22, "example", 2222},
      {"example:65535", 22, "example", 65535},
      {"example:0", 22, "example:0", 22},
      {"example:65536", 22, "example:65536", 22},
      {"example:99999999999999999999", 22, "example:99999999999999999999", 22},
      {"example:abc", 22, "example:abc", 22},
      {"example:", 22, "example:", 22},
      {"example:+", 22, "example:+", 22},
      {"example:-22", 22, "example:-22", 22},
      {"example: 22", 22, "example: 22", 22},
      {"example :2200", 22, "example", 2200},
      {":2200", 22, "", 2200},
      // brackets
      {"[fe80::1]:2200", 22, "fe80::1", 2200},
      {"[fe80::1]", 22, "fe80::1", 22},
      {"[fe80::1]:0", 22, "fe80::1", 22},
      {"[fe80::1]:x", 22, "fe80::1", 22},
      {"[fe80::1]2200", 22, "fe80::1", 22},
      {"[ 10.0.0.1 ]:23", 22, "10.0.0.1", 23},
      {"[fe80::1", 22, "[fe80::1", 22},
      // several colons without brackets are never split
      {"fe80::1", 2222, "fe80::1", 2222},
      {"::1:22", 2222, "::1:22", 2222},
      // dotted quads in canonical form
      {"  192.168.001.010  ", 22, "192.168.1.10", 22},
      {"010.001.000.007:8022", 22, "10.1.0.7", 8022},
      {"[010.001.000.007]:8022", 22, "10.1.0.7", 8022},
      {"0.0.0.0", 22, "0.0.0.0", 22},
      {"255.255.255.255", 22, "255.255.255.255", 22},
      {"192.168.1.1000", 22, "192.168.1.1000", 22},
      {"192.168.1.256", 22, "192.168.1.256", 22},
      {"192.168.1", 22, "192.168.1", 22},
      {"1.2.3.4.5", 22, "1.2.3.4.5", 22},
      {"1..3.4", 22, "1..3.4", 22},
      {"1.2.3.", 22, "1.2.3.", 22},
      {"1.2.3.x", 22, "1.2.3.x", 22},
      {"0001.2.3.4", 22, "0001.2.3.4", 22},
      {"1234", 22, "1234", 22},
      {"", 22, "", 22},
  };
  for (const auto& c : cases) {
    // Tags any failure with the input text, so a failing row can be told apart inside the one
    // loop.
    SCOPED_TRACE(c.address);
    // Host and port are compared together. The extra parentheses keep the braced initializer's
    // comma from splitting the macro's arguments.
    EXPECT_EQ(normalize_address(c.address, c.default_port), (NormalizedAddress{c.host, c.port}));
  }
}

}  // namespace
}  // namespace vorpex
