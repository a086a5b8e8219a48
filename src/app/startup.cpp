// Startup in order: logging, the crypto library, the data directory, the database and
// its migration, the data key, the state, the command table, the bridge, and then the
// event loop until the application is asked to exit.
#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "app/commands.hpp"
#include "app/serve_shell.hpp"
#include "app/state.hpp"
#include "bridge/server.hpp"
#include "core/log.hpp"
#include "platform/key_protector.hpp"
#include "platform/paths.hpp"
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

Result<store::Database> open_database(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return errors::internal("创建数据目录失败: " + ec.message());
  auto db = store::Database::open(data_dir / "vorpex.db");
  if (!db) return db;
  if (auto migrated = store::open_and_migrate(*db); !migrated) return tl::unexpected(migrated.error());
  return db;
}

std::optional<fs::path> ui_dir_from_env() {
  const char* v = std::getenv("VORPEX_UI_DIR");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

// A few threads for sockets; SQLite statements and file work never run on them.
unsigned io_thread_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// Long enough for the ended sessions to close their connections after the loop stopped;
// a server that does not answer cannot hold the exit up for longer.
constexpr auto kSessionCloseGrace = std::chrono::seconds(1);

}  // namespace

int run(const StartOptions& options) {
  log::init_from_env();
  OPENSSL_init_crypto(0, nullptr);

  const fs::path data_dir = platform::data_dir();
  auto db = open_database(data_dir);
  if (!db) return fail("打开数据库失败", db.error());

  auto protector = platform::default_key_protector();
  auto key = store::load_or_create_data_key(*db, *protector);
  if (!key) return fail("初始化保险库失败", key.error());

  AppState state(std::move(*db), std::move(*key), data_dir);
  state.transfers = std::make_shared<transfer::Transfers>();

  // The pool outlives the I/O context: sockets still parked in the context at exit hold
  // strands of the pool.
  boost::asio::thread_pool store_pool(2);
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  int exit_code = 0;
  state.sessions =
      std::make_shared<session::SessionManager>(state.db, state.vault, io.get_executor(), store_pool.get_executor());

  bridge::CommandTable table;
  bridge::ServerOptions server_options;
  server_options.port = options.port.value_or(0);
  server_options.ui_dir = ui_dir_from_env();
  bridge::Server server(io.get_executor(), store_pool.get_executor(), table, server_options);

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  auto shutdown = [&](int code) {
    exit_code = code;
    state.sessions->disconnect_all();
    signals.cancel();
    server.stop();
    work.reset();
    io.stop();
  };
  ServeShell shell(io.get_executor(), shutdown);
  register_commands(table, state, shell);

  if (auto started = server.start(); !started) return fail("启动应用失败", started.error());

  signals.async_wait([&](boost::system::error_code ec, int) {
    if (!ec) shutdown(0);
  });

  std::cout << server.page_url() << std::endl;
  log::info("vorpex::app", "serving on 127.0.0.1:{}", server.port());

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < io_thread_count(); ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  // The sessions ended above: let their connections and tasks wind down.
  io.restart();
  io.run_for(kSessionCloseGrace);
  // Joins the transfers' workers while the loop still exists: a chunk finishing now posts
  // its completion into the stopped loop, which drops it, instead of into a destroyed one.
  state.transfers.reset();
  store_pool.join();
  return exit_code;
}

}  // namespace vorpex::app
