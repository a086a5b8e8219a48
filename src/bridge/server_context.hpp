// What every connection of the bridge shares: the listener's identity, the command
// table, the executor for synchronous commands and the list of live pages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/assets.hpp"
#include "bridge/command_table.hpp"

namespace vorpex::bridge {

class PageSocket;

struct ServerOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port
  std::optional<std::filesystem::path> ui_dir;
  // A socket that has not said hello by then is closed.
  std::chrono::milliseconds hello_timeout{10'000};
  // The editor saves files up to 8 MiB; the rest is room for the request around them.
  std::size_t max_body = 9u << 20;
};

struct ServerContext {
  const CommandTable& table;
  boost::asio::any_io_executor io;     // the bridge's thread
  boost::asio::any_io_executor store;  // the blocking pool for synchronous commands
  ServerOptions options;
  AssetSource assets;
  std::string token;
  std::uint16_t port = 0;
  std::string csp;

  std::atomic<std::uint64_t> next_channel_id{1};

  // Live pages, for events. Guarded by `pages_mutex` for the look-up only.
  std::mutex pages_mutex;
  std::vector<std::weak_ptr<PageSocket>> pages;

  void emit(std::string_view name, const json::value& payload);
};

// Runs a command body and turns an escaped exception (a bug) into an internal error.
boost::asio::awaitable<Reply> run_command(ServerContext& ctx, const Command& command, Call call, json::object args);
// The same for a synchronous body that writes JSON text (`Command::run_text`).
TextReply run_text_command(const Command& command, const Call& call, const json::object& args);

}  // namespace vorpex::bridge
