// A recording of one session's terminal output: an asciicast file written while the
// session runs. The terminal path only stamps and copies the bytes into a queue; encoding
// and writing happen on a strand of the blocking pool, so neither a slow disk nor the JSON
// encoding holds a terminal back.
//
// The file never grows past its cap: the line that would cross it is not written, the
// recording stops and `on_end` says so (from the writer strand). Every line is whole, so the file stays valid
// whenever the recording stops. Ownership: held by the session's output sink and entry;
// queued writes keep it alive until the file is closed. Threading: every member may be
// called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/strand.hpp"
#include "session/asciicast.hpp"

namespace vorpex::session {

// Why a recording ended by itself.
enum class RecordingEnd { limit, failed };

class Recording : public std::enable_shared_from_this<Recording> {
 public:
  struct Setup {
    std::filesystem::path file;  // created new, private
    asciicast::Header header;
    std::uint64_t max_bytes;     // the whole file, header included
    boost::asio::any_io_executor writer;  // the blocking pool
    std::function<void(RecordingEnd)> on_end;  // at most once; never for stop()
  };

  // Blocking: creates the file and writes the header. Fails with the transfer error
  // "无法创建录制文件: {}".
  static Result<std::shared_ptr<Recording>> create(Setup setup);

  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Terminal output as the page receives it (UTF-8, possibly cut mid-character).
  void output(ByteView bytes);
  void resize(std::uint32_t columns, std::uint32_t rows);
  // Writes what is held back and closes the file once queued lines are written. Idempotent.
  void stop();

  // Completes once every line queued so far is in the file (after stop(): the whole file).
  boost::asio::awaitable<void> written();

  bool active() const;
  // The file's name inside the recordings folder.
  const std::string& name() const { return name_; }

  struct Key {};  // create() only
  Recording(Key, Setup setup, std::ofstream file, std::uint64_t header_bytes);

 private:
  // Terminal output or a size change, stamped when it happened.
  struct Event {
    double time;
    std::string bytes;  // output; empty for a size change
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
  };

  double elapsed() const;
  void queue(Event event);
  void schedule();
  void write_pending();
  // On the writer strand: the file's lines for `events`, up to the cap.
  std::string encode(std::vector<Event>& events, bool last);
  bool write(const std::string& lines);
  void end(RecordingEnd why);

  const std::string name_;
  const std::uint64_t max_bytes_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const Strand writer_;
  std::function<void(RecordingEnd)> on_end_;

  // Guards the queue and the flags; the terminal path holds it for a copy only.
  mutable std::mutex mutex_;
  std::vector<Event> pending_;
  std::uint64_t queued_bytes_ = 0;  // output waiting in pending_
  bool writing_ = false;
  bool stopped_ = false;  // takes nothing more
  bool closed_ = false;   // the file is closed

  // Only the writer strand touches these.
  asciicast::Utf8Stream text_;
  std::uint64_t written_;  // bytes in the file
  bool ended_ = false;     // the cap or a failed write ended it
  std::ofstream file_;
};

}  // namespace vorpex::session
