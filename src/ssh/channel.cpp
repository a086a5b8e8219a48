// Channel operations on the strand, and the callbacks that fill a channel's queue.
#include "ssh/channel.hpp"

#include <boost/asio/dispatch.hpp>

#include <algorithm>
#include <cstring>

#include "core/fault.hpp"
#include "core/strand.hpp"
#include "ssh/channel_state.hpp"
#include "ssh/connection.hpp"
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh {
namespace asio = boost::asio;

namespace detail {
namespace {

// A slow server or network must not make libssh buffer a whole large write: it is handed
// over in pieces, each only once libssh's output has drained.
constexpr std::size_t kWriteChunk = 64 * 1024;

ChannelState& state_of(void* user) { return *static_cast<ChannelState*>(user); }

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  return static_cast<int>(state_of(user).take(data, len, is_stderr != 0));
}
void on_eof(ssh_session, ssh_channel, void* user) { state_of(user).end_of_output(Channel::Eof{}); }
void on_close(ssh_session, ssh_channel, void* user) { state_of(user).end_of_output(Channel::Closed{}); }
void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  state_of(user).exit_status = status;
  state_of(user).program_ended(Channel::ExitStatus{status});
}
void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
  state_of(user).program_ended(Channel::ExitSignal{signal ? signal : ""});
}
int on_window(ssh_session, ssh_channel, uint32_t, void* user) {
  state_of(user).wake();
  return 0;
}

bool output_pending(const ConnectionCore& core) { return (ssh_get_poll_flags(core.session()) & SSH_WRITE_PENDING) != 0; }

}  // namespace

ChannelState::ChannelState(std::shared_ptr<ConnectionCore> c) : core(std::move(c)), changed(core->strand()) {}

ChannelState::~ChannelState() { release(); }

bool ChannelState::create() {
  channel = ssh_channel_new(core->session());
  if (channel == nullptr) return false;
  install_callbacks();
  return true;
}

void ChannelState::adopt(ssh_channel accepted) {
  channel = accepted;
  install_callbacks();
}

void ChannelState::install_callbacks() {
  callbacks.userdata = this;
  callbacks.channel_data_function = on_data;
  callbacks.channel_eof_function = on_eof;
  callbacks.channel_close_function = on_close;
  callbacks.channel_exit_status_function = on_exit_status;
  callbacks.channel_exit_signal_function = on_exit_signal;
  callbacks.channel_write_wontblock_function = on_window;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel, &callbacks);
  core->attach(this);
}

void ChannelState::release() {
  if (channel == nullptr) return;
  // A channel freed before the server's close stays inside libssh until that close
  // arrives; it must not call back into this object by then.
  ssh_remove_channel_callbacks(channel, &callbacks);
  if (!core->dead_reason() && ssh_channel_is_open(channel)) ssh_channel_close(channel);
  ssh_channel_free(channel);
  channel = nullptr;
  core->detach(this);
  changed.notify();
  if (output_pending(*core)) core->kick();
}

bool ChannelState::fits(std::size_t len) const {
  return queued_bytes == 0 || queued_bytes + len <= kChannelBufferBytes;
}

void ChannelState::release_deferred() {
  if (held_back[0] || held_back[1] || deferred.empty()) return;
  for (auto& event : deferred) queue.push_back(std::move(event));
  deferred.clear();
}

std::size_t ChannelState::take(const void* data, std::size_t len, bool is_stderr) {
  // libssh offers its whole buffer each time. It is taken whole or not at all: after a
  // partial take libssh moves the rest to the front of its buffer as the next packet
  // arrives, which under a slow reader copied the held-back megabyte again per packet.
  const bool taken = fits(len);
  if (taken && len > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    queue.emplace_back(Channel::Data{Bytes(bytes, bytes + len), is_stderr});
    queued_bytes += len;
    changed.notify();
  }
  held_back[is_stderr ? 1 : 0] = !taken;
  release_deferred();
  return taken ? len : 0;
}

void ChannelState::push_control(Channel::Event event) {
  if (held_back[0] || held_back[1] || !deferred.empty()) {
    deferred.push_back(std::move(event));
  } else {
    queue.push_back(std::move(event));
  }
  changed.notify();
}

void ChannelState::program_ended(Channel::Event event) {
  if (output_ended) {
    push_control(std::move(event));
  } else {
    exit_events.push_back(std::move(event));
  }
}

void ChannelState::end_of_output(Channel::Event event) {
  output_ended = true;
  for (auto& exit : exit_events) push_control(std::move(exit));
  exit_events.clear();
  push_control(std::move(event));
}

