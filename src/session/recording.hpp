// A recording of one session's terminal output: an asciicast file written while the
// session runs. The terminal path only encodes a line and appends it to a buffer; the file
// is written on a strand of the blocking pool, so a slow disk never holds a terminal back.
//
// The file never grows past its cap: the line that would cross it is not written, the
// recording stops and `on_end` says so. Every line is whole, so the file stays valid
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
  double elapsed() const;
  // Under mutex_: queues `line`, or ends the recording when it would cross the cap.
  bool append(std::string line);
  void schedule();
  void write_pending();
  void end(RecordingEnd why);

  const std::string name_;
  const std::uint64_t max_bytes_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const Strand writer_;
  std::function<void(RecordingEnd)> on_end_;

  // Guards everything below except file_, which only the writer strand touches.
  mutable std::mutex mutex_;
  asciicast::Utf8Stream text_;
  std::string pending_;
  std::uint64_t accepted_;  // bytes of every line queued so far
  double last_time_ = 0;
  bool writing_ = false;
  bool stopped_ = false;
  bool closed_ = false;

  std::ofstream file_;
};

}  // namespace vorpex::session
