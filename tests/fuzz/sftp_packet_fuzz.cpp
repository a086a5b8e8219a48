// Feeds arbitrary bytes to the SFTP stream splitter and every reply decoder, as a broken or
// hostile server could send them.
#include <cstddef>
#include <cstdint>

#include "sftp/packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorpex::sftp;
  const vorpex::ByteView input(data, size);
  (void)decode_version(input);
  Framer framer;
  // Two feeds, so that packets split across reads are exercised too.
  framer.feed(input.first(size / 2));
  framer.feed(input.subspan(size / 2));
  while (auto frame = framer.next()) {
    (void)frame_request_id(*frame);
    auto reply = reply_of(std::move(*frame));
    if (!reply) continue;
    (void)expect_ok(*reply);
    (void)expect_handle(*reply);
    (void)expect_attrs(*reply);
    (void)expect_names(*reply);
    (void)expect_data(*reply);
    (void)decode_limits(*reply);
  }
  return 0;
}
