// The application-level commands: product facts, quitting, tray and update flags, the
// clipboard, the data directory, masking, and our shell's capabilities.
#include <string>

#include "app/app_commands.hpp"
#include "app/commands.hpp"
#include "desktop/desktop_shell.hpp"
#include "core/strings.hpp"

namespace vorpex::app {

// Shows the first two and last two characters of a longer secret; a short one is
// masked whole. Characters are counted, not bytes.
std::string mask_secret(std::string_view secret) {
  const auto chars = text::utf8_chars(secret);
  const std::size_t n = chars.size();
  std::string out;
  if (n <= 4) return std::string(n, '*');
  out = chars[0] + chars[1];
  out.append(n - 4, '*');
  return out + chars[n - 2] + chars[n - 1];
}

namespace {

Task<json::value> read_clipboard(desktop::DesktopShell& shell) {
  auto text = co_await shell.read_clipboard_text();
  if (!text) co_return json::value(nullptr);
  co_return json::value(*text);
}

}  // namespace

json::object app_info(const std::string& version) {
  return {{"name", "vorpex"},
          {"version", version},
          {"author", std::string(text::trim(VORPEX_AUTHOR))},
          {"description", "Vorpex - 轻量级 Windows SSH 客户端"}};
}

void register_app_commands(bridge::CommandTable& table, AppState& state, desktop::DesktopShell& shell) {
  table.sync("app_info", [&state]() -> Result<json::object> { return app_info(state.updates->product.version); });
  table.sync("exit_app", [&shell]() -> Status {
    shell.request_exit(0);
    return {};
  });
  table.sync("tray_available", [&shell]() -> Result<bool> { return shell.capabilities().tray; });
  table.sync("update_enabled", [&state]() -> Result<bool> { return state.updates->product.updates.enabled; });
  table.async("read_clipboard_text", [&shell]() -> Task<json::value> { return read_clipboard(shell); });
  table.sync("app_data_dir", [&state]() -> Result<std::string> {
    return text::to_valid_utf8(state.data_dir.string());
  });
  table.sync("mask_secret", [](std::string secret) -> Result<std::string> { return mask_secret(secret); },
             bridge::arg<std::string>("secret"));
  table.sync("shell_capabilities", [&shell]() -> Result<json::object> {
    const auto caps = shell.capabilities();
    return json::object{{"window", caps.window}, {"dialogs", caps.dialogs}, {"tray", caps.tray}};
  });
}

}  // namespace vorpex::app
