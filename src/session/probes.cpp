// The probe runner on exec channels and the three probes built on it.
#include "session/probes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <variant>

#include "core/strings.hpp"

namespace vorpex::session {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The engine's failure inside the probe's own message; a cancellation stays one.
tl::unexpected<AppError> probe_failure(fmt::format_string<std::string&> message, AppError error) {
  // A cancellation passes through unchanged, so callers and the timed run_probe can still tell it
  // apart from a failure; any other error becomes a connection error with the engine's detail
  // filling the message's placeholder.
  if (error.kind == AppError::Kind::cancelled) return tl::unexpected(std::move(error));
  return errors::connection(fmt::format(message, error.detail));
}

}  // namespace

Task<std::string> run_probe(std::shared_ptr<ssh::Connection> connection, std::string command) {
  auto channel = co_await connection->open_session();
  if (!channel) co_return probe_failure("无法打开探测通道: {}", std::move(channel.error()));
  if (auto started = co_await channel->request_exec(std::move(command)); !started) {
    co_return probe_failure("无法执行探测命令: {}", std::move(started.error()));
  }
  // Collected whole and decoded once, so a character split between two packets survives.
  std::string output;
  // Reading stops at the first event that is neither data nor an exit signal, at a lost
  // connection, or once the output limit is reached; each of these ends the probe with whatever
  // output was gathered.
  for (;;) {
    auto event = co_await channel->next();
    // A connection that went away ends the output like a close would.
    if (!event) {
      if (event.error().kind == AppError::Kind::cancelled) co_return tl::unexpected(std::move(event.error()));
      break;
    }
    // An exit signal is skipped rather than ending the read, so output that arrives after it is
    // still collected.
    if (std::holds_alternative<ssh::Channel::ExitSignal>(*event)) continue;
    const auto* data = std::get_if<ssh::Channel::Data>(&*event);
    if (data == nullptr) break;
    // Standard error is dropped and does not count toward the limit.
    if (data->is_stderr) continue;
    // The substr call trims each packet to the room that is left. For example, with 1,048,000
    // bytes already held and a 4,096-byte packet, only 576 bytes are appended, which brings the
    // total to exactly kProbeOutputLimit (1,048,576), and the check below then stops reading.
    output.append(as_text(data->bytes).substr(0, kProbeOutputLimit - output.size()));
    if (output.size() == kProbeOutputLimit) break;
  }
  // The UTF-8 repair runs after the cut, so a character split by the limit is also replaced.
  co_return text::to_valid_utf8(output);
}

Task<std::string> run_probe(std::shared_ptr<ssh::Connection> connection, std::string command,
                            std::chrono::steady_clock::duration limit, std::string timeout_message) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The || operator runs both at once; the first to finish cancels the other, and outcome holds
  // index 0 for the probe's result or index 1 for the timer's error-code tuple.
  auto outcome = co_await (run_probe(std::move(connection), std::move(command)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // The probe finished first, and its result is returned as it is, whether it is output or an
  // error.
  if (auto* output = std::get_if<0>(&outcome)) co_return std::move(*output);
  // The timer ends early only when this probe itself was cancelled.
  if (auto [ec] = std::get<1>(outcome); ec) co_return errors::cancelled();
  co_return errors::connection(std::move(timeout_message));
}

Task<HostMetrics> host_metrics(std::shared_ptr<ssh::Connection> connection) {
  auto output = co_await run_probe(std::move(connection), std::string(kHostMetricsScript), kHostMetricsLimit,
                                   "采集主机指标超时");
  // Timeouts, cancellations and channel failures pass through unchanged; only finished output
  // reaches the parser, which can still fail on it.
  if (!output) co_return tl::unexpected(std::move(output.error()));
  co_return parse_host_metrics(*output);
}

Task<std::vector<MountUsage>> disk_usage(std::shared_ptr<ssh::Connection> connection) {
  auto output = co_await run_probe(std::move(connection), std::string(kDiskUsageCommand), kDiskUsageLimit,
                                   "读取挂载信息超时");
  if (!output) co_return tl::unexpected(std::move(output.error()));
  co_return parse_disk_usage(*output);
}

Task<std::string> current_user(std::shared_ptr<ssh::Connection> connection) {
  auto output = co_await run_probe(std::move(connection), std::string(kCurrentUserCommand), kCurrentUserLimit,
                                   "读取当前用户超时");
  if (!output) co_return tl::unexpected(std::move(output.error()));
  co_return parse_current_user(*output);
}

}  // namespace vorpex::session
