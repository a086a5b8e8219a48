// session_enable_cwd_tracking: installs the working-directory hook in a session's remote shell
// once, over the session's SFTP client and its terminal input.
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "session/session_manager.hpp"

namespace vorpex::app {
namespace {

using bridge::arg;

Task<void> enable_cwd_tracking(AppState& state, std::string session_id) {
  auto entry = state.sessions->find(session_id);
  if (!entry) co_return tl::unexpected(std::move(entry.error()));
  co_return co_await (*entry)->install_cwd_hook();
}

}  // namespace

void register_cwd_commands(bridge::CommandTable& table, AppState& state) {
  table.async("session_enable_cwd_tracking", [&state](std::string session_id) {
    return enable_cwd_tracking(state, std::move(session_id));
  }, arg<std::string>("sessionId"));
}

}  // namespace vorpex::app
