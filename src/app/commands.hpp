// The one command table: every command the interface can call is registered here,
// area by area. Each area's handlers live in their own <area>_commands.cpp and stay
// thin: read arguments, call the module, shape the result.
#pragma once

#include "app/state.hpp"
#include "bridge/command_table.hpp"

namespace vorpex::desktop {
class DesktopShell;
}

namespace vorpex::app {

void register_commands(bridge::CommandTable& table, AppState& state, desktop::DesktopShell& shell);

void register_app_commands(bridge::CommandTable& table, AppState& state, desktop::DesktopShell& shell);
void register_window_commands(bridge::CommandTable& table, desktop::DesktopShell& shell);
void register_host_commands(bridge::CommandTable& table, AppState& state);
void register_record_commands(bridge::CommandTable& table, AppState& state);
void register_exchange_commands(bridge::CommandTable& table, AppState& state);
void register_forward_commands(bridge::CommandTable& table, AppState& state);
void register_session_commands(bridge::CommandTable& table, AppState& state);
void register_recording_commands(bridge::CommandTable& table, AppState& state);
void register_probe_commands(bridge::CommandTable& table, AppState& state);
void register_sftp_commands(bridge::CommandTable& table, AppState& state);
void register_transfer_commands(bridge::CommandTable& table, AppState& state);
void register_cwd_commands(bridge::CommandTable& table, AppState& state);
void register_local_commands(bridge::CommandTable& table, AppState& state);
void register_editor_commands(bridge::CommandTable& table, AppState& state);
void register_update_commands(bridge::CommandTable& table, AppState& state, desktop::DesktopShell& shell);

}  // namespace vorpex::app
