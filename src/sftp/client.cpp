// The SFTP client: the reader and writer coroutines, request ids and time-outs, and one
// member per request type.
#include "sftp/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/spawn.hpp"
#include "sftp/client_core.hpp"

namespace vorpex::sftp {
namespace detail {
namespace {

// The log category for packets this client drops.
constexpr std::string_view kLog = "vorpex::sftp";

// Small requests sent together share an SSH packet; a WRITE of half this size or more
// goes out alone, without being copied again.
constexpr std::size_t kBatchBytes = 64 * 1024;

// Shared by shutdown and by a transport operation that ended in cancellation, so both read as the
// client having closed.
const char* const kClosedText = "SFTP 客户端已关闭";

// Whole seconds are used when the limit divides evenly: 30000 ms gives the seconds form with 30,
// while 1500 ms keeps the millisecond form with 1500.
std::string timeout_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return fmt::format("SFTP 请求在 {} 秒内没有回应", ms / 1000);
  return fmt::format("SFTP 请求在 {} 毫秒内没有回应", ms);
}

// A cancelled transport operation is reported as the client having closed, not with the
// cancellation's own detail.
std::string end_text(const AppError& error) {
  return error.kind == AppError::Kind::cancelled ? kClosedText : error.detail;
}

}  // namespace

// The writer's wake signal is bound to the same strand the transport runs on, so notify and wait
// share its serialization.
Core::Core(std::unique_ptr<Transport> t, ClientOptions o)
    : strand(t->strand()), transport(std::move(t)), options(o), writer_wake_(strand) {}

// The pre-increment wraps naturally in uint32. The loop skips any id that still has a reply
// outstanding, so two live requests never share an id.
std::uint32_t Core::next_id() {
  // Ids wrap after 2^32 requests; skip one still waiting for its reply.
  do ++last_id_;
  while (pending_.contains(last_id_));
  return last_id_;
}

// On a dead client the Pending comes back with its outcome already set. It is never registered or
// queued, so wait returns the stored error at once. Otherwise it is registered under its id for
// dispatch, queued on its lane, and the writer is woken.
std::shared_ptr<Pending> Core::submit(std::uint32_t id, Bytes packet, Lane lane) {
  auto p = std::make_shared<Pending>(strand);
  p->id = id;
  if (dead_) {
    p->outcome = errors::transfer(*dead_);
    return p;
  }
  pending_.emplace(id, p);
  (lane == Lane::control ? control_ : bulk_).push_back({std::move(packet), p});
  writer_wake_.notify();
  return p;
}

// Sleeps on the Pending's own timer until the deadline. Anyone who cancels that timer — dispatch,
// fail_all, abandon, or write_loop when it re-dates the deadline — makes the loop check again. It
// then either returns the outcome, times out, or notices it was cancelled.
asio::awaitable<Result<Reply>> Core::wait(std::shared_ptr<Pending> p) {
  for (;;) {
    if (p->outcome) co_return std::move(*p->outcome);
    if (Clock::now() >= p->deadline) {
      abandon(*p);
      co_return errors::transfer(timeout_text(options.request_timeout));
    }
    p->wake.expires_at(p->deadline);
    // With as_tuple, the operation_aborted from wake.cancel() comes back as a value instead of an
    // exception, so a routine wake-up does not unwind the coroutine.
    co_await p->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto state = co_await asio::this_coro::cancellation_state;
    // When the awaiting coroutine is cancelled, the request is abandoned. Its queued packet is
    // then skipped and any late reply is dropped.
    if (state.cancelled() != asio::cancellation_type::none) {
      abandon(*p);
      co_return errors::cancelled();
    }
  }
}

asio::awaitable<Result<Reply>> Core::exchange(Bytes packet, std::uint32_t id, Lane lane) {
  co_return co_await wait(submit(id, std::move(packet), lane));
}

// The abandoned flag makes gather discard the packet if it is still queued. The map entry is
// erased only when it points at this very Pending, so another request holding the same id is left
// alone.
void Core::abandon(Pending& p) {
  p.abandoned = true;
  if (!p.outcome) {
    p.outcome = errors::cancelled();
    p.wake.cancel();
  }
  if (auto it = pending_.find(p.id); it != pending_.end() && it->second.get() == &p) pending_.erase(it);
}

// The first reason is kept for good, and later submits reuse it. Every waiter, the version waiter
// included, gets that error and is woken. The queues are cleared, and the writer is woken so it
// sees dead_ and returns.
void Core::fail_all(const std::string& reason) {
  if (!dead_) dead_ = reason;
  auto fail = [&](Pending& p) {
    if (!p.outcome) p.outcome = errors::transfer(*dead_);
    p.wake.cancel();
  };
  for (auto& [id, p] : pending_) fail(*p);
  if (version_) fail(*version_);
  pending_.clear();
  control_.clear();
  bulk_.clear();
  writer_wake_.notify();
}

// Waiters are failed before the loops are cancelled, so nothing is left waiting on a reply that
// can no longer arrive.
void Core::shutdown() {
  fail_all(kClosedText);
  stop_reader_.emit(asio::cancellation_type::terminal);
  stop_writer_.emit(asio::cancellation_type::terminal);
}

// A server limit of 0 means no limit; otherwise the smaller of that limit and kChunkBytes is used.
std::uint32_t Core::read_length() const {
  std::uint64_t n = kChunkBytes;
  if (limits.max_read_length > 0) n = std::min(n, limits.max_read_length);
  return static_cast<std::uint32_t>(n);
}

// The result is at least 1, even when the packet limit is smaller than the WRITE overhead. This
// keeps write_on_strand's loop advancing.
std::uint32_t Core::write_length() const {
  std::uint64_t n = kChunkBytes;
  if (limits.max_write_length > 0) n = std::min(n, limits.max_write_length);
  // The packet limit counts the whole WRITE, with a handle of the longest allowed size.
  const std::uint64_t overhead = write_overhead(256) - 4;
  if (limits.max_packet_length > 0) n = std::min(n, limits.max_packet_length > overhead ? limits.max_packet_length - overhead : 1);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1));
}

