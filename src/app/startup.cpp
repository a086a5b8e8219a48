// Startup in order: logging, the crypto library, the data directory, the single-instance
// claim (window only), the database and its migration, the data key, the state, the
// command table, the bridge, and then the event loop until the application is asked to exit.
#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "app/commands.hpp"
#include "app/io_loops.hpp"
#include "app/page_port.hpp"
#include "app/serve_shell.hpp"
#include "app/state.hpp"
#include "bridge/server.hpp"
#include "core/log.hpp"
#include "desktop/gtk_shell.hpp"
#include "desktop/single_instance.hpp"
#include "platform/key_protector.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/program.hpp"
#include "session/session_manager.hpp"
#include "store/schema.hpp"
#include "transfer/transfers.hpp"

namespace vorpex::app {
namespace {

namespace fs = std::filesystem;

int fail(std::string_view what, const AppError& error) {
  std::cerr << what << ": " << error.display() << std::endl;
  return 1;
}

// The database file is made private before SQLite opens it: SQLite gives its WAL and
// shared-memory files the database file's own mode.
Result<store::Database> open_database(const fs::path& data_dir) {
  if (auto ready = platform::prepare_data_dir(data_dir, platform::data_dir_chosen_by_user()); !ready)
    return tl::unexpected(ready.error());
  const auto path = data_dir / "vorpex.db";
  if (auto ec = platform::touch_private_file(path)) return errors::internal("创建数据库文件失败: " + ec.message());
  auto db = store::Database::open(path);
  if (!db) return db;
  if (auto migrated = store::open_and_migrate(*db); !migrated) return tl::unexpected(migrated.error());
  return db;
}

std::optional<fs::path> ui_dir_from_env() {
  const char* v = std::getenv("VORPEX_UI_DIR");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

// Long enough for the ended sessions to close their connections after the loop stopped;
// a server that does not answer cannot hold the exit up for longer.
constexpr auto kSessionCloseGrace = std::chrono::seconds(1);


// Whether the window can open; when it cannot, says so and the page is served instead.
bool window_possible() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    std::cerr << "vorpex: 没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），改为提供网页界面，不打开窗口"
              << std::endl;
    return false;
  }
  if (desktop::init_toolkit()) return true;
  std::cerr << "vorpex: 无法打开显示，改为提供网页界面，不打开窗口" << std::endl;
  return false;
}

// Listens on the asked port; else on the port of the last launch when it is free (the
// page keeps its origin and storage), else on any.
Result<std::unique_ptr<bridge::Server>> start_bridge(boost::asio::any_io_executor io,
                                                     boost::asio::any_io_executor store,
                                                     const bridge::CommandTable& table, const StartOptions& options,
                                                     const fs::path& data_dir) {
  bridge::ServerOptions server_options;
  server_options.ui_dir = ui_dir_from_env();
  std::vector<std::uint16_t> ports;
  if (options.port) ports.push_back(*options.port);
  else if (auto last = remembered_port(data_dir)) ports.push_back(*last);
  if (!options.port) ports.push_back(0);
  AppError failure{AppError::Kind::internal, {}};
  for (const auto port : ports) {
    server_options.port = port;
    auto server = std::make_unique<bridge::Server>(io, store, table, server_options);
    auto started = server->start();
    if (started) {
      if (!options.port) remember_port(data_dir, server->port());
      return server;
    }
    failure = started.error();
  }
  return tl::unexpected(failure);
}

// The back end's threads and the way down: every socket, session and task stops, and
// `run` returns the exit code.
// The bridge serves the page on a thread of its own: on the I/O threads, each step of
// writing a reply of megabytes waited behind every session's queued work, and a host listing
// took most of a second to reach a page while terminals flooded.
struct Backend {
  boost::asio::thread_pool store_pool{2};  // outlives the I/O contexts: parked sockets hold its strands
  // Outlives the sessions' loops: their channels hold the page's strand.
  boost::asio::io_context bridge_io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> bridge_work =
      boost::asio::make_work_guard(bridge_io);
  IoLoops loops{io_thread_count()};
  boost::asio::io_context& io = loops.first();
  boost::asio::signal_set signals{io, SIGINT, SIGTERM};
  std::unique_ptr<bridge::Server> server;
  std::vector<std::thread> threads;
  int exit_code = 0;

  void shutdown(AppState& state, int code) {
    exit_code = code;
    state.sessions->disconnect_all();
    signals.cancel();
    if (server) server->stop();
    loops.stop();
    bridge_work.reset();
    bridge_io.stop();
  }

