// The terminal's channel, its read loop, output batcher and ordered input writer.
#include "session/terminal.hpp"

#include <chrono>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/spawn.hpp"
#include "core/strand.hpp"
#include "core/strings.hpp"
#include "core/wakeup.hpp"

namespace vorpex::session {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLog = "vorpex::session";
constexpr std::string_view kDefaultTerm = "xterm-256color";
constexpr std::string_view kTerminalClosed = "终端已关闭";

// Output is framed after 4 ms without new output, at most 24 ms after the first byte of a
// frame, or once a frame grows past 128 KiB: short echoes feel immediate, floods travel in
// few large frames.
constexpr auto kIdleDelay = std::chrono::milliseconds(4);
constexpr auto kMaxDelay = std::chrono::milliseconds(24);
// Checked against payload bytes after the one-byte frame tag: a frame is flushed once its payload
// exceeds 131071 bytes, i.e. reaches 128 KiB.
constexpr std::size_t kMaxPending = 131'071;

// What the read loop may get ahead of the batcher: about two frames. Beyond it the loop
// stops reading, the SSH channel's buffer fills and the server's window closes, so a page
// that stops acknowledging holds the remote program back instead of growing memory.
constexpr std::size_t kQueueBytes = 256 * 1024;

// OpenSSH sends a PTY shell's end of file as soon as the terminal's output runs dry and its
// exit status only once it has reaped the shell, a moment later. The status is waited for
// this long after end of file; a shell whose output ended long before it exited gets -1.
constexpr auto kStatusGrace = std::chrono::milliseconds(500);

// Applies a connection error's detail to one of our templates; cancellation stays itself.
tl::unexpected<AppError> as_connection_error(const AppError& error, fmt::format_string<const std::string&> text) {
  // Cancellation passes through unchanged so callers can still tell it apart; any other error
  // keeps only its detail, set into `text`.
  if (error.kind == AppError::Kind::cancelled) return tl::unexpected(error);
  return errors::connection(fmt::format(text, error.detail));
}

}  // namespace

// Both fields are trimmed: a blank term falls back to the default, and a whitespace-only startup
// command means none.
TerminalOptions terminal_options(const store::Host& host) {
  TerminalOptions options;
  const auto term = text::trim(host.term);
  options.term = std::string(term.empty() ? kDefaultTerm : term);
  options.startup_command = std::string(text::trim(host.startup_command));
  options.encoding = terminal_encoding(host.encoding);
  return options;
}

namespace detail {

// The read loop's events for the batcher, in channel order; the exit or failure event is the last
// one pushed, and none is pushed after a stop.
struct OutputData {
  std::string text;  // UTF-8 (or raw bytes the code page could not decode)
};
struct OutputExit {
  int status;
};
struct OutputFailure {
  std::string reason;
};
using TerminalEvent = std::variant<OutputData, OutputExit, OutputFailure>;

struct WindowSize {
  std::uint32_t columns;
  std::uint32_t rows;
};

// One write or resize waiting for its turn; completed exactly once.
struct InputRequest {
  InputRequest(const Strand& strand, std::variant<Bytes, WindowSize> w) : what(std::move(w)), done(strand) {}
  std::variant<Bytes, WindowSize> what;
  std::optional<Status> result;
  Wakeup done;

  // Later completions are ignored, so stop() and the writer may both reach a request and its
  // waiter is notified once.
  void complete(Status status) {
    if (result) return;
    result = std::move(status);
    done.notify();
  }
  // Picks the resize or the send message by what the request carries.
  void fail(std::string_view why) {
    if (std::holds_alternative<WindowSize>(what)) complete(errors::connection(fmt::format("调整终端尺寸失败: {}", why)));
    else complete(errors::connection(fmt::format("发送终端数据失败: {}", why)));
  }
};

// Everything below is touched only on `strand`.
struct TerminalCore {
  // strand is declared first, so it is initialised before the wakeups and timers built from it
  // below; it is the connection's strand, shared with the channel.
  TerminalCore(std::shared_ptr<ssh::Connection> c, ssh::Channel ch, TerminalEncoding e, std::shared_ptr<OutputSink> s,
               bool h)
      : strand(c->strand()),
        connection(std::move(c)),
        channel(std::move(ch)),
        encoding(e),
        sink(std::move(s)),
        held(h),
        released(strand),
        room(strand),
        batch_timer(strand),
        status_grace(strand),
        input_ready(strand),
        output_started(strand),
        outcome_ready(strand) {}

