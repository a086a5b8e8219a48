// The SFTP client against a scripted server on an in-memory stream: the handshake and the
// server's limits, replies matched by request id, bad replies failing only their own
// request, the time-out, the end of the stream, and the read-ahead and write-behind
// streams with their bound on bytes in flight.
#include "sftp/client.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "fake_server.hpp"
#include "sftp/stream.hpp"

namespace vorpex::sftp::test {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using wire::cat;
using wire::u32;
using wire::u64;

// Folds a result to "ok" or its error detail, so one EXPECT_EQ against a string checks success and
// failure alike and prints the detail when they differ.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().detail;
}

// An ATTRS reply for request `id`: the flag word 0x1 and then the size as a 64-bit value, the
// shape the stat tests read back as `size`.
Bytes attrs_of_size(std::uint32_t id, std::uint64_t size) {
  return wire::packet(PacketType::attrs, cat({u32(id), u32(0x1), u64(size)}));
}

// Suspends only the calling coroutine for `d` on its own executor, so the rest of the strand,
// including the client under test, keeps running.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(SftpClient, HandshakeKeepsToTheServersLimits) {
  Bench b;
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;  // offset, length
  const Extensions offered = {{"limits@openssh.com", "1"}, {"fsync@openssh.com", "1"}};
  auto server = [&]() -> asio::awaitable<void> {
    co_await b.server.greet(offered);
    auto ask = co_await b.server.request();
    EXPECT_TRUE(ask.is(PacketType::extended));
    EXPECT_EQ(ask.str(), "limits@openssh.com");
    // The reply to the limits request carries four 64-bit values; the client must take the second
    // as its read length and the third as its write length, as the checks below confirm (16384 and
    // 1000).
    b.server.send(wire::packet(PacketType::extended_reply, cat({u32(ask.id), u64(34000), u64(16384), u64(1000), u64(0)})));
    for (int i = 0; i < 3; ++i) {
      auto w = co_await b.server.request();
      EXPECT_TRUE(w.is(PacketType::write));
      EXPECT_EQ(w.str(), "H");
      const auto offset = w.u64();
      writes.emplace_back(offset, w.str().size());
      b.server.send(wire::status(w.id, 0));
    }
  };
  // The script is spawned before `run`, so both coroutines share the one strand and the server is
  // already waiting for INIT when the client starts.
  b.serve(server());
  b.run([&]() -> asio::awaitable<void> {
    auto client = co_await Client::start(b.transport());
    EXPECT_TRUE(client) << client.error().detail;
    if (!client) co_return;
    EXPECT_EQ((*client)->server().extensions.size(), 2u);
    EXPECT_EQ((*client)->read_length(), 16384u);
    EXPECT_EQ((*client)->write_length(), 1000u);
    // A 2500-byte write must be cut at the server's write length of 1000: 1000 bytes at 100, 1000
    // at 1100 and the last 500 at 2100, which is the list checked after the run.
    EXPECT_EQ(outcome(co_await (*client)->write("H", 100, Bytes(2500, 1))), "ok");
  }());
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint64_t, std::size_t>>{{100, 1000}, {1100, 1000}, {2100, 500}}));
}

