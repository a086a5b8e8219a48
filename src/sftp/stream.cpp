// Read-ahead and write-behind over an open handle, on the client's strand.
#include "sftp/stream.hpp"

#include <boost/asio/dispatch.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "sftp/client_core.hpp"

namespace vorpex::sftp {
namespace detail {

// One outstanding READ or WRITE: its pending reply and the byte range it covers. The range lets a
// short read be asked for again and lets `in_flight` drop by `length` once the request is settled.
struct InFlight {
  std::shared_ptr<Pending> pending;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// Everything below runs on the client's strand.
struct ReaderState {
  // Without a size, `known_end` is 0, so every offset counts as past the known end and reading
  // ramps up from `kChunkBytes`. `delivered` starts at `start` so the ramp counts from the first
  // byte asked for.
  ReaderState(std::shared_ptr<Client> c, std::string h, std::optional<std::uint64_t> size, std::uint64_t start)
      : client(std::move(c)),
        core(client->core()),
        handle(std::move(h)),
        known_end(size.value_or(0)),
        next_offset(start),
        delivered(start) {}

  void issue(std::uint64_t offset, std::uint32_t length, bool at_front) {
    const auto id = core->next_id();
    InFlight request{core->submit(id, encode_read(id, handle, offset, length), Lane::bulk), offset, length};
    // A remainder issued at the front is answered before every later read, so bytes still come out
    // in file order.
    if (at_front) queue.push_front(std::move(request));
    else queue.push_back(std::move(request));
    in_flight += length;
  }

  // Keeps the window full up to the known size; past it (a file that grew, or no size
  // given) the window doubles with every full reply, as a server's round trip allows.
  void fill() {
    const std::uint32_t step = core->read_length();
    // With a step of 32768 bytes, for example, at most 32 reads fit under kStreamBytesInFlight
    // (1048576) at once.
    while (!ended && in_flight + step <= kStreamBytesInFlight) {
      std::uint32_t length = step;
      if (next_offset < known_end) {
        // The last request before the known end is clipped to it. With known_end 100000,
        // next_offset 65536 and step 65536, it asks for 34464 bytes, and the next pass starts at
        // the known end.
        length = static_cast<std::uint32_t>(std::min<std::uint64_t>(step, known_end - next_offset));
      } else if (next_offset >= delivered + ramp) {
        break;
      }
      issue(next_offset, length, false);
      next_offset += length;
    }
  }

  void abandon_all() {
    // Each queued request is abandoned so its reply is never waited on. `in_flight` is reset to
    // match the empty queue.
    for (auto& r : queue) core->abandon(*r.pending);
    queue.clear();
    in_flight = 0;
  }

  Result<Bytes> stop(AppError error) {
    ended = true;
    abandon_all();
    // Keeping the error makes every later `next` fail with it at once.
    failure = error;
    return tl::unexpected(std::move(error));
  }

  static asio::awaitable<Result<Bytes>> next(std::shared_ptr<ReaderState> self) {
    if (self->failure) co_return tl::unexpected(*self->failure);
    self->fill();
    // Once `ended` is set, `fill` issues nothing, so an empty queue here yields the empty
    // end-of-file result.
    if (self->queue.empty()) co_return Bytes{};
    // The front is copied because the destructor's `abandon_all` may clear the queue while this
    // call waits.
    const InFlight front = self->queue.front();
    auto reply = co_await self->core->wait(front.pending);
    // The stream was dropped while this read waited.
    if (self->queue.empty() || self->queue.front().pending != front.pending) co_return errors::cancelled();
    // The request is popped before its reply is checked, so `in_flight` stays the sum of the
    // queue's lengths on every path.
    self->queue.pop_front();
    self->in_flight -= front.length;
    if (!reply) co_return self->stop(reply.error());
    auto data = expect_data(*reply);
    if (!data) co_return self->stop(data.error());
    // A reply with no data payload counts as end of file. The rest of the read-ahead is dropped,
    // and later calls return empty.
    if (!*data) {
      self->ended = true;
      self->abandon_all();
      co_return Bytes{};
    }
    const auto n = (*data)->size();
    // Zero bytes, or more bytes than were asked for, cannot be placed in the file, so either one
    // ends the stream with an error.
    if (n == 0 || n > front.length) {
      co_return self->stop(AppError{AppError::Kind::transfer,
                                    fmt::format("服务器对 {} 字节的读取请求返回了 {} 字节", front.length, n)});
    }
    // A READ of 65536 bytes at offset 0 that returns 40000 bytes asks again for 25536 bytes at
    // offset 40000, ahead of the queue.
    if (n < front.length) {
      // A short read is no end of file: ask for the rest before anything later.
      self->issue(front.offset + n, static_cast<std::uint32_t>(front.length - n), true);
    } else if (front.offset >= self->known_end) {
      // Only full replies past the known end widen the window. For example, ramp goes kChunkBytes,
      // then twice that, and so on, up to kStreamBytesInFlight.
      self->ramp = std::min(self->ramp * 2, kStreamBytesInFlight);
    }
    // `fill` measures its ramp limit from this offset.
    self->delivered = front.offset + n;
    co_return Bytes((*data)->begin(), (*data)->end());
  }