  Strand strand;
  std::shared_ptr<ssh::Connection> connection;
  ssh::Channel channel;
  TerminalEncoding encoding;
  std::shared_ptr<OutputSink> sink;
  bool held;  // the batcher sends nothing until released
  Wakeup released;

  // Read loop → batcher.
  std::deque<TerminalEvent> events;
  // Sum of the OutputData text sizes in `events`; the read loop's back-pressure measure.
  std::size_t queued_bytes = 0;
  Wakeup room;                    // the batcher took events
  asio::steady_timer batch_timer;  // the batcher's wait: cancelled by new events
  asio::steady_timer status_grace;  // closes the channel when no status follows end of file

  // Input, in submission order.
  std::deque<std::shared_ptr<InputRequest>> inputs;
  // The request whose write or resize is in flight, kept so stop() can fail it too.
  std::shared_ptr<InputRequest> writing;
  Wakeup input_ready;

  bool got_output = false;
  Wakeup output_started;

  // Set once, by the batcher, after the last frame was sent.
  std::optional<TerminalOutcome> outcome;
  Wakeup outcome_ready;
  bool stopped = false;

  static void start(const std::shared_ptr<TerminalCore>& self);
  void stop();
  void push(TerminalEvent event);
  TerminalEvent pop();

  static asio::awaitable<void> read_loop(std::shared_ptr<TerminalCore> self);
  static void close_after_grace(const std::shared_ptr<TerminalCore>& self);
  static asio::awaitable<void> close_channel(std::shared_ptr<TerminalCore> self);
  static asio::awaitable<void> batch(std::shared_ptr<TerminalCore> self);
  static asio::awaitable<void> write_loop(std::shared_ptr<TerminalCore> self);
  static asio::awaitable<Status> submit(std::shared_ptr<TerminalCore> self, std::shared_ptr<InputRequest> request);
  static asio::awaitable<std::optional<TerminalOutcome>> wait_outcome(std::shared_ptr<TerminalCore> self);
  static asio::awaitable<void> wait_first_output(std::shared_ptr<TerminalCore> self);
};

// Each task holds the core through a shared pointer, so it lives until all three end; a core
// stopped before this posted start ran spawns none.
void TerminalCore::start(const std::shared_ptr<TerminalCore>& self) {
  if (self->stopped) return;
  spawn_logged(self->strand, read_loop(self), "terminal read loop");
  spawn_logged(self->strand, batch(self), "terminal output batcher");
  spawn_logged(self->strand, write_loop(self), "terminal input writer");
}

void TerminalCore::stop() {
  if (stopped) return;
  stopped = true;
  // Dropping the channel closes it: a read or write waiting on it ends with an error.
  ssh::Channel dropped = std::move(channel);
  // In-flight and queued requests are failed, so every waiter in submit wakes with an error.
  if (writing) writing->fail(kTerminalClosed);
  for (auto& request : inputs) request->fail(kTerminalClosed);
  inputs.clear();
  // Every wakeup and timer is triggered so each loop sees `stopped` and returns.
  input_ready.notify();
  room.notify();
  released.notify();
  batch_timer.cancel();
  status_grace.cancel();
  output_started.notify();
  outcome_ready.notify();
}

// Cancelling the timer wakes an idle batcher to take the event at once.
void TerminalCore::push(TerminalEvent event) {
  if (const auto* data = std::get_if<OutputData>(&event)) queued_bytes += data->text.size();
  events.push_back(std::move(event));
  batch_timer.cancel();
}

// Taking an event frees queue room, so a read loop blocked on back-pressure is woken.
TerminalEvent TerminalCore::pop() {
  TerminalEvent event = std::move(events.front());
  events.pop_front();
  if (const auto* data = std::get_if<OutputData>(&event)) queued_bytes -= data->text.size();
  room.notify();
  return event;
}

// The decoder keeps its state across chunks; a chunk that decodes to nothing queues nothing and
// does not count as output.
asio::awaitable<void> TerminalCore::read_loop(std::shared_ptr<TerminalCore> self) {
  OutputDecoder decoder(self->encoding);
  std::uint64_t total = 0;
  bool saw_eof = false;
  std::optional<TerminalEvent> end;
  while (!end) {
    auto message = co_await self->channel.next();
    if (self->stopped) co_return;
    if (!message) {
      // A read error after end of file counts as an exit with unknown status -1; before it, as a
      // link failure.
      end = saw_eof ? TerminalEvent(OutputExit{-1}) : TerminalEvent(OutputFailure{"链路中断"});
      break;
    }
    if (auto* data = std::get_if<ssh::Channel::Data>(&*message)) {
      std::string text = decoder.feed(data->bytes);
      if (text.empty()) continue;
      total += text.size();
      log::debug(kLog, "收到远端数据 {} 字节（累计 {}）", text.size(), total);
      // At 256 KiB queued the loop waits; below it one more chunk is let in whatever its size,
      // e.g. 250 KiB queued plus a 16 KiB chunk makes 266 KiB.
      while (self->queued_bytes >= kQueueBytes && !self->stopped) {
        co_await self->room.wait();
      }
      if (self->stopped) co_return;
      self->push(OutputData{std::move(text)});
      if (!self->got_output) {
        self->got_output = true;
        self->output_started.notify();
      }
    } else if (const auto* exit = std::get_if<ssh::Channel::ExitStatus>(&*message)) {
      // An exit status ends reading at once, without waiting for the channel's close.
      end = OutputExit{exit->code};
    } else if (std::holds_alternative<ssh::Channel::Eof>(*message)) {
      saw_eof = true;
      // End of file alone does not end the loop: the exit status is given kStatusGrace to arrive.
      close_after_grace(self);
    } else if (std::holds_alternative<ssh::Channel::Closed>(*message)) {
      end = saw_eof ? TerminalEvent(OutputExit{-1}) : TerminalEvent(OutputFailure{"通道被关闭"});
    }
  }
  // The end is known, so the pending close after end of file is called off.
  self->status_grace.cancel();
  if (const auto* exit = std::get_if<OutputExit>(&*end)) {
    log::info(kLog, "远端 shell 正常退出，状态码 {}，累计接收 {} 字节", exit->status, total);
  } else {
    log::warn(kLog, "终端通道异常结束：{}，累计接收 {} 字节", std::get<OutputFailure>(*end).reason, total);
  }
  // Pushed last, after all output; the batcher ends on it.
  self->push(std::move(*end));
}

void TerminalCore::close_after_grace(const std::shared_ptr<TerminalCore>& self) {
  self->status_grace.expires_after(kStatusGrace);
  self->status_grace.async_wait([self](boost::system::error_code ec) {
    // An error code means the read loop ended or stop() cancelled the timer first.
    if (ec || self->stopped) return;
    spawn_logged(self->strand, close_channel(self), "terminal close after end of file");
  });
}

asio::awaitable<void> TerminalCore::close_channel(std::shared_ptr<TerminalCore> self) {
  // The server's close answers this; the read loop then ends with -1.
  if (auto closed = co_await self->channel.close(); !closed) log::debug(kLog, "关闭终端通道失败: {}", closed.error().display());
}

// The batcher's state between events; lives in the batch task's frame.
struct Batcher {
  std::shared_ptr<TerminalCore> core;
  // Starts with the frame type byte, so size 1 means no payload pending.
  Bytes pending = Bytes(1, static_cast<std::uint8_t>(FrameType::data));
  std::optional<Clock::time_point> deadline;
  // Far future while nothing is pending, so the batcher's timer waits until push() cancels it.
  Clock::time_point flush_at = Clock::time_point::max();