// "check-file-name" asks for one SHA-256 over the file's first bytes; a server that used
// another algorithm, or refused, fails the call.
TEST(SftpClient, CheckFileAsksForOneHashOfTheFirstBytes) {
  struct Case {
    const char* what;
    std::string algorithm;
    bool status;
    std::string expected;
  };
  const Case cases[] = {
      {"sha256", "sha256", false, "ok"},
      {"another algorithm", "md5", false, "服务器改用了摘要算法 md5"},
      {"a refusal", "", true, "Operation unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    const Bytes hash(32, 0xab);
    const Extensions offered = {{"check-file", ""}};
    auto server = [&]() -> asio::awaitable<void> {
      co_await b.server.greet(offered);
      auto ask = co_await b.server.request();
      EXPECT_TRUE(ask.is(PacketType::extended));
      EXPECT_EQ(ask.str(), "check-file-name");
      // The path must reach the server byte for byte, the apostrophe included, with no quoting
      // added.
      EXPECT_EQ(ask.str(), "/srv/it's.bin");
      EXPECT_EQ(ask.str(), "sha256");
      // The range starts at 0 and is 5000 bytes long, and the last field is zero; this is the
      // request shape the test expects for one hash over the file's first bytes.
      EXPECT_EQ(ask.u64(), 0u);
      EXPECT_EQ(ask.u64(), 5000u);
      EXPECT_EQ(ask.u32(), 0u);
      // A status reply stands for a refusal; its expected text comes from the client, since this
      // status carries no message of its own.
      if (c.status) {
        b.server.send(wire::status(ask.id, 8));
      } else {
        // The reply names the algorithm that was used; when it is not the requested "sha256", the
        // call must fail even though a hash came back.
        b.server.send(wire::packet(PacketType::extended_reply,
                                   cat({u32(ask.id), wire::str("check-file"), wire::str(c.algorithm), hash})));
      }
    };
    b.serve(server());
    b.run([&]() -> asio::awaitable<void> {
      auto client = co_await Client::start(b.transport());
      EXPECT_TRUE(client) << client.error().detail;
      if (!client) co_return;
      EXPECT_TRUE((*client)->offers("check-file"));
      EXPECT_FALSE((*client)->offers("check-file-handle"));
      auto got = co_await (*client)->check_file("/srv/it's.bin", "sha256", 5000);
      EXPECT_EQ(outcome(got), c.expected);
      if (got) {
        // Only when the call succeeds must the hash returned be the exact 32 bytes the server
        // sent.
        EXPECT_EQ(*got, hash);
      }
    }());
  }
}

TEST(SftpClient, StartFailsOnABadGreeting) {
  struct Case {
    const char* what;
    std::optional<Bytes> answer;  // nothing: the server stays silent
    bool close = false;
    std::string expected;
  };
  const Case cases[] = {
      {"an older version", wire::version(2, {}), false, "服务器使用 SFTP 协议版本 2，不是 3"},
      {"a status instead", wire::status(0, 4), false, "服务器没有回复其 SFTP 协议版本"},
      {"a 扩展列表不完整", wire::packet(PacketType::version, cat({u32(3), wire::str("x")})), false,
       "SFTP 数据包格式错误: 扩展列表不完整"},
      {"the channel ends", std::nullopt, true, "服务器关闭了 SFTP 通道"},
      {"silence", std::nullopt, false, "SFTP 请求在 200 毫秒内没有回应"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    auto server = [&]() -> asio::awaitable<void> {
      // The script reads INIT but never greets, so each case controls the whole answer: a chosen
      // packet, a close, or nothing at all.
      co_await b.server.request();
      if (c.answer) b.server.send(*c.answer);
      if (c.close) b.server.close();
    };
    b.serve(server());
    b.run([&]() -> asio::awaitable<void> {
      // The short time-out lets the silent case finish in 200 ms, and its message must name that
      // same time-out.
      auto client = co_await Client::start(b.transport(), {.request_timeout = 200ms});
      EXPECT_EQ(outcome(client), c.expected);
    }());
  }
}

TEST(SftpClient, ConcurrentRequestsAreMatchedById) {
  Bench b;
  auto server = [&]() -> asio::awaitable<void> {
    co_await b.server.greet();
    std::vector<Request> batch;
    for (int i = 0; i < 3; ++i) batch.push_back(co_await b.server.request());
    // Answered in reverse order, each with the size its path names.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
      EXPECT_TRUE(it->is(PacketType::stat));
      // Because the replies arrive in reverse order, each size matching the number in its own path
      // shows that replies are matched by id and not by arrival order.
      b.server.send(attrs_of_size(it->id, std::stoull(it->str())));
    }
  };
  b.serve(server());
  b.run([&]() -> asio::awaitable<void> {
    auto client = co_await Client::start(b.transport());
    EXPECT_TRUE(client);
    if (!client) co_return;
    auto& c = **client;
    // The && operator runs all three stats at once, so the server sees three requests before it
    // answers any of them.
    auto [x, y, z] = co_await (c.stat("11") && c.stat("22") && c.stat("33"));
    EXPECT_TRUE(x && y && z);
    if (!x || !y || !z) co_return;
    EXPECT_EQ(x->size, 11u);
    EXPECT_EQ(y->size, 22u);
    EXPECT_EQ(z->size, 33u);
  }());
}

TEST(SftpClient, BadReplyFailsOnlyItsRequest) {
  struct Case {
    const char* what;
    Bytes (*reply)(std::uint32_t id);
    std::string expected;
  };
  const Case cases[] = {
      {"文件名列表不完整",
       [](std::uint32_t id) {
         // The count claims two entries but only one follows, so the name list runs out early.
         return wire::packet(PacketType::name, cat({u32(id), u32(2), wire::name_entry("/a", wire::no_attrs())}));
       },
       "SFTP 数据包格式错误: 文件名列表不完整"},
      {"unknown type", [](std::uint32_t id) { return wire::packet(std::uint8_t{77}, u32(id)); },
       "意外的 SFTP 应答类型 77"},
      {"a packet over the length limit",
       [](std::uint32_t id) {
         const std::uint32_t length = kMaxPacketLength + 1;
         // A length of kMaxPacketLength + 1 (262145 in the expected text) is followed by a type
         // byte, a four-byte id and length - 5 filler bytes, so the packet is exactly as long as
         // its header says.
         return cat({u32(length), Bytes{static_cast<std::uint8_t>(PacketType::name)}, u32(id), Bytes(length - 5, 0)});
       },
       "SFTP 数据包过长（262145 字节）"},
      {"no file named", [](std::uint32_t id) { return wire::names(id, {}); }, "服务器没有返回任何文件名"},
      {"the server's error", [](std::uint32_t id) { return wire::status(id, 2, "No such file"); }, "No such file"},
  };
  Bench b;
  auto server = [&]() -> asio::awaitable<void> {
    co_await b.server.greet();
    for (const auto& c : cases) {
      auto bad = co_await b.server.request();
      // Each bad reply is followed by a good stat on the same client, which must still succeed
      // with size 5; this shows a malformed reply fails only its own request.
      b.server.send(c.reply(bad.id));
      auto good = co_await b.server.request();
      b.server.send(attrs_of_size(good.id, 5));
    }
  };
  b.serve(server());
  b.run([&]() -> asio::awaitable<void> {
    auto client = co_await Client::start(b.transport());
    EXPECT_TRUE(client);
    if (!client) co_return;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // realpath takes the bad reply, then the next stat in the same loop pass must get the good
      // ATTRS.
      EXPECT_EQ(outcome(co_await (*client)->realpath("/x")), c.expected);
      auto next = co_await (*client)->stat("/x");
      EXPECT_TRUE(next && next->size == 5u) << outcome(next);
    }
  }());
}

