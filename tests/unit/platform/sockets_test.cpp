// Local socket pairs and socket duplicates, on both systems: bytes cross a pair both ways,
// its ends work as Asio sockets of the family it names, a shutdown ends a blocked read on
// that socket and the peer's, and a duplicate keeps the connection after the original is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/sockets.hpp"

namespace vorpex::platform {
namespace {

namespace asio = boost::asio;

std::string receive(NativeSocket s, std::size_t n) {
  std::string out(n, '\0');
  if (!receive_exact(s, std::span(reinterpret_cast<std::uint8_t*>(out.data()), n))) return "<ended>";
  return out;
}

TEST(SocketPair, CarriesBytesBothWaysUntilShutDown) {
  auto pair = connected_socket_pair();
  ASSERT_TRUE(pair) << pair.error().detail;
  ASSERT_TRUE(send_all(pair->first, as_bytes(std::string("request"))));
  EXPECT_EQ(receive(pair->second, 7), "request");
  ASSERT_TRUE(send_all(pair->second, as_bytes(std::string("reply"))));
  EXPECT_EQ(receive(pair->first, 5), "reply");

  // The one-identity agent's way to stop: its thread waits in a receive on the very socket
  // that is shut down.
  std::string blocked;
  std::thread reader([&] { blocked = receive(pair->second, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  shutdown_socket(pair->second);
  reader.join();
  EXPECT_EQ(blocked, "<ended>");
  EXPECT_EQ(receive(pair->first, 1), "<ended>") << "the peer sees the end too";
  close_socket(pair->first);
  close_socket(pair->second);
}

// The way a jump host's inner session uses a pair: both ends adopted by Asio.
TEST(SocketPair, EndsWorkAsAsioStreamSockets) {
  auto pair = connected_socket_pair();
  ASSERT_TRUE(pair) << pair.error().detail;
  asio::io_context io;
  const asio::generic::stream_protocol protocol(pair->family, pair->protocol);
  asio::generic::stream_protocol::socket a(io), b(io);
  a.assign(protocol, pair->first);
  b.assign(protocol, pair->second);

  const std::string sent(256 * 1024, 'x');
  std::string got(sent.size(), '\0');
  boost::system::error_code write_ec, read_ec;
  asio::async_write(a, asio::buffer(sent), [&](boost::system::error_code ec, std::size_t) { write_ec = ec; });
  asio::async_read(b, asio::buffer(got), [&](boost::system::error_code ec, std::size_t) { read_ec = ec; });
  io.run();
  EXPECT_FALSE(write_ec) << write_ec.message();
  EXPECT_FALSE(read_ec) << read_ec.message();
  EXPECT_EQ(got, sent);
}

TEST(DuplicateSocket, KeepsTheConnectionAfterTheOriginalCloses) {
  auto pair = connected_socket_pair();
  ASSERT_TRUE(pair) << pair.error().detail;
  auto copy = duplicate_socket(pair->first);
  ASSERT_TRUE(copy) << copy.error().detail;
  close_socket(pair->first);

  ASSERT_TRUE(send_all(*copy, as_bytes(std::string("via copy"))));
  EXPECT_EQ(receive(pair->second, 8), "via copy");
  close_socket(*copy);
  EXPECT_EQ(receive(pair->second, 1), "<ended>") << "the last handle closed ends the stream";
  close_socket(pair->second);
}

}  // namespace
}  // namespace vorpex::platform