  asio::awaitable<void> flush() {
    deadline.reset();
    flush_at = Clock::time_point::max();
    if (pending.size() == 1) co_return;
    Bytes frame = std::exchange(pending, Bytes(1, static_cast<std::uint8_t>(FrameType::data)));
    co_await core->sink->send_data(std::move(frame));
  }

  asio::awaitable<void> add(std::string text) {
    const auto now = Clock::now();
    // The 24 ms deadline starts at a frame's first payload byte only.
    if (pending.size() == 1) deadline = now + kMaxDelay;
    // As bytes of one type, so the copy is one block move rather than a loop over characters.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    pending.insert(pending.end(), bytes, bytes + text.size());
    // E.g. first chunk at 0 ms: deadline 24; a chunk at 10 ms gives min(14, 24) = 14; one at 22 ms
    // gives min(26, 24) = 24.
    flush_at = std::min(now + kIdleDelay, *deadline);
    // The deadline can already be past when chunks arrived while the batcher was busy sending or
    // held, so the frame goes out now instead of via the timer.
    if (pending.size() - 1 > kMaxPending || flush_at <= now) co_await flush();
  }

  void finish(TerminalOutcome outcome) {
    core->outcome = std::move(outcome);
    core->outcome_ready.notify();
  }

  // While held, events pile up in the queue and the read loop's back-pressure still applies.
  asio::awaitable<void> run() {
    while (core->held && !core->stopped) co_await core->released.wait();
    for (;;) {
      if (core->stopped) co_return;
      if (core->events.empty()) {
        // A cancelled wait (push or stop) yields an error code and loops back to pop; only a real
        // expiry flushes.
        core->batch_timer.expires_at(flush_at);
        auto [ec] = co_await core->batch_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!ec && !core->stopped) co_await flush();
        continue;
      }
      TerminalEvent event = core->pop();
      if (auto* data = std::get_if<OutputData>(&event)) {
        co_await add(std::move(data->text));
      } else if (const auto* exit = std::get_if<OutputExit>(&event)) {
        // Pending output is flushed first, so the exit text follows it in order.
        co_await flush();
        co_await core->sink->send_text(fmt::format("\r\n[进程已退出，状态码 {}]\r\n", exit->status));
        // The outcome is published only after the last frames were sent.
        finish(TerminalExited{exit->status});
        co_return;
      } else {
        co_await flush();
        // A failure sends no text; its reason reaches the supervisor through the outcome.
        finish(TerminalFailed{std::get<OutputFailure>(event).reason});
        co_return;
      }
    }
  }
};