TEST(SftpClient, UnansweredRequestTimesOutAndItsLateReplyIsDropped) {
  Bench b;
  auto server = [&]() -> asio::awaitable<void> {
    co_await b.server.greet();
    auto ignored = co_await b.server.request();
    auto next = co_await b.server.request();
    // The reply to the first request is sent only after the second request arrives, so it reaches
    // the client after the 300 ms time-out and must be dropped rather than handed to the second
    // call.
    b.server.send(wire::names(ignored.id, {wire::name_entry("/late", wire::no_attrs())}));
    b.server.send(wire::names(next.id, {wire::name_entry("/right", wire::no_attrs())}));
  };
  b.serve(server());
  b.run([&]() -> asio::awaitable<void> {
    auto client = co_await Client::start(b.transport(), {.request_timeout = 300ms});
    EXPECT_TRUE(client);
    if (!client) co_return;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(co_await (*client)->realpath("/a")), "SFTP 请求在 300 毫秒内没有回应");
    // The failure may not come back before the whole time-out has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // Getting "/right" and not "/late" shows the stale reply was not delivered to the new request
    // id.
    EXPECT_EQ(co_await (*client)->realpath("/b"), "/right");
  }());
}

TEST(SftpClient, EndOfStreamFailsEveryWaitingAndLaterRequest) {
  Bench b;
  auto server = [&]() -> asio::awaitable<void> {
    co_await b.server.greet();
    co_await b.server.request();
    co_await b.server.request();
    // The server closes without answering either request, so both waiting calls must fail with the
    // closed-channel text.
    b.server.close();
  };
  b.serve(server());
  b.run([&]() -> asio::awaitable<void> {
    auto client = co_await Client::start(b.transport());
    EXPECT_TRUE(client);
    if (!client) co_return;
    auto& c = **client;
    auto [one, two] = co_await (c.stat("/a") && c.realpath("/b"));
    EXPECT_EQ(outcome(one), "服务器关闭了 SFTP 通道");
    EXPECT_EQ(outcome(two), "服务器关闭了 SFTP 通道");
    // A request sent after the close fails the same way instead of waiting for the time-out.
    EXPECT_EQ(outcome(co_await c.remove("/c")), "服务器关闭了 SFTP 通道");
  }());
}