void ChannelState::refill() {
  if (channel == nullptr) return;
  for (int stream = 0; stream < 2; ++stream) {
    if (!held_back[stream]) continue;
    // libssh's buffer is known not to be empty here, so this poll processes no packets.
    const int available = ssh_channel_poll(channel, stream);
    if (available <= 0) {
      held_back[stream] = false;
      continue;
    }
    const auto want = static_cast<std::size_t>(available);
    if (!fits(want)) continue;
    // Asking for exactly what libssh holds: a larger read would grow the window by the
    // difference. Reading reopens the window, and its adjustment may wait in libssh.
    Bytes bytes(want);
    const int got = ssh_channel_read_nonblocking(channel, bytes.data(), static_cast<uint32_t>(want), stream);
    held_back[stream] = false;
    if (got <= 0) continue;
    bytes.resize(static_cast<std::size_t>(got));
    queued_bytes += bytes.size();
    queue.emplace_back(Channel::Data{std::move(bytes), stream == 1});
  }
  release_deferred();
  if (output_pending(*core)) core->kick();
}

void ChannelState::pop_front() {
  if (const auto* data = std::get_if<Channel::Data>(&queue.front())) queued_bytes -= data->bytes.size() - front_offset;
  front_offset = 0;
  queue.pop_front();
  refill();
}

namespace {

Status usable(const ChannelState& st) {
  if (st.core->dead_reason()) return errors::connection(*st.core->dead_reason());
  if (st.channel == nullptr) return errors::connection("通道已关闭");
  return {};
}

// Lets the pump run a round (and flush pending output) before the caller tries again.
asio::awaitable<Status> await_progress(ChannelState& st) {
  st.core->kick();
  const bool woken = co_await st.core->progress().wait();
  if (!woken) co_return errors::cancelled();
  co_return usable(st);
}

}  // namespace

// A channel request, as data: g++ 12 copies closures passed by value into a coroutine
// frame bytewise, which breaks any closure that owns a string.
struct Request {
  enum class Kind { pty, shell, exec, subsystem, window_change, eof, close };
  Kind kind;
  std::string text;
  int columns = 0;
  int rows = 0;
};

namespace {

int issue(ssh_channel ch, const Request& r) {
  switch (r.kind) {
    case Request::Kind::pty: return ssh_channel_request_pty_size(ch, r.text.c_str(), r.columns, r.rows);
    case Request::Kind::shell: return ssh_channel_request_shell(ch);
    case Request::Kind::exec: return ssh_channel_request_exec(ch, r.text.c_str());
    case Request::Kind::subsystem: return ssh_channel_request_subsystem(ch, r.text.c_str());
    case Request::Kind::window_change: return ssh_channel_change_pty_size(ch, r.columns, r.rows);
    case Request::Kind::eof: return ssh_channel_send_eof(ch);
    case Request::Kind::close: return ssh_channel_close(ch);
  }
  return SSH_ERROR;
}

// Retries a request that libssh answers with SSH_AGAIN until the server has replied.
asio::awaitable<Status> until_done(std::shared_ptr<ChannelState> st, Request request) {
  for (;;) {
    if (auto ok = usable(*st); !ok) co_return ok;
    const int rc = issue(st->channel, request);
    if (rc == SSH_OK) {
      if (output_pending(*st->core)) st->core->kick();
      co_return Status{};
    }
    if (rc == SSH_ERROR) co_return errors::connection(libssh_error_text(st->core->session()));
    if (auto ok = co_await await_progress(*st); !ok) co_return ok;
  }
}

// Waits for the next thing the server sends on this channel; false when the waiter was
// cancelled.
asio::awaitable<Status> await_event(ChannelState& st) {
  if (st.core->dead_reason()) co_return errors::connection(*st.core->dead_reason());
  if (st.channel == nullptr) co_return errors::connection("通道已关闭");
  const bool woken = co_await st.changed.wait();
  if (!woken) co_return errors::cancelled();
  co_return Status{};
}

asio::awaitable<Result<Channel::Event>> next_event(std::shared_ptr<ChannelState> st) {
  for (;;) {
    if (!st->queue.empty()) {
      auto& front = st->queue.front();
      if (std::holds_alternative<Channel::Closed>(front)) co_return Channel::Closed{};
      if (auto* data = std::get_if<Channel::Data>(&front); data != nullptr && st->front_offset > 0) {
        data->bytes.erase(data->bytes.begin(), data->bytes.begin() + static_cast<std::ptrdiff_t>(st->front_offset));
        st->front_offset = 0;
      }
      Channel::Event event = std::move(front);
      if (const auto* data = std::get_if<Channel::Data>(&event)) st->queued_bytes -= data->bytes.size();
      st->queue.pop_front();
      st->refill();
      co_return event;
    }
    if (auto ok = co_await await_event(*st); !ok) co_return tl::unexpected(ok.error());
  }
}

// Copies queued standard output into `out` until it is full or the queue holds nothing
// more to copy (end of file, close, or no event); drops standard error and the other
// events on the way. Returns the bytes copied.
std::size_t copy_stdout(ChannelState& st, std::span<std::uint8_t> out) {
  std::size_t copied = 0;
  while (copied < out.size() && !st.queue.empty()) {
    auto& front = st.queue.front();
    if (std::holds_alternative<Channel::Eof>(front) || std::holds_alternative<Channel::Closed>(front)) break;
    auto* data = std::get_if<Channel::Data>(&front);
    if (data == nullptr || data->is_stderr) {
      st.pop_front();
      continue;
    }
    const std::size_t n = std::min(out.size() - copied, data->bytes.size() - st.front_offset);
    std::memcpy(out.data() + copied, data->bytes.data() + st.front_offset, n);
    copied += n;
    st.front_offset += n;
    st.queued_bytes -= n;
    if (st.front_offset == data->bytes.size()) {
      st.front_offset = 0;
      st.queue.pop_front();
    }
    // Taking what libssh holds back keeps a large read from ending at a queue boundary.
    st.refill();
  }
  return copied;
}

bool at_end(const ChannelState& st) {
  return !st.queue.empty() && (std::holds_alternative<Channel::Eof>(st.queue.front()) ||
                               std::holds_alternative<Channel::Closed>(st.queue.front()));
}

asio::awaitable<Result<std::size_t>> read_stdout(std::shared_ptr<ChannelState> st, std::span<std::uint8_t> out) {
  if (out.empty()) co_return std::size_t{0};
  for (;;) {
    // Everything the channel holds goes out in one read, however many packets brought it.
    if (const std::size_t n = copy_stdout(*st, out); n > 0 || at_end(*st)) co_return n;
    if (auto ok = co_await await_event(*st); !ok) co_return tl::unexpected(ok.error());
  }
}

asio::awaitable<Status> write_all(std::shared_ptr<ChannelState> st, ByteView data) {
  while (!data.empty()) {
    if (auto ok = usable(*st); !ok) co_return ok;
    if (output_pending(*st->core)) {
      if (auto ok = co_await await_progress(*st); !ok) co_return ok;
      continue;
    }
    const auto chunk = static_cast<uint32_t>(std::min(data.size(), kWriteChunk));
    const int n = ssh_channel_write(st->channel, data.data(), chunk);
    if (n == SSH_ERROR) co_return errors::connection(libssh_error_text(st->core->session()));
    data = data.subspan(static_cast<std::size_t>(n));
    if (n == 0) {
      // The server's window is full (or a key re-exchange holds writes back).
      if (auto ok = co_await await_progress(*st); !ok) co_return ok;
    }
  }
  if (output_pending(*st->core)) st->core->kick();
  co_return Status{};
}

asio::awaitable<Result<std::optional<int>>> wait_exit(std::shared_ptr<ChannelState> st) {
  for (;;) {
    while (!st->queue.empty()) {
      if (std::holds_alternative<Channel::Closed>(st->queue.front())) co_return st->exit_status;
      st->pop_front();
    }
    if (auto ok = co_await await_event(*st); !ok) co_return tl::unexpected(ok.error());
  }
}

}  // namespace
}  // namespace detail

