// Creating, configuring and ending a libssh session over our socket.
#include "ssh/connection_core.hpp"

#include "core/spawn.hpp"
#include "platform/sockets.hpp"
#include "ssh/cipher_order.hpp"
#include "ssh/channel_state.hpp"
#include "ssh/libssh_error.hpp"

namespace vorpex::ssh::detail {
namespace {

// Re-key limits of our client: 1 GiB in either direction, or an hour.
constexpr std::uint64_t kRekeyBytes = std::uint64_t{1} << 30;
constexpr std::uint32_t kRekeySeconds = 3600;

// libssh reads no ~/.ssh or /etc/ssh file: besides its own config files it would read the
// known-hosts files, whose entries reorder the host-key algorithms it asks for.
#ifdef _WIN32
constexpr const char* kNoFile = "NUL";
#else
constexpr const char* kNoFile = "/dev/null";
#endif

// Decided once: the CPU does not change while we run.
bool prefer_ciphers(ssh_session s) {
  static const std::string ciphers = preferred_ciphers(cpu_has_fast_aes());
  if (ciphers.empty()) return true;
  return ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers.c_str()) == SSH_OK &&
         ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers.c_str()) == SSH_OK;
}

}  // namespace

ConnectionCore::ConnectionCore(Strand strand, StreamSocket socket)
    : strand_(strand),
      socket_(std::move(socket)),
      session_(ssh_new()),
      keepalive_timer_(strand),
      progress_(strand) {}

tl::expected<std::shared_ptr<ConnectionCore>, std::string> ConnectionCore::create(Strand strand, StreamSocket socket,
                                                                            const std::string& user) {
  std::shared_ptr<ConnectionCore> core(new ConnectionCore(strand, std::move(socket)));
  ssh_session s = core->session();
  if (s == nullptr) return tl::unexpected(std::string("SSH 库无法创建会话"));

  auto duplicate = platform::duplicate_socket(core->socket_.native_handle());
  if (!duplicate) return tl::unexpected(std::string("无法复制连接的套接字"));
  socket_t fd = *duplicate;
  ssh_set_blocking(s, 0);
  bool process_config = false;
  std::uint64_t rekey_bytes = kRekeyBytes;
  std::uint32_t rekey_seconds = kRekeySeconds;
  const bool ok = ssh_options_set(s, SSH_OPTIONS_FD, &fd) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, kNoFile) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNoFile) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_USER, user.c_str()) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK &&
                  prefer_ciphers(s);
  core->library_fd_ = fd;
  if (!ok) return tl::unexpected(libssh_error_text(s));
  ssh_set_counters(s, &core->raw_counter_, nullptr);
  return core;
}

ConnectionCore::~ConnectionCore() {
  if (event_) ssh_event_remove_session(event_.get(), session_.get());
  event_.reset();
  session_.reset();
  // Until ssh_connect hands it to the session's socket, the duplicate only sits in the
  // options, where ssh_free does not close it.
  if (!connect_called_ && library_fd_ != SSH_INVALID_SOCKET) platform::close_socket(library_fd_);
}

int ConnectionCore::connect_step() {
  connect_called_ = true;
  return ssh_connect(session());
}

boost::asio::awaitable<Status> ConnectionCore::wait_io() {
  co_await wait_socket((ssh_get_poll_flags(session()) & SSH_WRITE_PENDING) != 0);
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) co_return errors::cancelled();
  co_return Status{};
}

void ConnectionCore::start() {
  if (started_ || dead_) return;
  started_ = true;
  event_.reset(ssh_event_new());
  if (!event_ || ssh_event_add_session(event_.get(), session()) != SSH_OK) {
    shutdown("SSH 库无法监视该连接");
    return;
  }
  last_input_ = std::chrono::steady_clock::now();
  spawn_logged(strand_, pump(shared_from_this()), "SSH pump");
  spawn_logged(strand_, keepalive(shared_from_this()), "SSH keepalive");
}

void ConnectionCore::shutdown(std::string reason) {
  if (dead_) return;
  dead_ = std::move(reason);
  closed_.store(true);
  boost::system::error_code ignored;
  // Ends the TCP stream for the peer now, while both descriptors stay open (and so cannot
  // be reused under libssh) until the session is freed.
  socket_.shutdown(boost::asio::socket_base::shutdown_both, ignored);
  socket_.cancel(ignored);
  keepalive_timer_.cancel();
  progress_.notify();
  for (auto* channel : channels_) channel->wake();
}

void ConnectionCore::kick() {
  if (!started_ || dead_) return;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

}  // namespace vorpex::ssh::detail
