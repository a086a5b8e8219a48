// The status bar's commands for the active session: who is logged in, the remote
// machine's figures, its disk usage (each probed over the session's connection) and the
// terminal's byte counters.
#include "app/commands.hpp"
#include "session/probes.hpp"
#include "session/session_manager.hpp"

namespace vorpex::app {
namespace {

// The session's connection at this moment; not found, reconnecting or failed as the
// registry words it.
Result<std::shared_ptr<ssh::Connection>> connection_of(const AppState& state, std::string_view session_id) {
  auto entry = state.sessions->find(session_id);
  if (!entry) return tl::unexpected(std::move(entry.error()));
  return (*entry)->connection();
}

// Runs `probe` on the session's connection; the look-up's failure is the command's.
template <class T>
Task<T> probe_session(const AppState& state, std::string session_id,
                      Task<T> (*probe)(std::shared_ptr<ssh::Connection>)) {
  auto connection = connection_of(state, session_id);
  if (!connection) co_return tl::unexpected(std::move(connection.error()));
  co_return co_await probe(std::move(*connection));
}

}  // namespace

void register_probe_commands(bridge::CommandTable& table, AppState& state) {
  table.async(
      "session_host_metrics",
      [&state](std::string session_id) { return probe_session(state, std::move(session_id), &session::host_metrics); },
      bridge::arg<std::string>("sessionId"));
  table.async(
      "session_disk_usage",
      [&state](std::string session_id) { return probe_session(state, std::move(session_id), &session::disk_usage); },
      bridge::arg<std::string>("sessionId"));
  table.async(
      "session_current_user",
      [&state](std::string session_id) { return probe_session(state, std::move(session_id), &session::current_user); },
      bridge::arg<std::string>("sessionId"));
  table.async(
      "session_net_stats",
      [&state](std::string session_id) -> Task<json::value> {
        auto entry = state.sessions->find(session_id);
        if (!entry) co_return tl::unexpected(std::move(entry.error()));
        co_return json::object{{"rxBytes", (*entry)->received_bytes()}, {"txBytes", (*entry)->sent_bytes()}};
      },
      bridge::arg<std::string>("sessionId"));
}

}  // namespace vorpex::app
