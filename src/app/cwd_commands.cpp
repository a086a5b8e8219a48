// session_enable_cwd_tracking: installs the working-directory hook in a session's shell
// once, over the session's SFTP client and its terminal input.
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "core/log.hpp"
#include "session/cwd_hook.hpp"
#include "session/session_manager.hpp"
#include "sftp/slot.hpp"

namespace vorpex::app {
namespace {

using bridge::arg;

constexpr std::string_view kLog = "vorpex::session";

// The installer's view of the session's current shell; null when no SFTP client can be had.
Task<std::shared_ptr<sftp::Client>> shell_sftp(std::shared_ptr<session::SessionEntry> entry) {
  // The slot before the connection, as every file command takes them.
  auto slot = entry->sftp_slot();
  auto connection = entry->connection();
  auto client = co_await sftp::acquire(std::move(slot), std::move(connection));
  if (!client) {
    log::warn(kLog, "会话 {} 无法打开 SFTP 会话: {}", entry->id(), client.error().display());
    co_return errors::transfer("SFTP 会话不可用，无法写入目录跟踪脚本");
  }
  co_return std::move(*client);
}

Task<void> enable_cwd_tracking(AppState& state, std::string session_id) {
  auto entry = state.sessions->find(session_id);
  if (!entry) co_return tl::unexpected(std::move(entry.error()));
  if ((*entry)->cwd_tracking()) co_return Status{};
  // The terminal first: its shell is the one the hook must land in, and the flag is set
  // only while that shell is still the session's.
  auto terminal = (*entry)->terminal();
  auto client = co_await shell_sftp(*entry);
  if (!client) co_return tl::unexpected(std::move(client.error()));
  session::ShellAccess shell{terminal->connection(), std::move(*client),
                             [terminal] { return terminal->first_output(); },
                             [terminal](Bytes input) { return terminal->send_input(std::move(input)); }};
  // Made outside the co_await: g++ 12 copies closures inside such an expression bytewise.
  auto install = session::install_hook(std::move(shell));
  auto installed = co_await std::move(install);
  if (!installed) co_return installed;
  (*entry)->mark_cwd_tracking(terminal->connection());
  co_return Status{};
}

}  // namespace

void register_cwd_commands(bridge::CommandTable& table, AppState& state) {
  table.async("session_enable_cwd_tracking", [&state](std::string session_id) {
    return enable_cwd_tracking(state, std::move(session_id));
  }, arg<std::string>("sessionId"));
}

}  // namespace vorpex::app
