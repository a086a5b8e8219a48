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
      accepted_(header_bytes),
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
  bool reached = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    std::string text = text_.feed(bytes);
    if (text.empty()) return;
    reached = !append(asciicast::output_line(elapsed(), text));
  }
  if (reached) end(RecordingEnd::limit);
  else schedule();
}

void Recording::resize(std::uint32_t columns, std::uint32_t rows) {
  bool reached = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    reached = !append(asciicast::resize_line(elapsed(), columns, rows));
  }
  if (reached) end(RecordingEnd::limit);
  else schedule();
}

bool Recording::append(std::string line) {
  if (accepted_ + line.size() > max_bytes_) {
    stopped_ = true;
    return false;
  }
  accepted_ += line.size();
  pending_ += line;
  return true;
}

void Recording::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // A character cut off by the stop is written as U+FFFD rather than lost silently.
    if (std::string rest = text_.finish(); !rest.empty()) append(asciicast::output_line(elapsed(), rest));
    stopped_ = true;
  }
  schedule();
}

void Recording::end(RecordingEnd why) {
  log::info(kLog, "录制 {} 已停止：{}", name_, why == RecordingEnd::limit ? "达到大小上限" : "写入失败");
  schedule();
  if (on_end_) on_end_(why);
}

void Recording::schedule() {
  {
    std::lock_guard lock(mutex_);
    if (writing_ || closed_) return;
    writing_ = true;
  }
  asio::post(writer_, [self = shared_from_this()] { self->write_pending(); });
}

// On the writer strand: writes what accumulated meanwhile, in one go, until nothing is left.
void Recording::write_pending() {
  for (;;) {
    std::string batch;
    bool finished = false;
    {
      std::lock_guard lock(mutex_);
      batch.swap(pending_);
      finished = stopped_;
      if (batch.empty()) {
        writing_ = false;
        closed_ = finished;
        break;
      }
    }
    errno = 0;
    file_.write(batch.data(), static_cast<std::streamsize>(batch.size())).flush();
    if (!file_) {
      log::warn(kLog, "写入录制 {} 失败: {}", name_, text::errno_text(errno));
      bool first = false;
      {
        std::lock_guard lock(mutex_);
        first = !stopped_;
        stopped_ = true;
        pending_.clear();
        writing_ = false;
        closed_ = true;
      }
      if (first && on_end_) on_end_(RecordingEnd::failed);
      break;
    }
  }
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    closed = closed_;
  }
  if (closed && file_.is_open()) file_.close();
}

}  // namespace vorpex::session