// Serves READs of `content` in batches: all the requests waiting are answered in reverse
// order, every third one short. Records the most bytes one batch asked for: everything the
// client had in flight at that moment, at least.
asio::awaitable<void> serve_reads(FakeServer& server, const Bytes& content, std::size_t& most_in_flight) {
  int n = 0;
  for (;;) {
    std::vector<Request> batch;
    // Blocks only for the first request, then drains every request already queued, so one batch
    // holds everything the client had in flight at that moment.
    batch.push_back(co_await server.request());
    while (auto more = server.poll()) batch.push_back(std::move(*more));
    std::size_t asked = 0;
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
      Request& r = *it;
      if (!r.is(PacketType::read)) {
        server.send(wire::status(r.id, 0));
        continue;
      }
      // Skips the handle string to reach the offset and the length.
      r.str();
      const auto offset = r.u64();
      const auto length = r.u32();
      asked += length;
      // A read at or past the end gets the EOF status, and the reader must treat that as the end
      // of the file.
      if (offset >= content.size()) {
        server.send(wire::status(r.id, status_code::eof));
        continue;
      }
      auto take = std::min<std::size_t>(length, content.size() - offset);
      // Every third read is cut to half, a short read; the reader must ask again for the rest and
      // still deliver the file in order.
      if (++n % 3 == 0 && take > 1) take /= 2;
      server.send(wire::data(r.id, ByteView(content).subspan(offset, take)));
    }
    most_in_flight = std::max(most_in_flight, asked);
  }
}

TEST(SftpClient, ReaderDeliversTheFileInOrderWithinItsWindow) {
  // Three full windows plus 12345 bytes, so the file does not end on a window or chunk boundary.
  Bytes content(3 * kStreamBytesInFlight + 12345);
  std::iota(content.begin(), content.end(), std::uint8_t{0});
  for (const bool size_known : {true, false}) {
    SCOPED_TRACE(size_known ? "size known" : "size unknown");
    Bench b;
    std::size_t most_in_flight = 0;
    auto server = [&]() -> asio::awaitable<void> {
      co_await b.server.greet();
      co_await serve_reads(b.server, content, most_in_flight);
    };
    b.serve(server());
    b.run([&]() -> asio::awaitable<void> {
      auto client = co_await Client::start(b.transport());
      EXPECT_TRUE(client);
      if (!client) co_return;
      // With the size unknown, the reader can only learn where the file ends from the EOF replies.
      FileReader reader(*client, "H", size_known ? std::optional<std::uint64_t>(content.size()) : std::nullopt);
      Bytes got;
      for (;;) {
        auto chunk = co_await reader.next();
        EXPECT_TRUE(chunk) << outcome(chunk);
        // An empty chunk marks the end; an error also ends the loop, after the expectation above
        // has reported it.
        if (!chunk || chunk->empty()) break;
        EXPECT_LE(chunk->size(), kChunkBytes);
        got.insert(got.end(), chunk->begin(), chunk->end());
      }
      EXPECT_TRUE(got == content);
    }());
    EXPECT_LE(most_in_flight, kStreamBytesInFlight);
    // The window was used, not one request at a time.
    EXPECT_GE(most_in_flight, kStreamBytesInFlight / 2);
  }
}

