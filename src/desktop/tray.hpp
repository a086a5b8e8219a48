// The tray icon (a StatusNotifierItem through Ayatana AppIndicator) with its two items.
// An indicator opens its menu on a left click and has no tooltip: its secondary
// activation (middle click) shows the main window, and its title carries the tooltip text.
// It counts as available only while a status-notifier host shows it; a desktop without
// one starts normally without a tray.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

namespace vorpex::desktop {

struct TrayActions {
  std::function<void()> show;
  std::function<void()> quit;
};

class Tray {
 public:
  // Built on GTK's thread; the icon picture is written into `icon_dir`.
  Tray(const std::filesystem::path& icon_dir, TrayActions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Safe from any thread.
  bool available() const { return available_.load(); }

  struct Parts;

 private:
  TrayActions actions_;
  std::atomic<bool> available_{false};
  Parts* parts_ = nullptr;  // GTK's objects, kept out of this header
};

}  // namespace vorpex::desktop