  // A thread for each of the sessions' loops (but the first, with `caller_runs_first`), and
  // the bridge's own.
  void start_threads(bool caller_runs_first) {
    loops.start(threads, caller_runs_first);
    threads.emplace_back([this] { bridge_io.run(); });
  }

  int finish(AppState& state) {
    for (auto& t : threads) t.join();
    // The sessions ended above: let their connections and tasks wind down.
    loops.drain(kSessionCloseGrace);
    // Joins the transfers' workers while the loop still exists: a chunk finishing now
    // posts its completion into the stopped loop, which drops it, instead of into a
    // destroyed one.
    state.transfers.reset();
    state.updates->stop();
    store_pool.join();
    return exit_code;
  }
};

// This build started after an update: what the update left behind is no longer needed.
void forget_replaced_build() {
  if (auto program = platform::executable_path()) platform::forget_previous_update(*program);
}

// Registers the commands, starts the bridge and runs until exit: GTK's loop on this
// thread with a window, else the I/O loop.
int run_shell(Backend& b, AppState& state, desktop::DesktopShell& shell, const StartOptions& options,
              desktop::GtkShell* window, std::optional<desktop::InstanceLock>& instance) {
  bridge::CommandTable table;
  register_commands(table, state, shell);
  auto server = start_bridge(b.bridge_io.get_executor(), b.store_pool.get_executor(), table, options, state.data_dir);
  if (!server) return fail("启动应用失败", server.error());
  b.server = std::move(*server);
  b.signals.async_wait([&](boost::system::error_code ec, int) {
    if (!ec) shell.request_exit(0);
  });
  if (instance) instance->serve(b.io.get_executor(), [window] { window->show_main_window(); });
  log::info("vorpex::app", "serving on 127.0.0.1:{}", b.server->port());
  forget_replaced_build();
  if (window != nullptr) {
    b.start_threads(false);
    window->run(b.server->page_url());
  } else {
    std::cout << b.server->page_url() << std::endl;
    b.start_threads(true);
    b.io.run();
  }
  const int code = b.finish(state);
  b.server.reset();
  return code;
}

// After an installed update, everything has shut down: the new build (or its installer)
// takes this process's place.
int restart_if_updated(int code, const std::optional<fs::path>& program, const StartOptions& options) {
  if (!program || code != 0) return code;
  const auto failure = platform::run_staged_update(*program, options.args);
  std::cerr << "启动应用失败: " << failure.display() << std::endl;
  return 1;
}

int run_once(const StartOptions& options, std::optional<fs::path>& restart_into) {
  log::init_from_env();
  OPENSSL_init_crypto(0, nullptr);

  const fs::path data_dir = platform::data_dir();
  const bool windowed = !options.serve && window_possible();
  // One window per user and data directory; serving stays open to many (tests need it).
  desktop::Claim claim;
  if (windowed && !options.port) claim = desktop::claim_instance(data_dir);
  if (claim.handed_over) return 0;
  auto& instance = claim.lock;

  auto db = open_database(data_dir);
  if (!db) return fail("打开数据库失败", db.error());
  auto protector = platform::default_key_protector();
  auto key = store::load_or_create_data_key(*db, *protector);
  if (!key) return fail("初始化保险库失败", key.error());

  AppState state(std::move(*db), std::move(*key), data_dir);
  state.transfers = std::make_shared<transfer::Transfers>();
  state.updates = std::make_unique<Updates>(options.product);
  Backend b;
  state.sessions = std::make_shared<session::SessionManager>(state.db, state.vault, b.loops.executors(),
                                                             b.store_pool.get_executor());
  auto shutdown = [&b, &state](int code) { b.shutdown(state, code); };
  int code = 0;
  if (!windowed) {
    ServeShell shell(b.io.get_executor(), shutdown);
    code = run_shell(b, state, shell, options, nullptr, instance);
  } else {
    auto emit = [&b](std::string_view name, const json::value& payload) {
      if (b.server) b.server->emit(name, payload);
    };
    desktop::GtkShell shell(b.io.get_executor(), emit, shutdown, data_dir);
    code = run_shell(b, state, shell, options, &shell, instance);
  }
  restart_into = state.updates->restart_into;
  return code;
}

}  // namespace

int run(const StartOptions& options) {
  std::optional<fs::path> restart_into;
  const int code = run_once(options, restart_into);
  return restart_if_updated(code, restart_into, options);
}

}  // namespace vorpex::app
