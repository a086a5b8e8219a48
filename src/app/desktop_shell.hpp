// What the desktop shell offers the back end: leaving the event loop, and the native
// facilities that exist only with a desktop window (window, dialogs, tray, clipboard).
#pragma once

#include <optional>
#include <string>

namespace vorpex::app {

struct ShellCapabilities {
  bool window = false;
  bool dialogs = false;
  bool tray = false;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Ends the event loop; the process then exits with `code`. Safe from any thread.
  virtual void request_exit(int code) = 0;
  virtual ShellCapabilities capabilities() const = 0;
  // The clipboard's text, or nothing when there is none or no clipboard facility.
  virtual std::optional<std::string> read_clipboard_text() = 0;
};

}  // namespace vorpex::app
