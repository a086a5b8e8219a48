// Command handlers of the active forwards: start, stop and list the local, dynamic and
// remote forwards of a live session. Each looks the session up in the registry and works on its forward set.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "forward/forward_set.hpp"
#include "session/session_manager.hpp"

namespace vorpex::app {
namespace {

using bridge::arg;

// The forward is added to the session found at the start; when that session ends while
// the port is being bound, its closed forward set starts nothing and the reply is null all
// the same.
// `kind` is absent for a local forward.
Task<void> forward_start(AppState& state, std::string session_id, std::uint16_t local_port, std::string remote_host,
                         std::uint16_t remote_port, std::optional<std::string> kind_name) {
  const auto kind = forward::kind_from_name(kind_name.value_or("local"));
  if (!kind) co_return errors::parameter("转发类型无效");
  auto entry = state.sessions->find(session_id);
  if (!entry) co_return tl::unexpected(entry.error());
  auto connection = (*entry)->connection();
  if (!connection) co_return tl::unexpected(connection.error());
  auto started = co_await (*entry)->forwards().start(std::move(*connection), local_port, std::move(remote_host),
                                                     remote_port, *kind);
  if (!started) co_return tl::unexpected(started.error());
  co_return Status{};
}

// An unknown session or a port that is not active is no error. A remote forward is named
// by its kind and the server's port (its local port is only where it relays to).
Task<void> forward_stop(AppState& state, std::string session_id, std::uint16_t local_port,
                        std::optional<std::string> kind_name, std::optional<std::uint16_t> remote_port) {
  const auto kind = forward::kind_from_name(kind_name.value_or("local"));
  if (!kind) co_return errors::parameter("转发类型无效");
  auto entry = state.sessions->find(session_id);
  if (!entry) co_return Status{};
  if (*kind != forward::ForwardKind::remote) {
    (*entry)->forwards().stop(local_port);
    co_return Status{};
  }
  if (!remote_port) co_return errors::parameter("远端端口超出范围");
  co_return co_await (*entry)->forwards().stop_remote(*remote_port);
}

Task<json::value> forward_list(AppState& state, std::string session_id) {
  auto entry = state.sessions->find(session_id);
  if (!entry) co_return tl::unexpected(entry.error());
  co_return json::value_from((*entry)->forwards().list());
}

}  // namespace

void register_forward_commands(bridge::CommandTable& table, AppState& state) {
  table.async("forward_start", [&state](std::string session_id, std::uint16_t local_port, std::string remote_host,
                                        std::uint16_t remote_port, std::optional<std::string> kind) {
    return forward_start(state, std::move(session_id), local_port, std::move(remote_host), remote_port,
                         std::move(kind));
  }, arg<std::string>("sessionId"), arg<std::uint16_t>("localPort"), arg<std::string>("remoteHost"),
     arg<std::uint16_t>("remotePort"), arg<std::optional<std::string>>("kind"));

  table.async("forward_stop", [&state](std::string session_id, std::uint16_t local_port,
                                       std::optional<std::string> kind, std::optional<std::uint16_t> remote_port) {
    return forward_stop(state, std::move(session_id), local_port, std::move(kind), remote_port);
  }, arg<std::string>("sessionId"), arg<std::uint16_t>("localPort"), arg<std::optional<std::string>>("kind"),
     arg<std::optional<std::uint16_t>>("remotePort"));

  table.async("forward_list", [&state](std::string session_id) {
    return forward_list(state, std::move(session_id));
  }, arg<std::string>("sessionId"));
}

}  // namespace vorpex::app