asio::awaitable<void> TerminalCore::batch(std::shared_ptr<TerminalCore> self) {
  Batcher batcher{std::move(self)};
  co_await batcher.run();
}

// One request at a time, in submission order, so a resize never overtakes earlier input.
asio::awaitable<void> TerminalCore::write_loop(std::shared_ptr<TerminalCore> self) {
  for (;;) {
    while (self->inputs.empty() && !self->stopped) co_await self->input_ready.wait();
    if (self->stopped) co_return;
    auto request = std::move(self->inputs.front());
    self->inputs.pop_front();
    self->writing = request;
    if (const auto* bytes = std::get_if<Bytes>(&request->what)) {
      auto written = co_await self->channel.write(*bytes);
      if (written) {
        // Only written bytes count, after encoding to the host's character set.
        self->sink->counters()->sent.fetch_add(bytes->size(), std::memory_order_relaxed);
        request->complete({});
      } else {
        request->complete(as_connection_error(written.error(), "发送终端数据失败: {}"));
      }
    } else {
      const auto size = std::get<WindowSize>(request->what);
      auto changed =
          co_await self->channel.window_change(static_cast<int>(size.columns), static_cast<int>(size.rows));
      request->complete(changed ? Status{} : Status(as_connection_error(changed.error(), "调整终端尺寸失败: {}")));
    }
    self->writing.reset();
  }
}

asio::awaitable<Status> TerminalCore::submit(std::shared_ptr<TerminalCore> self, std::shared_ptr<InputRequest> request) {
  // A stopped core fails the request at once rather than queueing it where nothing would take it;
  // either way the wait below ends once the writer or stop() sets the result.
  if (self->stopped) {
    request->fail(kTerminalClosed);
  } else {
    self->inputs.push_back(request);
    self->input_ready.notify();
  }
  while (!request->result) co_await request->done.wait();
  co_return *request->result;
}

asio::awaitable<void> TerminalCore::wait_first_output(std::shared_ptr<TerminalCore> self) {
  while (!self->got_output && !self->stopped) co_await self->output_started.wait();
}

