// connect_host: load the host, connect, check its key, open the terminal, register the
// session, start its forwards and its supervisor.
#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "forward/auto_start.hpp"
#include "session/connect_params.hpp"
#include "session/session_manager.hpp"
#include "session/supervisor.hpp"
#include "ssh/establish.hpp"
#include "store/hosts.hpp"
#include "store/settings.hpp"

namespace vorpex::session {

namespace asio = boost::asio;

namespace {

// What the first attempt needs from the database and the vault.
struct Prepared {
  store::Host host;
  ssh::ConnectParams params;
  bool auto_reconnect = true;
};

// `conn.autoReconnect`: "true" and "1" mean on, other stored texts off; a missing setting,
// or one the database cannot read, means on.
bool auto_reconnect_of(const Result<std::optional<std::string>>& setting) {
  if (!setting || !*setting) return true;
  return **setting == "true" || **setting == "1";
}

// Blocking: takes lock_db itself and decrypts through the vault.
Result<Prepared> prepare(Locked<store::Database>& db, store::Vault& vault, std::int64_t host_id) {
  Prepared prepared;
  {
    auto guard = db.lock();
    if (!guard) return tl::unexpected(guard.error());
    auto host = store::get_host(**guard, host_id);
    if (!host) return tl::unexpected(host.error());
    if (!*host) return errors::not_found(fmt::format("主机 {} 不存在", host_id));
    prepared.host = std::move(**host);
    prepared.auto_reconnect = auto_reconnect_of(store::get_setting(**guard, "conn.autoReconnect"));
  }
  auto params = load_connect_params(db, vault, host_id);
  if (!params) return tl::unexpected(params.error());
  prepared.params = std::move(*params);
  return prepared;
}

Result<forward::AutoStartList> load_auto_start(Locked<store::Database>& db, std::int64_t host_id) {
  auto guard = db.lock();
  if (!guard) return tl::unexpected(guard.error());
  return forward::load_auto_start(**guard, host_id);
}

// A failure to stamp the host is of no consequence to the session.
bool mark_used(Locked<store::Database>& db, std::int64_t host_id) {
  auto guard = db.lock();
  return guard && store::mark_host_used(**guard, host_id);
}

json::value connect_result(const ssh::HostKeyVerdict& verdict) {
  if (const auto* unknown = std::get_if<ssh::HostKeyUnknown>(&verdict)) {
    return json::object{{"status", "needsHostKeyTrust"}, {"fingerprint", unknown->fingerprint}, {"algo", unknown->algo}};
  }
  if (const auto* changed = std::get_if<ssh::HostKeyChanged>(&verdict)) {
    return json::object{{"status", "hostKeyChanged"},
                        {"fingerprint", changed->presented_fingerprint},
                        {"algo", changed->algo},
                        {"storedFingerprint", changed->stored_fingerprint}};
  }
  return json::object{{"status", "connected"}};
}

}  // namespace

Task<json::value> SessionManager::connect(std::int64_t host_id, std::string session_id,
                                          std::shared_ptr<OutputChannel> channel, EventSink emit) {
  // The event sink is a closure: it travels to the coroutine inside a shared record.
  return connect_request(std::make_shared<ConnectRequest>(
      ConnectRequest{host_id, std::move(session_id), std::move(channel), std::move(emit)}));
}

Task<json::value> SessionManager::connect_request(std::shared_ptr<ConnectRequest> request) {
  auto self = shared_from_this();
  const std::int64_t host_id = request->host_id;
  const std::string& session_id = request->session_id;
  const std::shared_ptr<OutputChannel>& channel = request->channel;
  // Watched from the start: a page that goes away while this connect runs must not be
  // left with a session nobody can see or end.
  auto watch = std::make_shared<PageWatch>();
  channel->on_close([weak = weak_from_this(), watch, session_id] {
    if (auto manager = weak.lock()) manager->page_closed(*watch, session_id);
  });

  auto prepared = co_await on_blocking(blocking_, [this, &host_id] { return prepare(db_, vault_, host_id); });
  if (!prepared) co_return tl::unexpected(prepared.error());

  const auto io = next_io();
  auto established = co_await ssh::establish_connection(io, prepared->params);
  if (!established) co_return tl::unexpected(established.error());
  if (!std::holds_alternative<ssh::HostKeyTrusted>(established->verdict)) co_return connect_result(established->verdict);
  auto connection = established->connection;

  const TerminalOptions options = terminal_options(prepared->host);
  auto sink = std::make_shared<OutputSink>(channel, io);
  auto terminal = co_await open_terminal(connection, options, sink);
  if (!terminal) {
    sink->stop();
    connection->close();
    co_return tl::unexpected(terminal.error());
  }

  auto auto_start = co_await on_blocking(blocking_, [this, &host_id] { return load_auto_start(db_, host_id); });
  if (!auto_start) {
    (*terminal)->stop();
    sink->stop();
    connection->close();
    co_return tl::unexpected(auto_start.error());
  }

  auto entry = std::make_shared<SessionEntry>(session_id, host_id, connection, *terminal, sink);
  auto supervisor = std::make_shared<Supervisor>(SupervisorSetup{session_id, options, prepared->params,
                                                                 prepared->auto_reconnect, *auto_start, sink, entry,
                                                                 io, blocking_});
  entry->attach_supervisor(supervisor);
  if (!register_entry(session_id, entry, *watch)) {
    log::info("vorpex::session", "会话 {} 的页面已关闭，放弃新建的连接", session_id);
    entry->end();
    co_return errors::cancelled();
  }

  auto failures = co_await forward::start_automatic(session_id, entry->forwards(), connection, *auto_start);
  if (failures && request->emit) request->emit(forward::kAutoStartFailedEvent, std::move(*failures));
  // Started once the forwards are up, so a reconnection never races the first start.
  supervisor->start(*terminal);

  co_await on_blocking(blocking_, [this, &host_id] { return mark_used(db_, host_id); });
  co_return connect_result(ssh::HostKeyTrusted{});
}

}  // namespace vorpex::session
