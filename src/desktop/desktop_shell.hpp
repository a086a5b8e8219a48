// What the desktop shell (what hosts the page: the window, or serve mode's browser) offers
// the back end: leaving the event loop, and the native facilities that exist only with a
// desktop window (window, dialogs, tray, clipboard).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/task.hpp"

namespace vorpex::desktop {

struct ShellCapabilities {
  bool window = false;
  bool dialogs = false;
  bool tray = false;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct OpenDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  bool directory = false;  // choose folders instead of files
  bool multiple = false;
};

struct SaveDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_name;
};

// The main window and its native dialogs. Every operation runs on the window's own
// thread; the awaiting coroutine resumes on its executor when it is done.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  virtual Task<void> minimize() = 0;
  virtual Task<void> toggle_maximize() = 0;
  virtual Task<bool> is_maximized() = 0;
  virtual Task<void> hide() = 0;
  // Closes the window for good; the application then exits with 0.
  virtual Task<void> close() = 0;
  // Moves the window with the pointer from the press that is still held.
  virtual Task<void> start_drag() = 0;
  // The chosen paths, or nothing when the user cancelled.
  virtual Task<std::optional<std::vector<std::string>>> open_dialog(OpenDialogRequest request) = 0;
  virtual Task<std::optional<std::string>> save_dialog(SaveDialogRequest request) = 0;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Ends the event loop; the process then exits with `code`. Safe from any thread.
  virtual void request_exit(int code) = 0;
  virtual ShellCapabilities capabilities() const = 0;
  // The clipboard's text, or nothing when there is none or no clipboard facility.
  virtual boost::asio::awaitable<std::optional<std::string>> read_clipboard_text() = 0;
  // The main window, or null when the shell has none.
  virtual DesktopWindow* window() { return nullptr; }
};

}  // namespace vorpex::desktop