// Stores WRITEs into `file`, answering each batch in reverse order; writes at or past
// `fail_at` get the status "disk full".
asio::awaitable<void> serve_writes(FakeServer& server, Bytes& file, std::uint64_t fail_at, std::size_t& most_in_flight) {
  for (;;) {
    std::vector<Request> batch;
    batch.push_back(co_await server.request());
    while (auto more = server.poll()) batch.push_back(std::move(*more));
    std::size_t asked = 0;
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
      Request& r = *it;
      EXPECT_TRUE(r.is(PacketType::write));
      r.str();
      const auto offset = r.u64();
      // The data arrives as a string field; its length is the number of bytes this write asks to
      // store.
      const auto data = r.str();
      asked += data.size();
      if (offset >= fail_at) {
        server.send(wire::status(r.id, 4, "disk full"));
        continue;
      }
      // The file grows to cover each write, because the replies go out in reverse order and later
      // offsets can arrive first.
      if (file.size() < offset + data.size()) file.resize(offset + data.size());
      std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
      server.send(wire::status(r.id, 0));
    }
    most_in_flight = std::max(most_in_flight, asked);
  }
}

TEST(SftpClient, WriterCountsConfirmedBytesAndStopsAtTheFirstError) {
  Bytes content(3 * kStreamBytesInFlight + 777);
  std::iota(content.begin(), content.end(), std::uint8_t{3});
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "server fails" : "all written");
    Bench b;
    Bytes file;
    std::size_t most_in_flight = 0;
    auto server = [&]() -> asio::awaitable<void> {
      co_await b.server.greet();
      // In the failing run every write at or past one window's worth of bytes fails, so the first
      // error is met while earlier writes may still be unconfirmed.
      co_await serve_writes(b.server, file, failing ? kStreamBytesInFlight : content.size(), most_in_flight);
    };
    b.serve(server());
    std::uint64_t confirmed = 0;
    b.run([&]() -> asio::awaitable<void> {
      auto client = co_await Client::start(b.transport());
      EXPECT_TRUE(client);
      if (!client) co_return;
      // The callback adds up the bytes the server acknowledged, which must be less than or equal
      // to the bytes handed to `write`.
      FileWriter writer(*client, "H", [&](std::uint64_t n) { confirmed += n; });
      Status outcome_of_writes;
      // The loop stops at the first failed status, so no chunk is queued after the stream has
      // reported an error.
      for (std::size_t at = 0; at < content.size() && outcome_of_writes; at += kChunkBytes) {
        outcome_of_writes = co_await writer.write(ByteView(content).subspan(at, std::min<std::size_t>(kChunkBytes, content.size() - at)));
      }
      // finish is reached only if every write succeeded; its status then becomes the outcome.
      if (outcome_of_writes) outcome_of_writes = co_await writer.finish();
      EXPECT_EQ(outcome(outcome_of_writes), failing ? "disk full" : "ok");
    }());
    // The stream may run one chunk past the bound before it waits.
    EXPECT_LE(most_in_flight, kStreamBytesInFlight + kChunkBytes);
    if (failing) {
      // Only writes below `fail_at` were acknowledged, so the confirmed count cannot exceed one
      // window.
      EXPECT_LE(confirmed, kStreamBytesInFlight);
    } else {
      EXPECT_EQ(confirmed, content.size());
      EXPECT_TRUE(file == content);
    }
  }
}

TEST(SftpClient, DroppedReaderAbandonsItsReads) {
  // Four windows of data, so a full window of reads is still outstanding when the reader is
  // destroyed after its first chunk.
  const Bytes content(4 * kStreamBytesInFlight, 9);
  Bench b;
  std::size_t most_in_flight = 0;
  auto server = [&]() -> asio::awaitable<void> {
    co_await b.server.greet();
    // Slow enough that the reads are still in flight when the reader goes.
    co_await pause(50ms);
    co_await serve_reads(b.server, content, most_in_flight);
  };
  b.serve(server());
  b.run([&]() -> asio::awaitable<void> {
    auto client = co_await Client::start(b.transport());
    EXPECT_TRUE(client);
    if (!client) co_return;
    {
      FileReader reader(*client, "H", content.size());
      auto first = co_await reader.next();
      // The first chunk comes back at full kChunkBytes; the reader then leaves scope while its
      // other reads are still unanswered.
      EXPECT_TRUE(first && first->size() == kChunkBytes);
    }
    // The abandoned reads' replies arrive and are dropped; the close is answered.
    EXPECT_EQ(outcome(co_await (*client)->close("H")), "ok");
  }());
}

}  // namespace
}  // namespace vorpex::sftp::test
