// What a session offers the commands that work in it: its SFTP client and the
// working-directory hook in its shell.
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "session/cwd_hook.hpp"
#include "session/session_manager.hpp"

namespace vorpex::session {

namespace {

constexpr std::string_view kLog = "vorpex::session";

Task<void> install_in(std::shared_ptr<SessionEntry> entry_param, std::shared_ptr<Terminal> terminal_param) {
  // Closures below capture locals only: g++ 12 may hand them the caller's parameters.
  const auto entry = entry_param;
  const auto terminal = terminal_param;
  if (entry->cwd_tracking()) co_return Status{};
  auto client = co_await entry->sftp();
  if (!client) {
    log::warn(kLog, "会话 {} 无法打开 SFTP 会话: {}", entry->id(), client.error().display());
    co_return errors::transfer("SFTP 会话不可用，无法写入目录跟踪脚本");
  }
  RemoteShellAccess shell{terminal->connection(), std::move(*client), [terminal] { return terminal->first_output(); },
                    [terminal](Bytes input) { return terminal->send_input(std::move(input)); }};
  // Made outside the co_await: g++ 12 copies closures inside such an expression bytewise.
  auto install = install_hook(std::move(shell));
  auto installed = co_await std::move(install);
  if (!installed) co_return installed;
  // Also marks a shell restored after a reconnection, so the hook comes back after the next.
  entry->mark_cwd_tracking(terminal->connection());
  co_return Status{};
}

}  // namespace

Task<std::shared_ptr<sftp::Client>> SessionEntry::sftp() const {
  // The slot before the connection: a reconnection replaces both at once, so a client
  // opened on an old connection can only land in the old slot.
  auto slot = sftp_slot();
  auto current = connection();
  return sftp::acquire(std::move(slot), std::move(current));
}

Task<void> SessionEntry::install_cwd_hook() {
  // The terminal first: its shell is the one the hook must land in, and the flag is set
  // only while that shell is still the session's.
  auto current = terminal();
  return install_in(shared_from_this(), std::move(current));
}

}  // namespace vorpex::session