// version_ is set before the reader starts, so the very first frame is taken as the version reply.
// INIT goes straight to the transport, and the writer starts only once the version is accepted.
// Limits are asked for only when the server advertises the extension at revision "1".
asio::awaitable<Status> Core::handshake(std::shared_ptr<Core> self) {
  self->version_ = std::make_shared<Pending>(self->strand);
  spawn_logged(self->strand, read_loop(self), "SFTP reader", self->stop_reader_.slot());
  const Bytes init = encode_init();
  if (auto sent = co_await self->transport->send(init); !sent) co_return tl::unexpected(sent.error());
  // The deadline is set once INIT has been sent, so the send itself is not timed.
  self->version_->deadline = Clock::now() + self->options.request_timeout;
  auto reply = co_await self->wait(self->version_);
  self->version_.reset();
  if (!reply) co_return tl::unexpected(reply.error());
  auto version = decode_version(reply->payload);
  if (!version) co_return tl::unexpected(version.error());
  // Any version at or above kProtocolVersion is accepted; only older servers are refused.
  if (version->version < kProtocolVersion) {
    co_return errors::transfer(fmt::format("服务器使用 SFTP 协议版本 {}，不是 {}", version->version, kProtocolVersion));
  }
  self->server = std::move(*version);
  spawn_logged(self->strand, write_loop(self), "SFTP writer", self->stop_writer_.slot());

  const bool offers_limits = std::ranges::any_of(self->server.extensions, [](const auto& e) {
    return e.first == "limits@openssh.com" && e.second == "1";
  });
  if (offers_limits) {
    const auto id = self->next_id();
    auto answer = co_await self->exchange(encode_extended(id, "limits@openssh.com"), id, Lane::control);
    if (!answer) co_return tl::unexpected(answer.error());
    auto limits = decode_limits(*answer);
    if (!limits) co_return tl::unexpected(limits.error());
    self->limits = *limits;
  }
  co_return Status{};
}

// An empty read means the server closed the channel. Either way the reader fails every waiter and
// stops the writer, so the two loops end together.
asio::awaitable<void> Core::read_loop(std::shared_ptr<Core> self) {
  for (;;) {
    auto bytes = co_await self->transport->receive();
    if (!bytes || bytes->empty()) {
      self->fail_all(bytes ? std::string("服务器关闭了 SFTP 通道") : end_text(bytes.error()));
      self->stop_writer_.emit(asio::cancellation_type::terminal);
      co_return;
    }
    // One read may complete zero, one or several frames; each finished frame is dispatched before
    // the next read.
    self->framer_.feed(*bytes);
    while (auto frame = self->framer_.next()) self->dispatch(std::move(*frame));
  }
}