Channel::Channel(std::shared_ptr<Connection> connection, std::shared_ptr<detail::ChannelState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    Channel dropped(std::move(*this));
    connection_ = std::move(other.connection_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Channel::~Channel() {
  if (!state_) return;
  const auto strand = state_->core->strand();
  asio::dispatch(strand, [state = std::move(state_)] { state->release(); });
}

Task<void> Channel::request_pty(std::string term, int columns, int rows) {
  return run(detail::Request{detail::Request::Kind::pty, std::move(term), columns, rows});
}

Task<void> Channel::request_shell() { return run(detail::Request{detail::Request::Kind::shell, {}}); }

Task<void> Channel::request_exec(std::string command) {
  return run(detail::Request{detail::Request::Kind::exec, std::move(command)});
}

Task<void> Channel::request_subsystem(std::string name) {
  return run(detail::Request{detail::Request::Kind::subsystem, std::move(name)});
}

Task<void> Channel::window_change(int columns, int rows) {
  return run(detail::Request{detail::Request::Kind::window_change, {}, columns, rows});
}

Task<void> Channel::run(detail::Request request) {
  auto op = detail::until_done(state_, std::move(request));
  co_return co_await on_strand(connection_->strand(), std::move(op));
}

Task<Channel::Event> Channel::next() {
  if (fault::fails(fault::Point::channel_read, {})) co_return errors::connection("injected fault");
  auto op = detail::next_event(state_);
  co_return co_await on_strand(connection_->strand(), std::move(op));
}

Task<std::size_t> Channel::read(std::span<std::uint8_t> out) {
  if (fault::fails(fault::Point::channel_read, {})) co_return errors::connection("injected fault");
  auto op = detail::read_stdout(state_, out);
  co_return co_await on_strand(connection_->strand(), std::move(op));
}

Task<void> Channel::write(ByteView data) {
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (fault::fails(fault::Point::channel_write, bytes)) co_return errors::connection("injected fault");
  auto op = detail::write_all(state_, data);
  co_return co_await on_strand(connection_->strand(), std::move(op));
}

Task<void> Channel::send_eof() { return run(detail::Request{detail::Request::Kind::eof, {}}); }

Task<void> Channel::close() { return run(detail::Request{detail::Request::Kind::close, {}}); }

Task<std::optional<int>> Channel::exit_status() {
  auto op = detail::wait_exit(state_);
  co_return co_await on_strand(connection_->strand(), std::move(op));
}

}  // namespace vorpex::ssh
