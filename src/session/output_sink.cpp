// Framing, ordering and sending of a session's output.
#include "session/output_sink.hpp"

#include <deque>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/spawn.hpp"
#include "core/strand.hpp"
#include "core/wakeup.hpp"

namespace vorpex::session {

namespace asio = boost::asio;

// Keys are inserted in the order shown, so {state "reconnecting", attempt 2, delay_ms 4000}
// serializes as {"state":"reconnecting","attempt":2,"delayMs":4000}.
std::string notice_json(const SessionNotice& notice) {
  json::object o;
  o["state"] = notice.state;
  if (notice.attempt) o["attempt"] = *notice.attempt;
  if (notice.delay_ms) o["delayMs"] = *notice.delay_ms;
  if (notice.message) o["message"] = *notice.message;
  return json::serialize(o);
}

// Everything below is touched only on `strand`.
struct OutputSink::State {
  // One queued frame; the submitter sleeps on delivered until done is set by the sender or by
  // stop.
  struct Pending {
    Pending(const Strand& strand, Bytes f, bool d) : frame(std::move(f)), is_data(d), delivered(strand) {}
    Bytes frame;
    bool is_data;
    bool done = false;
    Wakeup delivered;
  };

  State(std::shared_ptr<OutputChannel> c, asio::any_io_executor ex) : channel(std::move(c)), strand(asio::make_strand(ex)) {}

  std::shared_ptr<OutputChannel> channel;
  Strand strand;
  std::deque<std::shared_ptr<Pending>> queue;
  // At most one sender coroutine runs: submit sets this when spawning one, sender clears it once
  // the queue is empty.
  bool sending = false;
  bool stopped = false;

  static asio::awaitable<void> submit(std::shared_ptr<State> self, std::shared_ptr<Pending> pending);
  static asio::awaitable<void> sender(std::shared_ptr<State> self);
};

asio::awaitable<void> OutputSink::State::submit(std::shared_ptr<State> self, std::shared_ptr<Pending> pending) {
  // After stop no frame is queued, so the caller's send completes at once.
  if (self->stopped) co_return;
  self->queue.push_back(pending);
  if (!self->sending) {
    self->sending = true;
    spawn_logged(self->strand, sender(self), "output sender");
  }
  while (!pending->done) co_await pending->delivered.wait();
}

asio::awaitable<void> OutputSink::State::sender(std::shared_ptr<State> self) {
  while (!self->queue.empty()) {
    auto pending = self->queue.front();
    // The pending stays at the front of the queue while this awaits the page, so stop can still
    // find it and release its waiter.
    const bool delivered = co_await self->channel->send(std::move(pending->frame), pending->is_data);
    if (!delivered) log::warn("vorpex::session", "向前端推送终端数据失败: {}", "the page closed the channel");
    // stop may have cleared the queue during the send; popping only when the front is still this
    // frame keeps the pop from acting on an emptied queue.
    if (!self->queue.empty() && self->queue.front() == pending) self->queue.pop_front();
    pending->done = true;
    pending->delivered.notify();
  }
  // Runs on the strand, so a submit arriving later sees false and spawns a fresh sender.
  self->sending = false;
}

OutputSink::OutputSink(std::shared_ptr<OutputChannel> channel, asio::any_io_executor ex)
    : counters_(std::make_shared<ByteCounters>()), state_(std::make_shared<State>(std::move(channel), std::move(ex))) {}

void OutputSink::stop() {
  // Posted so it is serialized with submit and sender on the strand; stop returns before the
  // release actually happens.
  asio::post(state_->strand, [state = state_] {
    state->stopped = true;
    for (auto& pending : state->queue) {
      pending->done = true;
      pending->delivered.notify();
    }
    state->queue.clear();
  });
}

asio::awaitable<void> OutputSink::send(Bytes frame, bool is_data) {
  auto pending = std::make_shared<State::Pending>(state_->strand, std::move(frame), is_data);
  // Submit runs on the strand, the only place State is touched; this completes when the frame was
  // delivered or stop released it.
  co_await asio::co_spawn(state_->strand, State::submit(state_, std::move(pending)), asio::use_awaitable);
}

std::shared_ptr<Recording> OutputSink::set_recording(std::shared_ptr<Recording> recording) {
  std::lock_guard lock(recording_mutex_);
  return std::exchange(recording_, std::move(recording));
}

std::shared_ptr<Recording> OutputSink::recording() const {
  std::lock_guard lock(recording_mutex_);
  return recording_;
}

asio::awaitable<void> OutputSink::send_data(Bytes frame) {
  // The first byte is the frame type, so only the payload is counted; the frame must hold at least
  // that byte.
  counters_->received.fetch_add(frame.size() - 1, std::memory_order_relaxed);
  // The recording is read under the mutex, then written to outside it, and receives the payload
  // without its type byte.
  if (auto recording = this->recording()) recording->output(ByteView(frame).subspan(1));
  co_await send(std::move(frame), true);
}

asio::awaitable<void> OutputSink::send_text(std::string text) {
  Bytes frame;
  frame.reserve(text.size() + 1);
  frame.push_back(static_cast<std::uint8_t>(FrameType::data));
  frame.insert(frame.end(), text.begin(), text.end());
  co_await send_data(std::move(frame));
}

asio::awaitable<void> OutputSink::send_notice(SessionNotice notice) {
  const std::string text = notice_json(notice);
  Bytes frame;
  frame.reserve(text.size() + 1);
  frame.push_back(static_cast<std::uint8_t>(FrameType::notice));
  frame.insert(frame.end(), text.begin(), text.end());
  // Sent as non-data, so a notice does not wait for the page's acknowledgement window and is
  // neither counted nor recorded.
  co_await send(std::move(frame), false);
}

asio::awaitable<void> OutputSink::send_end() {
  // The end frame is the bare type byte with no payload.
  Bytes frame(1, static_cast<std::uint8_t>(FrameType::end));
  co_await send(std::move(frame), false);
}

}  // namespace vorpex::session
