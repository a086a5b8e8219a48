// Loading the auto-start list, the start after a connect and the restore after a
// reconnection.
#include "forward/auto_start.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "store/forward_rules.hpp"

namespace vorpex::forward {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "vorpex::forward";

// Ports are stored as 64-bit integers, so the range is checked; for example, 70000 or -1 gives a
// database error naming the column.
Result<std::uint16_t> stored_port(std::int64_t value, std::string_view column) {
  if (value < 0 || value > 65535) {
    return errors::database(fmt::format("forwards.{} 中的 {} 不是端口号", column, value));
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

void tag_invoke(json::value_from_tag, json::value& out, const ForwardFailure& f) {
  // Kind goes out as its name, ports as numbers.
  out = json::object{{"localPort", f.rule.local_port},
                     {"remoteHost", f.rule.remote_host},
                     {"remotePort", f.rule.remote_port},
                     {"kind", kind_name(f.rule.kind)},
                     {"message", f.message}};
}

Result<AutoStartList> load_auto_start(store::Database& db, std::int64_t host_id) {
  auto rules = store::list_forwards(db, host_id);
  if (!rules) return tl::unexpected(rules.error());
  AutoStartList list;
  // Rules not marked for automatic start are skipped before any check, so their stored values
  // never fail the load.
  for (const auto& rule : *rules) {
    if (!rule.auto_start) continue;
    auto local = stored_port(rule.local_port, "local_port");
    // A single bad rule fails the whole load rather than being dropped.
    if (!local) return tl::unexpected(local.error());
    auto remote = stored_port(rule.remote_port, "remote_port");
    if (!remote) return tl::unexpected(remote.error());
    const auto kind = kind_from_name(rule.kind);
    // An unknown stored kind name is a database error too.
    if (!kind) return errors::database(fmt::format("forwards.kind holds {}, which is not a kind of forward", rule.kind));
    list.push_back({*local, rule.remote_host, *remote, *kind});
  }
  return list;
}

asio::awaitable<std::optional<json::value>> start_automatic(std::string session_id, ForwardSet& forwards,
                                                            std::shared_ptr<ssh::Connection> connection,
                                                            AutoStartList list) {
  std::vector<ForwardFailure> failures;
  for (const auto& rule : list) {
    // The check runs before each start; once the set is closed, the remaining rules are neither
    // started nor reported as failures.
    if (forwards.closed()) break;
    auto started = co_await forwards.start(connection, rule.local_port, rule.remote_host, rule.remote_port, rule.kind);
    if (started) continue;
    // The same display text goes to the log and into the event payload.
    const auto message = started.error().display();
    log::warn(kLog, "自动启动转发 {} 失败: {}", rule.local_port, message);
    failures.push_back({rule, message});
  }
  // An empty list or a fully successful start yields no event.
  if (failures.empty()) co_return std::nullopt;
  co_return json::value(json::object{{"sessionId", session_id}, {"failures", json::value_from(failures)}});
}

asio::awaitable<void> restore_forwards(ForwardSet& forwards, std::shared_ptr<ssh::Connection> connection,
                                       AutoStartList list) {
  // No closed check here, so every rule is attempted even if the set closes meanwhile.
  for (const auto& rule : list) {
    auto started = co_await forwards.start(connection, rule.local_port, rule.remote_host, rule.remote_port, rule.kind);
    if (!started) {
      log::warn(kLog, "恢复转发 {} → {}:{} 失败：{}", rule.local_port, rule.remote_host, rule.remote_port,
                started.error().display());
    }
  }
}

}  // namespace vorpex::forward
