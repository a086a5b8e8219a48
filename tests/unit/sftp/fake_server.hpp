// An in-memory byte stream for the SFTP client, and the far end that a test scripts as
// the server: it reads the client's requests and writes whatever replies the test wants,
// well-formed or not.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "sftp/client.hpp"
#include "wire.hpp"

namespace vorpex::sftp::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One direction of the stream. Lives on the test's strand.
class Pipe {
 public:
  explicit Pipe(const Strand& strand) : wake_(strand, std::chrono::steady_clock::time_point::max()) {}
  void push(Bytes bytes) {
    chunks_.push_back(std::move(bytes));
    wake_.cancel();
  }
  void close() {
    closed_ = true;
    wake_.cancel();
  }
  std::optional<Bytes> try_pop() {
    if (chunks_.empty()) return std::nullopt;
    Bytes bytes = std::move(chunks_.front());
    chunks_.pop_front();
    return bytes;
  }
  // The next bytes; empty once closed and drained.
  Task<Bytes> pop() {
    while (chunks_.empty() && !closed_) {
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
        co_return errors::cancelled();
      }
    }
    if (chunks_.empty()) co_return Bytes{};
    Bytes bytes = std::move(chunks_.front());
    chunks_.pop_front();
    co_return bytes;
  }

 private:
  std::deque<Bytes> chunks_;
  bool closed_ = false;
  asio::steady_timer wake_;
};

struct Pipes {
  explicit Pipes(Strand s) : strand(std::move(s)), to_client(strand), to_server(strand) {}
  Strand strand;
  Pipe to_client;
  Pipe to_server;
};

class MemoryTransport final : public Transport {
 public:
  explicit MemoryTransport(std::shared_ptr<Pipes> pipes) : pipes_(std::move(pipes)) {}
  const Strand& strand() const override { return pipes_->strand; }
  Task<Bytes> receive() override { return pipes_->to_client.pop(); }
  Task<void> send(ByteView data) override {
    pipes_->to_server.push(Bytes(data.begin(), data.end()));
    co_return Status{};
  }

 private:
  std::shared_ptr<Pipes> pipes_;
};

using Extensions = std::vector<std::pair<std::string_view, std::string_view>>;

// A request as the server sees it.
struct Request {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  Bytes payload;  // from the type byte on

  // The fields after the id: strings and integers in the order the test reads them.
  std::size_t at = 5;
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | payload.at(at++);
    return v;
  }
  std::uint64_t u64() {
    const std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string str() {
    const auto n = u32();
    std::string s(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return s;
  }
  bool is(PacketType t) const { return type == static_cast<std::uint8_t>(t); }
};

class FakeServer {
 public:
  explicit FakeServer(std::shared_ptr<Pipes> pipes) : pipes_(std::move(pipes)) {}

  // The next whole request; fails the test when the client closed the stream instead.
  asio::awaitable<Request> request() {
    for (;;) {
      if (auto r = poll()) co_return std::move(*r);
      auto bytes = co_await pipes_->to_server.pop();
      EXPECT_TRUE(bytes && !bytes->empty()) << "the client stopped sending";
      if (!bytes || bytes->empty()) co_return Request{};
      framer_.feed(*bytes);
    }
  }
  // A request the client has already sent, without waiting for one.
  std::optional<Request> poll() {
    while (auto bytes = pipes_->to_server.try_pop()) framer_.feed(*bytes);
    auto frame = framer_.next();
    if (!frame) return std::nullopt;
    Request r;
    r.type = frame->payload.at(0);
    if (r.type != static_cast<std::uint8_t>(PacketType::init)) r.id = *frame_request_id(*frame);
    r.payload = std::move(frame->payload);
    return r;
  }
  void send(Bytes packet) { pipes_->to_client.push(std::move(packet)); }
  void close() { pipes_->to_client.close(); }

  // Answers INIT with VERSION 3 and `extensions`.
  asio::awaitable<void> greet(const Extensions& extensions = {}) {
    auto init = co_await request();
    EXPECT_TRUE(init.is(PacketType::init));
    send(wire::version(3, extensions));
  }

 private:
  std::shared_ptr<Pipes> pipes_;
  Framer framer_;
};

// A client and the server it talks to, on one strand of a single-threaded loop.
struct Bench {
  asio::io_context io;
  Strand strand{asio::make_strand(asio::any_io_executor(io.get_executor()))};
  std::shared_ptr<Pipes> pipes = std::make_shared<Pipes>(strand);
  FakeServer server{pipes};

  std::unique_ptr<Transport> transport() { return std::make_unique<MemoryTransport>(pipes); }

  // Runs `body` on the strand (and whatever it spawns) until it has finished.
  void run(asio::awaitable<void> body, std::chrono::seconds limit = 20s) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(strand, std::move(body), [&](std::exception_ptr e) {
      failure = e;
      done = true;
      io.stop();
    });
    io.run_for(limit);
    ASSERT_TRUE(done) << "the test did not finish within " << limit.count() << " s";
    if (failure) std::rethrow_exception(failure);
  }

  // Spawns a server script next to the test body.
  void serve(asio::awaitable<void> script) { asio::co_spawn(strand, std::move(script), asio::detached); }
};

}  // namespace vorpex::sftp::test
