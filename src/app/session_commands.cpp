// Command handlers of the terminal sessions: connect_host, disconnect_host,
// terminal_write, terminal_resize and session_state. The session layer does the work;
// these resolve the page's stream channel and shape the results.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "bridge/stream_channel.hpp"
#include "session/session_manager.hpp"

namespace vorpex::app {
namespace {

using bridge::arg;

// The page's stream channel as what a terminal writes its frames to.
class StreamOutputChannel final : public session::OutputChannel {
 public:
  explicit StreamOutputChannel(std::shared_ptr<bridge::StreamChannel> channel) : channel_(std::move(channel)) {}

  boost::asio::awaitable<bool> send(Bytes frame, bool is_data) override {
    return channel_->send(std::move(frame), is_data);
  }
  void on_close(std::function<void()> handler) override { channel_->on_close(std::move(handler)); }

 private:
  std::shared_ptr<bridge::StreamChannel> channel_;
};

Task<json::value> connect_host(AppState& state, bridge::Call call, std::int64_t host_id, std::string session_id,
                               std::int64_t channel_id) {
  auto channel = channel_id >= 0 ? call.channel(static_cast<std::uint64_t>(channel_id)) : nullptr;
  if (!channel) co_return errors::not_found(fmt::format("通道 {} 不存在", channel_id));
  co_return co_await state.sessions->connect(host_id, std::move(session_id),
                                             std::make_shared<StreamOutputChannel>(std::move(channel)), call.emit);
}

Task<void> disconnect_host(AppState& state, std::string session_id) {
  state.sessions->disconnect(session_id);
  co_return Status{};
}

Task<json::value> session_state(AppState& state, std::string session_id) {
  auto found = state.sessions->state(session_id);
  if (!found) co_return json::value(nullptr);
  co_return json::value(session::state_text(*found));
}

}  // namespace

void register_session_commands(bridge::CommandTable& table, AppState& state) {
  table.async("connect_host", [&state](const bridge::Call& call, std::int64_t host_id, std::string session_id,
                                       std::int64_t channel) {
    return connect_host(state, call, host_id, std::move(session_id), channel);
  }, arg<std::int64_t>("hostId"), arg<std::string>("sessionId"), arg<std::int64_t>("channel"));

  table.async("disconnect_host", [&state](std::string session_id) {
    return disconnect_host(state, std::move(session_id));
  }, arg<std::string>("sessionId"));

  // Both look the session up and queue their input before they first wait, so the page's
  // keystrokes, pastes and size changes reach the remote shell in the order it sent them.
  table.async("terminal_write", [&state](std::string session_id, std::vector<std::uint8_t> data) {
    return state.sessions->write(std::move(session_id), std::move(data));
  }, arg<std::string>("sessionId"), arg<std::vector<std::uint8_t>>("data"));

  table.async("terminal_resize", [&state](std::string session_id, std::uint32_t cols, std::uint32_t rows) {
    return state.sessions->resize(std::move(session_id), cols, rows);
  }, arg<std::string>("sessionId"), arg<std::uint32_t>("cols"), arg<std::uint32_t>("rows"));

  table.async("session_state", [&state](std::string session_id) {
    return session_state(state, std::move(session_id));
  }, arg<std::string>("sessionId"));
}

}  // namespace vorpex::app