// While the handshake is waiting, any frame is taken as the version reply. An oversized or empty
// frame goes through reply_of; otherwise the type byte is taken from the payload and the request
// id is set to 0.
void Core::dispatch(Frame frame) {
  if (version_) {
    if (!version_->outcome) {
      if (frame.oversized || frame.payload.empty()) {
        version_->outcome = reply_of(std::move(frame));
      } else {
        version_->outcome = Reply{frame.payload[0], 0, std::move(frame.payload)};
      }
      version_->wake.cancel();
    }
    return;
  }
  const auto id = frame_request_id(frame);
  if (!id) {
    log::debug(kLog, "dropped an SFTP packet of {} bytes without a request id", frame.length);
    return;
  }
  // A reply whose id is no longer pending is ignored.
  const auto it = pending_.find(*id);
  // A reply to a request that timed out or was abandoned.
  if (it == pending_.end()) return;
  // The entry is erased before the outcome is set, so a second frame with the same id finds
  // nothing.
  auto p = std::move(it->second);
  pending_.erase(it);
  p->outcome = reply_of(std::move(frame));
  p->wake.cancel();
}

// The queue is chosen again on every step, so control packets always go out before bulk ones. A
// packet of 32 KiB or more that comes first is moved out and sent alone. Smaller packets are
// appended while the total stays within 64 KiB: a 30 KiB packet followed by a 40 KiB one ends the
// batch, and the 40 KiB packet goes alone in the next round.
Bytes Core::gather(std::vector<std::shared_ptr<Pending>>& sent) {
  Bytes batch;
  for (;;) {
    auto& queue = !control_.empty() ? control_ : bulk_;
    if (queue.empty()) break;
    auto& next = queue.front();
    if (next.pending->abandoned) {
      queue.pop_front();
      continue;
    }
    if (batch.empty() && next.packet.size() >= kBatchBytes / 2) {
      batch = std::move(next.packet);
      sent.push_back(std::move(next.pending));
      queue.pop_front();
      break;
    }
    if (batch.size() + next.packet.size() > kBatchBytes) break;
    batch.insert(batch.end(), next.packet.begin(), next.packet.end());
    sent.push_back(std::move(next.pending));
    queue.pop_front();
  }
  return batch;
}

// When woken with false, the wait has ended for good, and the writer returns.
asio::awaitable<void> Core::write_loop(std::shared_ptr<Core> self) {
  std::vector<std::shared_ptr<Pending>> sent;
  for (;;) {
    if (self->dead_) co_return;
    sent.clear();
    const Bytes batch = self->gather(sent);
    if (batch.empty()) {
      const bool woken = co_await self->writer_wake_.wait();
      if (!woken) co_return;
      continue;
    }
    // Replies are timed from the start of the send. Cancelling each waiter's timer makes it pick
    // up the new deadline.
    const auto deadline = Clock::now() + self->options.request_timeout;
    for (auto& p : sent) {
      p->deadline = deadline;
      p->wake.cancel();
    }
    if (auto ok = co_await self->transport->send(batch); !ok) {
      self->fail_all(end_text(ok.error()));
      self->stop_reader_.emit(asio::cancellation_type::terminal);
      co_return;
    }
  }
}

// One request with its reply, run on the client's strand.
struct Request {
  // Each field is read only by the packet types that encode it; the others leave it at its
  // default.
  PacketType type;
  std::vector<std::string> strings;
  std::uint32_t flags = 0;
  Attributes attrs;
  std::uint64_t offset = 0;  // READ's offset; the length a check-file hashes
  std::uint32_t length = 0;
};

// Built outside the coroutines: g++ 12 miscompiles braced lists inside co_await.
Request request(PacketType type, std::string first, std::string second = {}) {
  Request r{type, {}};
  r.strings.push_back(std::move(first));
  if (type == PacketType::rename) r.strings.push_back(std::move(second));
  return r;
}

