// Listing the user's agent, and the one-identity agent that libssh talks to over a socket
// pair while this file's thread relays its signature requests to the user's agent.
#include "ssh/identity_agent.hpp"

#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/sockets.hpp"

namespace vorpex::ssh {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "vorpex::ssh";

tl::unexpected<AppError> listing_failed(std::string_view why) {
  return errors::authentication(fmt::format("SSH Agent 读取密钥失败: {}", why));
}

}  // namespace

Result<std::vector<AgentIdentity>> list_agent_identities(Clock::time_point deadline) {
  auto connection = platform::connect_agent(deadline);
  if (!connection) return listing_failed(connection.error().detail);
  auto reply = (*connection)->exchange(agent::request_identities(), deadline);
  if (!reply) return listing_failed(reply.error().detail);
  auto identities = agent::parse_identities_answer(*reply);
  if (!identities) return listing_failed(identities.error());
  if (identities->empty()) return errors::authentication("SSH Agent 中没有可用的密钥，请先执行 ssh-add");
  return std::move(*identities);
}

IdentityAgent::IdentityAgent(AgentIdentity identity, Clock::time_point deadline, platform::NativeSocket server_fd,
                             platform::NativeSocket client_fd)
    : identity_(std::move(identity)), deadline_(deadline), server_fd_(server_fd), client_fd_(client_fd) {}

Result<std::unique_ptr<IdentityAgent>> IdentityAgent::start(AgentIdentity identity, Clock::time_point deadline) {
  auto pair = platform::connected_socket_pair();
  if (!pair) return tl::unexpected(pair.error());
  std::unique_ptr<IdentityAgent> self(new IdentityAgent(std::move(identity), deadline, pair->first, pair->second));
  try {
    self->thread_ = std::thread([agent = self.get()] { agent->serve(); });
  } catch (const std::system_error& e) {
    return errors::internal(fmt::format("无法启动代理线程: {}", e.what()));
  }
  return self;
}

IdentityAgent::~IdentityAgent() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (user_agent_) user_agent_->interrupt();
  }
  platform::shutdown_socket(server_fd_);
  if (thread_.joinable()) thread_.join();
  platform::close_socket(server_fd_);
  platform::close_socket(client_fd_);
}

std::optional<std::string> IdentityAgent::sign_failure() const {
  std::lock_guard lock(mutex_);
  return sign_failure_;
}

void IdentityAgent::serve() {
  while (auto request = read_request()) {
    if (!write_reply(answer(*request))) return;
  }
}

// A frame whose length cannot be trusted leaves no way to find the next one, so it ends
// the conversation; libssh then sees the agent go away.
std::optional<Bytes> IdentityAgent::read_request() {
  std::uint8_t header[4];
  if (!platform::receive_exact(server_fd_, header)) return std::nullopt;
  auto length = agent::frame_length(header);
  if (!length) {
    log::debug(kLog, "单密钥代理收到无效请求: {}", length.error());
    return std::nullopt;
  }
  Bytes body(*length);
  if (!platform::receive_exact(server_fd_, body)) return std::nullopt;
  return body;
}

bool IdentityAgent::write_reply(ByteView body) { return platform::send_all(server_fd_, agent::frame(body)); }

Bytes IdentityAgent::answer(ByteView request) {
  auto type = agent::message_type(request);
  if (type && *type == static_cast<std::uint8_t>(agent::MessageType::request_identities))
    return agent::identities_answer(std::span(&identity_, 1));
  if (type && *type == static_cast<std::uint8_t>(agent::MessageType::sign_request)) return sign(request);
  return agent::failure();
}

Bytes IdentityAgent::sign(ByteView request) {
  auto signature = signature_for(request);
  std::lock_guard lock(mutex_);
  if (!signature) {
    sign_failure_ = signature.error();
    return agent::failure();
  }
  sign_failure_.reset();
  return agent::sign_response(*signature);
}

// Only our own identity is ever signed for: libssh knows no other, and the user's agent
// must not be asked about keys this attempt was not meant to offer.
agent::Parsed<Bytes> IdentityAgent::signature_for(ByteView request) {
  auto parsed = agent::parse_sign_request(request);
  if (!parsed) return tl::unexpected(parsed.error());
  if (parsed->key_blob != identity_.key_blob) return tl::unexpected(std::string("请求用另一把密钥签名"));
  return forward(*parsed);
}

agent::Parsed<Bytes> IdentityAgent::forward(const agent::SignRequest& request) {
  auto connection = user_agent();
  if (!connection) return tl::unexpected(connection.error());
  auto reply = (*connection)->exchange(agent::sign_request(request), deadline_);
  if (!reply) {
    drop_user_agent();
    return tl::unexpected(reply.error().detail);
  }
  return agent::parse_sign_response(*reply);
}

// Connects outside the lock so that the destructor never waits for a connect; a connection
// made after the destructor began is dropped unused.
agent::Parsed<platform::AgentConnection*> IdentityAgent::user_agent() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return tl::unexpected(std::string("代理正在停止"));
    if (user_agent_) return user_agent_.get();
  }
  auto connected = platform::connect_agent(deadline_);
  if (!connected) return tl::unexpected(connected.error().detail);
  std::lock_guard lock(mutex_);
  if (stopping_) return tl::unexpected(std::string("代理正在停止"));
  user_agent_ = std::move(*connected);
  return user_agent_.get();
}

void IdentityAgent::drop_user_agent() {
  std::lock_guard lock(mutex_);
  user_agent_.reset();
}

}  // namespace vorpex::ssh
