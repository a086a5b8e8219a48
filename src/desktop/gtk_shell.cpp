// The GTK desktop shell: window operations, the clipboard and the exit, each run on
// GTK's thread and answered to the awaiting command.
#include "desktop/gtk_shell.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>

#include "desktop/dialogs.hpp"
#include "desktop/shell_impl.hpp"

namespace vorpex::desktop {
namespace {

// Runs `op` on the window and answers with nothing; once the window is gone (the
// application is quitting) there is nothing left to do.
Task<void> on_window(GtkShell::Impl& impl, std::function<void(GtkWindow*)> op) {
  // The answer is a default Status, whether or not the window still exists, so the awaiting
  // command never fails here.
  return on_gtk<Status>([&impl, op = std::move(op)](Done<Status> done) {
    if (impl.window != nullptr) op(impl.window);
    done({});
  });
}

}  // namespace

// Passing no arguments, gtk_init_check returns FALSE instead of exiting when no display can be
// opened.
bool init_toolkit() { return gtk_init_check(nullptr, nullptr) == TRUE; }

GtkShell::GtkShell(boost::asio::any_io_executor io, EmitEvent emit, std::function<void(int)> on_exit,
                   std::filesystem::path data_dir)
    : io_(std::move(io)), on_exit_(std::move(on_exit)), impl_(std::make_unique<Impl>()) {
  impl_->emit = std::move(emit);
  impl_->data_dir = std::move(data_dir);
  // Made before the bridge serves, so commands on other threads read a finished tray.
  impl_->tray = std::make_unique<Tray>(impl_->data_dir / "tray",
                                       TrayActions{[this] { show_main_window(); }, [this] { request_exit(0); }});
}

GtkShell::~GtkShell() {
  // The tray goes first because its actions point back at this shell.
  impl_->tray.reset();
  if (impl_->window != nullptr) gtk_widget_destroy(GTK_WIDGET(impl_->window));
}

void GtkShell::run(const std::string& page_url) {
  build_main_window(*impl_, page_url);
  // gtk_main blocks until request_exit queues gtk_main_quit.
  gtk_main();
}

void GtkShell::show_main_window() {
  // The work is queued to GTK's thread with a raw Impl pointer. Deiconifying before presenting
  // restores a minimised window and focuses it.
  run_on_gtk([impl = impl_.get()] {
    if (impl->window == nullptr) return;
    gtk_widget_show(GTK_WIDGET(impl->window));
    gtk_window_deiconify(impl->window);
    gtk_window_present(impl->window);
  });
}

void GtkShell::request_exit(int code) {
  // Long enough for the queued reply to be written to its socket.
  constexpr auto kGrace = std::chrono::milliseconds(100);
  // The handler holds the shared timer, which keeps it alive until it fires.
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, kGrace);
  // The error code is ignored, so the exit also happens if the wait is cancelled. on_exit_ runs on
  // the I/O side first, then GTK's loop is told to quit.
  timer->async_wait([timer, code, this](boost::system::error_code) {
    on_exit_(code);
    run_on_gtk([] { gtk_main_quit(); });
  });
}

ShellCapabilities GtkShell::capabilities() const {
  const Tray* tray = impl_->tray.get();
  // The tray is reported only when it exists and says it is available.
  return {.window = true, .dialogs = true, .tray = tray != nullptr && tray->available()};
}

boost::asio::awaitable<std::optional<std::string>> GtkShell::read_clipboard_text() {
  using Text = std::optional<std::string>;
  return on_gtk<Text>([](Done<Text> done) {
    // The C callback takes only a pointer, so the answer is moved to the heap. The callback
    // deletes it right after answering.
    auto* pending = new Done<Text>(std::move(done));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* answer = static_cast<Done<Text>*>(data);
          (*answer)(text != nullptr ? Text(text) : Text());
          delete answer;
        },
        pending);
  });
}

Task<void> GtkShell::minimize() { return on_window(*impl_, [](GtkWindow* w) { gtk_window_iconify(w); }); }

Task<void> GtkShell::toggle_maximize() {
  return on_window(*impl_, [](GtkWindow* w) {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  });
}

Task<bool> GtkShell::is_maximized() {
  return on_gtk<Result<bool>>([impl = impl_.get()](Done<Result<bool>> done) {
    // With no window, the answer is false rather than an error.
    done(impl->window != nullptr && gtk_window_is_maximized(impl->window));
  });
}

Task<void> GtkShell::hide() { return on_window(*impl_, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }

Task<void> GtkShell::close() {
  return on_window(*impl_, [this](GtkWindow* w) {
    // The window is hidden at once, while the exit with code 0 follows after request_exit's grace
    // period.
    gtk_widget_hide(GTK_WIDGET(w));
    request_exit(0);
  });
}

Task<void> GtkShell::start_drag() {
  return on_window(*impl_, [impl = impl_.get()](GtkWindow* w) {
    const PointerPress& p = impl->press;
    // A button of 0 means no press was recorded in the view yet, so no drag starts.
    if (p.button != 0) gtk_window_begin_move_drag(w, static_cast<gint>(p.button), p.x_root, p.y_root, p.time);
  });
}

Task<std::optional<std::vector<std::string>>> GtkShell::open_dialog(OpenDialogRequest request) {
  // The request is moved into the lambda and lent to the chooser from there. done is copied into
  // the answer callback, which wraps the answer as a successful Result.
  return on_gtk<Result<OpenAnswer>>([impl = impl_.get(), request = std::move(request)](Done<Result<OpenAnswer>> done) {
    choose_to_open(impl->window, request, [done](OpenAnswer answer) { done(std::move(answer)); });
  });
}

Task<std::optional<std::string>> GtkShell::save_dialog(SaveDialogRequest request) {
  return on_gtk<Result<SaveAnswer>>([impl = impl_.get(), request = std::move(request)](Done<Result<SaveAnswer>> done) {
    choose_to_save(impl->window, request, [done](SaveAnswer answer) { done(std::move(answer)); });
  });
}

}  // namespace vorpex::desktop