// Every extended request is encoded as a check-file by name, with `offset` as the length to hash.
// at() throws if a request lacks the strings its type needs.
Bytes encode(std::uint32_t id, const Request& r) {
  switch (r.type) {
    case PacketType::open: return encode_open(id, r.strings.at(0), r.flags, r.attrs);
    case PacketType::mkdir: return encode_mkdir(id, r.strings.at(0), r.attrs);
    case PacketType::read: return encode_read(id, r.strings.at(0), r.offset, r.length);
    case PacketType::rename: return encode_strings(r.type, id, {r.strings.at(0), r.strings.at(1)});
    case PacketType::extended: return encode_check_file_name(id, r.strings.at(0), r.strings.at(1), 0, r.offset);
    default: return encode_strings(r.type, id, {r.strings.at(0)});
  }
}

// The id is taken on the strand, because next_id reads pending_, which only strand code touches.
asio::awaitable<Result<Reply>> call_on_strand(std::shared_ptr<Core> core, Request request) {
  const auto id = core->next_id();
  co_return co_await core->exchange(encode(id, request), id, Lane::control);
}

asio::awaitable<Result<Reply>> call(const std::shared_ptr<Core>& core, Request request) {
  // Moves the whole exchange onto the client's strand, whatever thread the caller is on.
  co_return co_await on_strand(core->strand, call_on_strand(core, std::move(request)));
}

// The WRITE requests of one call, sent together and awaited in order.
asio::awaitable<Status> write_on_strand(std::shared_ptr<Core> core, std::string handle, std::uint64_t offset, Bytes data) {
  std::vector<std::shared_ptr<Pending>> sent;
  const std::size_t step = core->write_length();
  // The `|| sent.empty()` clause makes an empty write still send one zero-length WRITE. With
  // 100000 bytes and a step of 32768, pieces start at 0, 32768, 65536 and 98304, the last one 1696
  // bytes long.
  for (std::size_t at = 0; at < data.size() || sent.empty(); at += step) {
    const auto piece = ByteView(data).subspan(at, std::min(step, data.size() - at));
    const auto id = core->next_id();
    sent.push_back(core->submit(id, encode_write(id, handle, offset + at, piece), Lane::control));
  }
  // A default Status is success, so the first request is always awaited.
  Status outcome;
  for (auto& p : sent) {
    // After the first failure, the remaining requests are abandoned rather than awaited, and their
    // replies are dropped.
    if (!outcome) {
      core->abandon(*p);
      continue;
    }
    auto reply = co_await core->wait(p);
    outcome = reply ? expect_ok(*reply) : Status(tl::unexpected(reply.error()));
  }
  co_return outcome;
}

}  // namespace detail

namespace asio = boost::asio;
using detail::Request;

// If the handshake fails, shutdown is posted to the strand. The lambda's copy of core keeps it
// alive until the reader has been told to stop.
Task<std::shared_ptr<Client>> Client::start(std::unique_ptr<Transport> transport, ClientOptions options) {
  auto core = std::make_shared<detail::Core>(std::move(transport), options);
  auto ready = co_await on_strand(core->strand, detail::Core::handshake(core));
  if (!ready) {
    asio::dispatch(core->strand, [core] { core->shutdown(); });
    co_return tl::unexpected(ready.error());
  }
  co_return std::make_shared<Client>(std::move(core));
}

Client::Client(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

// core_ is moved into the lambda, so shutdown runs on the strand after the Client is gone.
Client::~Client() {
  const auto strand = core_->strand;
  asio::dispatch(strand, [core = std::move(core_)] { core->shutdown(); });
}

const ServerVersion& Client::server() const { return core_->server; }

// Matches on the name alone, whatever revision the server gave; the handshake demands "1" only for
// limits.
bool Client::offers(std::string_view extension) const {
  return std::ranges::any_of(core_->server.extensions, [&](const auto& e) { return e.first == extension; });
}
const Limits& Client::limits() const { return core_->limits; }
const Strand& Client::strand() const { return core_->strand; }

std::uint32_t Client::read_length() const { return core_->read_length(); }
std::uint32_t Client::write_length() const { return core_->write_length(); }

Task<std::string> Client::realpath(std::string path) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::realpath, std::move(path)));
  if (!reply) co_return tl::unexpected(reply.error());
  auto names = expect_names(*reply);
  if (!names) co_return tl::unexpected(names.error());
  // A reply that has no names, or an empty list, is an error; otherwise the first name is the
  // resolved path.
  if (!*names || (*names)->empty()) co_return errors::transfer("服务器没有返回任何文件名");
  co_return std::move((*names)->front().name);
}