  // Keeps the client alive as long as the state lives, including after the stream is dropped and
  // its dispatched cleanup is still pending.
  std::shared_ptr<Client> client;
  std::shared_ptr<Core> core;
  std::string handle;
  std::uint64_t known_end;
  std::uint64_t next_offset = 0;
  std::uint64_t delivered = 0;
  std::uint64_t ramp = kChunkBytes;
  std::size_t in_flight = 0;
  bool ended = false;
  std::optional<AppError> failure;
  std::deque<InFlight> queue;
};

struct WriterState {
  WriterState(std::shared_ptr<Client> c, std::string h, FileWriter::Progress p, std::uint64_t start)
      : client(std::move(c)), core(client->core()), handle(std::move(h)), progress(std::move(p)), offset(start) {}

  void abandon_all() {
    for (auto& r : queue) core->abandon(*r.pending);
    queue.clear();
    in_flight = 0;
  }

  // Takes the front's confirmation: counts it, or keeps its error and drops the rest.
  void settle(Result<Reply> reply) {
    // The front is popped and its length taken off before the result is checked, so a failure
    // leaves no stale count behind.
    const InFlight front = queue.front();
    queue.pop_front();
    in_flight -= front.length;
    // A transport error and a non-OK status from the server both end up in `failure`.
    Status ok = reply ? expect_ok(*reply) : Status(tl::unexpected(reply.error()));
    if (!ok) {
      failure = ok.error();
      abandon_all();
      return;
    }
    // Progress is reported only for confirmed WRITEs, never for abandoned ones.
    if (progress) progress(front.length);
  }

  // Confirmations that have already arrived, in order.
  void harvest() {
    // Drains only replies that have already arrived, in queue order. It stops at the first one
    // still pending, even if later ones are done.
    while (!failure && !queue.empty() && queue.front().pending->outcome) {
      settle(std::move(*queue.front().pending->outcome));
    }
  }

  asio::awaitable<void> settle_front() {
    const auto front = queue.front().pending;
    auto reply = co_await core->wait(front);
    // The stream was dropped while this write waited.
    if (queue.empty() || queue.front().pending != front) {
      // Setting a cancelled failure stops the waiting loops in `write` and `finish`.
      failure = AppError{AppError::Kind::cancelled, {}};
      co_return;
    }
    settle(std::move(reply));
  }

  static asio::awaitable<Status> write(std::shared_ptr<WriterState> self, ByteView chunk) {
    self->harvest();
    if (self->failure) co_return tl::unexpected(*self->failure);
    const std::size_t step = self->core->write_length();
    // A 65536-byte chunk with a write length of 32768 becomes two WRITEs, at `offset` and at
    // `offset + 32768`.
    for (std::size_t at = 0; at < chunk.size(); at += step) {
      const auto piece = chunk.subspan(at, std::min(step, chunk.size() - at));
      const auto id = self->core->next_id();
      auto p = self->core->submit(id, encode_write(id, self->handle, self->offset, piece), Lane::bulk);
      self->queue.push_back({std::move(p), self->offset, static_cast<std::uint32_t>(piece.size())});
      self->offset += piece.size();
      self->in_flight += piece.size();
    }
    while (!self->failure && self->in_flight > kStreamBytesInFlight) co_await self->settle_front();
    // Confirmations for later requests that arrived during the waits are counted here too.
    self->harvest();
    if (self->failure) co_return tl::unexpected(*self->failure);
    co_return Status{};
  }

  static asio::awaitable<Status> finish(std::shared_ptr<WriterState> self) {
    while (!self->failure && !self->queue.empty()) co_await self->settle_front();
    if (self->failure) co_return tl::unexpected(*self->failure);
    co_return Status{};
  }

  std::shared_ptr<Client> client;
  std::shared_ptr<Core> core;
  std::string handle;
  FileWriter::Progress progress;
  std::uint64_t offset = 0;
  std::size_t in_flight = 0;
  std::optional<AppError> failure;
  std::deque<InFlight> queue;
};

}  // namespace detail

FileReader::FileReader(std::shared_ptr<Client> client, std::string handle, std::optional<std::uint64_t> size,
                       std::uint64_t start)
    : state_(std::make_shared<detail::ReaderState>(std::move(client), std::move(handle), size, start)) {}

FileReader::~FileReader() {
  // The strand is copied out first because `state_` is moved into the handler. Running
  // `abandon_all` on the strand keeps it from racing a pending `next`.
  const auto strand = state_->core->strand;
  boost::asio::dispatch(strand, [state = std::move(state_)] { state->abandon_all(); });
}

Task<Bytes> FileReader::next() {
  // Runs the reader's coroutine on the core's strand, where all ReaderState access happens. The
  // shared_ptr keeps the state alive while it runs.
  co_return co_await on_strand(state_->core->strand, detail::ReaderState::next(state_));
}

FileWriter::FileWriter(std::shared_ptr<Client> client, std::string handle, Progress on_acknowledged,
                       std::uint64_t start)
    : state_(std::make_shared<detail::WriterState>(std::move(client), std::move(handle), std::move(on_acknowledged),
                                                   start)) {}

FileWriter::~FileWriter() {
  const auto strand = state_->core->strand;
  // The same cleanup as the reader: the handler owns the state until `abandon_all` has run on the
  // strand.
  boost::asio::dispatch(strand, [state = std::move(state_)] { state->abandon_all(); });
}

Task<void> FileWriter::write(ByteView chunk) {
  co_return co_await on_strand(state_->core->strand, detail::WriterState::write(state_, chunk));
}

Task<void> FileWriter::finish() {
  co_return co_await on_strand(state_->core->strand, detail::WriterState::finish(state_));
}

}  // namespace vorpex::sftp
