// What a session sends to its page: terminal data, state notices and the end frame, each
// one frame on the session's channel (first byte the frame type). One sink serves a session
// across reconnections, so its counters cover the whole session.
//
// Frames leave one at a time, in the order they were sent, through a sender of the sink's
// own: a sender waits for the page (its window) while the producers wait only for the
// sink, so stop() releases them at once even when the page no longer reads. Threading:
// every member may be called from any thread or executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "session/output_channel.hpp"
#include "session/recording.hpp"

namespace vorpex::session {

enum class FrameType : std::uint8_t {
  data = 0,    // terminal output, UTF-8
  end = 1,     // the session is over; nothing follows
  notice = 2,  // the UTF-8 JSON of a SessionNotice
};

// A state notice. `state` is "reconnecting", "reconnected", "disconnected" or "closed";
// the other keys are left out of the JSON when empty.
struct SessionNotice {
  std::string state;
  std::optional<std::uint64_t> attempt;
  std::optional<std::uint64_t> delay_ms;
  std::optional<std::string> message;
};

// {"state":…,"attempt":…,"delayMs":…,"message":…} in that key order.
std::string notice_json(const SessionNotice& notice);

// The session's traffic totals, shared by its sink (output) and its terminals (input).
struct ByteCounters {
  std::atomic<std::uint64_t> received{0};  // data-frame payload sent to the page
  std::atomic<std::uint64_t> sent{0};      // input written to the shell, after conversion
};

class OutputSink {
 public:
  // `ex` runs the sink's sender.
  OutputSink(std::shared_ptr<OutputChannel> channel, boost::asio::any_io_executor ex);

  // Sends `frame`, whose first byte is already FrameType::data, counting its payload, and
  // completes once the page took it (waiting while the page is behind). A frame the page can
  // no longer take is logged and dropped.
  boost::asio::awaitable<void> send_data(Bytes frame);
  boost::asio::awaitable<void> send_text(std::string text);
  boost::asio::awaitable<void> send_notice(SessionNotice notice);
  boost::asio::awaitable<void> send_end();

  // Ends the sink with its session: waiting sends complete at once and later ones send
  // nothing. Idempotent.
  void stop();

  const std::shared_ptr<ByteCounters>& counters() const { return counters_; }

  // Terminal output sent from now on is also written to `recording`; null stops that. The
  // previous recording is returned, not stopped.
  std::shared_ptr<Recording> set_recording(std::shared_ptr<Recording> recording);
  std::shared_ptr<Recording> recording() const;

  struct State;

 private:
  boost::asio::awaitable<void> send(Bytes frame, bool is_data);

  std::shared_ptr<ByteCounters> counters_;
  std::shared_ptr<State> state_;
  mutable std::mutex recording_mutex_;  // a leaf: guards recording_ only
  std::shared_ptr<Recording> recording_;
};

}  // namespace vorpex::session