Task<Attributes> Client::stat(std::string path) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::stat, std::move(path)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_attrs(*reply);
}

Task<Attributes> Client::lstat(std::string path) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::lstat, std::move(path)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_attrs(*reply);
}

Task<Attributes> Client::fstat(std::string handle) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::fstat, std::move(handle)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_attrs(*reply);
}

Task<std::string> Client::open(std::string path, std::uint32_t flags, Attributes attrs) {
  auto r = detail::request(PacketType::open, std::move(path));
  r.flags = flags;
  r.attrs = std::move(attrs);
  auto reply = co_await detail::call(core_, std::move(r));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_handle(*reply);
}

Task<void> Client::close(std::string handle) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::close, std::move(handle)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_ok(*reply);
}

Task<std::optional<Bytes>> Client::read(std::string handle, std::uint64_t offset, std::uint32_t length) {
  auto r = detail::request(PacketType::read, std::move(handle));
  r.offset = offset;
  // The requested length is capped at read_length, so a READ never asks for more than the server
  // allows.
  r.length = std::min(length, read_length());
  auto reply = co_await detail::call(core_, std::move(r));
  if (!reply) co_return tl::unexpected(reply.error());
  auto data = expect_data(*reply);
  if (!data) co_return tl::unexpected(data.error());
  // End of file yields nothing rather than an error.
  if (!*data) co_return std::nullopt;
  co_return Bytes((*data)->begin(), (*data)->end());
}

Task<void> Client::write(std::string handle, std::uint64_t offset, Bytes data) {
  co_return co_await on_strand(core_->strand,
                             detail::write_on_strand(core_, std::move(handle), offset, std::move(data)));
}

Task<std::string> Client::opendir(std::string path) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::opendir, std::move(path)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_handle(*reply);
}

Task<std::optional<std::vector<NameEntry>>> Client::readdir(std::string handle) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::readdir, std::move(handle)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_names(*reply);
}

Task<std::vector<NameEntry>> Client::read_directory(std::string path) {
  auto handle = co_await opendir(std::move(path));
  if (!handle) co_return tl::unexpected(handle.error());
  std::vector<NameEntry> entries;
  for (;;) {
    auto batch = co_await readdir(*handle);
    if (!batch) {
      (void)co_await close(*handle);
      co_return tl::unexpected(batch.error());
    }
    if (!*batch) break;
    std::move((*batch)->begin(), (*batch)->end(), std::back_inserter(entries));
  }
  // A failed close fails the whole listing, even though every entry was read.
  if (auto closed = co_await close(std::move(*handle)); !closed) co_return tl::unexpected(closed.error());
  co_return entries;
}

Task<void> Client::mkdir(std::string path, Attributes attrs) {
  auto r = detail::request(PacketType::mkdir, std::move(path));
  r.attrs = std::move(attrs);
  auto reply = co_await detail::call(core_, std::move(r));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_ok(*reply);
}

Task<void> Client::rmdir(std::string path) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::rmdir, std::move(path)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_ok(*reply);
}

Task<void> Client::remove(std::string path) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::remove, std::move(path)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_ok(*reply);
}

Task<void> Client::rename(std::string from, std::string to) {
  auto reply = co_await detail::call(core_, detail::request(PacketType::rename, std::move(from), std::move(to)));
  if (!reply) co_return tl::unexpected(reply.error());
  co_return expect_ok(*reply);
}

Task<Bytes> Client::check_file(std::string path, std::string algorithm, std::uint64_t length) {
  auto r = detail::request(PacketType::extended, std::move(path));
  // The algorithm is copied rather than moved, because the reply's algorithm is checked against it
  // below.
  r.strings.push_back(algorithm);
  r.offset = length;
  auto reply = co_await detail::call(core_, std::move(r));
  if (!reply) co_return tl::unexpected(reply.error());
  auto hash = decode_check_file(*reply);
  if (!hash) co_return tl::unexpected(hash.error());
  if (hash->algorithm != algorithm) {
    co_return errors::transfer(fmt::format("服务器改用了摘要算法 {}", hash->algorithm));
  }
  co_return std::move(hash->hash);
}

}  // namespace vorpex::sftp
