// Assembles the command table from its areas.
#include "app/commands.hpp"

namespace vorpex::app {

// Hands the same table to every area's registrar in turn. Only the app, window and update areas
// receive the shell, and the window area gets no state. The shown areas' handlers capture state by
// reference, so it must outlive the table.
void register_commands(bridge::CommandTable& table, AppState& state, desktop::DesktopShell& shell) {
  register_app_commands(table, state, shell);
  register_window_commands(table, shell);
  register_host_commands(table, state);
  register_record_commands(table, state);
  register_exchange_commands(table, state);
  register_forward_commands(table, state);
  register_session_commands(table, state);
  register_recording_commands(table, state);
  register_probe_commands(table, state);
  register_sftp_commands(table, state);
  register_transfer_commands(table, state);
  register_cwd_commands(table, state);
  register_local_commands(table, state);
  register_editor_commands(table, state);
  register_update_commands(table, state, shell);
}

}  // namespace vorpex::app
