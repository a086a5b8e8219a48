// Encoding on the caller's thread, writing on the writer strand.
#include "session/recording.hpp"

#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/os_text.hpp"
#include "platform/private_files.hpp"

namespace vorpex::session {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kLog = "vorpex::session";

asio::awaitable<void> nothing() { co_return; }
}  // namespace

Result<std::shared_ptr<Recording>> Recording::create(Setup setup) {
  const auto fail = [](const std::string& reason) {
    return errors::transfer(fmt::format("无法创建录制文件: {}", reason));
  };
  // A new name in a folder only we can enter: nobody can have planted a link under it.
  if (auto ec = platform::create_private_directories(setup.file.parent_path())) return fail(ec.message());
  if (auto ec = platform::touch_private_file(setup.file)) return fail(ec.message());
  const std::string header = asciicast::header_line(setup.header);
  errno = 0;
  std::ofstream file(setup.file, std::ios::binary | std::ios::app);
  if (file) file.write(header.data(), static_cast<std::streamsize>(header.size())).flush();
  if (!file) return fail(text::errno_text(errno));
  return std::make_shared<Recording>(Key{}, std::move(setup), std::move(file), header.size());
}

Recording::Recording(Key, Setup setup, std::ofstream file, std::uint64_t header_bytes)
    : name_(text::path_utf8(setup.file.filename())),
      max_bytes_(setup.max_bytes),
      writer_(asio::make_strand(setup.writer)),
      on_end_(std::move(setup.on_end)),
      written_(header_bytes),
      file_(std::move(file)) {}

double Recording::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// The writer strand runs write_pending until nothing is queued before it takes the next
// handler, so a handler queued now runs once what is queued now is written.
asio::awaitable<void> Recording::written() { co_await asio::co_spawn(writer_, nothing(), asio::use_awaitable); }

bool Recording::active() const {
  std::lock_guard lock(mutex_);
  return !stopped_;
}

void Recording::output(ByteView bytes) {
  if (bytes.empty()) return;
  queue(Event{elapsed(), std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())});
}

void Recording::resize(std::uint32_t columns, std::uint32_t rows) { queue(Event{elapsed(), {}, columns, rows}); }

void Recording::queue(Event event) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Output queued beyond the cap can never be written (a line is never shorter than its
    // text), so a writer that falls behind holds at most the cap in memory.
    if (queued_bytes_ + event.bytes.size() > max_bytes_) return;
    queued_bytes_ += event.bytes.size();
    pending_.push_back(std::move(event));
  }
  schedule();
}

void Recording::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  schedule();
}

void Recording::schedule() {
  {
    std::lock_guard lock(mutex_);
    if (writing_ || closed_) return;
    writing_ = true;
  }
  asio::post(writer_, [self = shared_from_this()] { self->write_pending(); });
}

std::string Recording::encode(std::vector<Event>& events, bool last) {
  std::string lines;
  const auto add = [&](std::string line) {
    if (ended_ || written_ + lines.size() + line.size() > max_bytes_) {
      ended_ = true;
      return;
    }
    lines += line;
  };
  double time = 0;
  for (auto& event : events) {
    time = event.time;
    if (event.bytes.empty()) {
      add(asciicast::resize_line(time, event.columns, event.rows));
    } else if (std::string text = text_.feed(as_bytes(event.bytes)); !text.empty()) {
      add(asciicast::output_line(time, text));
    }
  }
  // A character cut off by the stop is written as U+FFFD rather than lost silently.
  if (last) {
    if (std::string rest = text_.finish(); !rest.empty()) add(asciicast::output_line(time, rest));
  }
  return lines;
}

bool Recording::write(const std::string& lines) {
  if (lines.empty()) return true;
  errno = 0;
  file_.write(lines.data(), static_cast<std::streamsize>(lines.size())).flush();
  if (file_) {
    written_ += lines.size();
    return true;
  }
  log::warn(kLog, "写入录制 {} 失败: {}", name_, text::errno_text(errno));
  return false;
}

// On the writer strand: encodes and writes what accumulated meanwhile, in one go, until
// nothing is left; closes the file once the recording has stopped.
void Recording::write_pending() {
  for (;;) {
    std::vector<Event> events;
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      events.swap(pending_);
      queued_bytes_ = 0;
      last = stopped_ || ended_;
      if (events.empty() && !last) {
        writing_ = false;
        return;
      }
    }
    const bool was_ended = ended_;
    const bool ok = write(encode(events, last));
    if (!ok) ended_ = true;
    if (!was_ended && ended_) end(ok ? RecordingEnd::limit : RecordingEnd::failed);
    if (last || ended_) break;
  }
  file_.close();
  std::lock_guard lock(mutex_);
  stopped_ = true;
  pending_.clear();
  writing_ = false;
  closed_ = true;
}

void Recording::end(RecordingEnd why) {
  log::info(kLog, "录制 {} 已停止：{}", name_, why == RecordingEnd::limit ? "达到大小上限" : "写入失败");
  {
    std::lock_guard lock(mutex_);
    // A stop asked for first is no end to report.
    if (stopped_) return;
    stopped_ = true;
  }
  if (on_end_) on_end_(why);
}

}  // namespace vorpex::session