// `stopped` is checked first, so a stopped terminal reports nothing even if an outcome was already
// set.
asio::awaitable<std::optional<TerminalOutcome>> TerminalCore::wait_outcome(std::shared_ptr<TerminalCore> self) {
  while (!self->outcome && !self->stopped) co_await self->outcome_ready.wait();
  if (self->stopped) co_return std::nullopt;
  co_return self->outcome;
}

}  // namespace detail

Terminal::Terminal(std::shared_ptr<detail::TerminalCore> core) : core_(std::move(core)) {}

Terminal::~Terminal() { stop(); }

void Terminal::release() {
  asio::post(core_->strand, [core = core_] {
    core->held = false;
    core->released.notify();
  });
}

void Terminal::stop() {
  // The exchange makes repeat calls no-ops, posting the stop once.
  if (stop_requested_.exchange(true)) return;
  asio::post(core_->strand, [core = core_] { core->stop(); });
}

const std::shared_ptr<ssh::Connection>& Terminal::connection() const { return core_->connection; }

// Encoded to the host's character set before queueing; the sent counter sees the encoded size.
Task<void> Terminal::write(ByteView utf8) { return send_input(encode_input(core_->encoding, utf8)); }

Task<void> Terminal::send_input(Bytes bytes) {
  auto request = std::make_shared<detail::InputRequest>(core_->strand, std::move(bytes));
  // Spawned onto the strand so submit touches the core only there; the caller resumes with the
  // request's status.
  co_return co_await asio::co_spawn(core_->strand, detail::TerminalCore::submit(core_, std::move(request)),
                                    asio::use_awaitable);
}

asio::awaitable<void> Terminal::first_output() {
  co_await asio::co_spawn(core_->strand, detail::TerminalCore::wait_first_output(core_), asio::use_awaitable);
}

// Goes through the same queue as write(), so it is ordered with earlier input.
Task<void> Terminal::resize(std::uint32_t columns, std::uint32_t rows) {
  auto request = std::make_shared<detail::InputRequest>(core_->strand, detail::WindowSize{columns, rows});
  co_return co_await asio::co_spawn(core_->strand, detail::TerminalCore::submit(core_, std::move(request)),
                                    asio::use_awaitable);
}

asio::awaitable<std::optional<TerminalOutcome>> Terminal::outcome() {
  co_return co_await asio::co_spawn(core_->strand, detail::TerminalCore::wait_outcome(core_), asio::use_awaitable);
}

// Opens the channel, requests an 80 × 24 PTY and the shell, then sends any startup command; the
// first failing step returns its connection error and the local channel is dropped, which closes
// it.
Task<std::shared_ptr<Terminal>> open_terminal(std::shared_ptr<ssh::Connection> connection, TerminalOptions options,
                                              std::shared_ptr<OutputSink> sink, bool held) {
  auto channel = co_await connection->open_session();
  if (!channel) co_return as_connection_error(channel.error(), "无法打开终端通道: {}");
  auto pty = co_await channel->request_pty(options.term, 80, 24);
  if (!pty) {
    co_return as_connection_error(pty.error(), "请求 PTY 失败: {}");
  }
  auto shell = co_await channel->request_shell();
  if (!shell) {
    co_return as_connection_error(shell.error(), "启动远程 shell 失败: {}");
  }
  log::info(kLog, "shell 通道已打开，准备启动读取循环");
  if (!options.startup_command.empty()) {
    // Written straight to the channel before the core exists, so it precedes any input and is not
    // counted in the sent bytes.
    Bytes command = encode_input(options.encoding, as_bytes(options.startup_command));
    // A carriage return submits the command as Enter would.
    command.push_back('\r');
    auto sent = co_await channel->write(command);
    if (!sent) {
      co_return as_connection_error(sent.error(), "发送终端数据失败: {}");
    }
  }
  auto core = std::make_shared<detail::TerminalCore>(std::move(connection), std::move(*channel), options.encoding,
                                                     std::move(sink), held);
  // The loops are started on the strand; a request submitted before they run waits in the queue.
  asio::post(core->strand, [core] { detail::TerminalCore::start(core); });
  co_return std::make_shared<Terminal>(std::move(core));
}

}  // namespace vorpex::session
