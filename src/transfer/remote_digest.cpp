// Hashing a remote file's first bytes with the server's own tools.
#include "transfer/remote_digest.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace vorpex::transfer {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Passed to each log::debug call so that these messages can be filtered as one group.
constexpr std::string_view kLogTarget = "vorpex::transfer";
// SHA-256 is 32 bytes, which is 64 hex characters.
constexpr std::size_t kDigestHex = 64;
// sha256sum prints the digest, two spaces and the name ("-"); anything longer is not it.
constexpr std::size_t kOutputLimit = 256;

// Standard output until the channel closes, and the exit status.
Task<std::string> read_output(ssh::Channel& channel) {
  // Only standard output is kept; stderr data is read and dropped.
  std::string out;
  std::optional<int> status;
  for (;;) {
    auto event = co_await channel.next();
    if (!event) co_return tl::unexpected(event.error());
    if (auto* data = std::get_if<ssh::Channel::Data>(&*event)) {
      if (!data->is_stderr) out.append(as_text(data->bytes));
      // The size check runs after every data event, stderr included, so output stops being
      // collected once it passes kOutputLimit rather than growing until the channel closes.
      if (out.size() > kOutputLimit) co_return errors::transfer("摘要输出过长");
      continue;
    }
    // The exit status may arrive before Closed, so it is stored and the loop keeps reading until
    // the channel closes.
    if (auto* exited = std::get_if<ssh::Channel::ExitStatus>(&*event)) status = exited->code;
    if (std::holds_alternative<ssh::Channel::Closed>(*event)) break;
  }
  // A channel that closes without reporting any exit status leaves `status` empty, and an empty
  // optional compares unequal to 0, so that also counts as failure.
  if (status != 0) co_return errors::transfer("摘要命令失败");
  co_return out;
}

Task<std::string> read_output_in_time(ssh::Channel& channel) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kRemoteDigestLimit);
  // Whichever finishes first wins and the other is cancelled. Index 0 of the variant is the
  // command's result (success or error); index 1 means the timer fired first.
  auto outcome = co_await (read_output(channel) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (auto* done = std::get_if<0>(&outcome)) co_return std::move(*done);
  co_return errors::transfer("摘要命令超时");
}

bool is_lower_hex(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string prefix_digest_command(std::string_view path, std::uint64_t length) {
  // "--" keeps head from reading a path that starts with "-" as an option. For length 4096 and
  // path a.part, this gives head -c 4096 -- followed by the quoted path, then | sha256sum.
  return fmt::format("head -c {} -- {} | sha256sum", length, text::shell_quote(path));
}

namespace {

Task<std::string> exec_prefix_sha256(std::shared_ptr<ssh::Connection> connection, std::string path,
                                     std::uint64_t length) {
  auto channel = co_await connection->open_session();
  if (!channel) co_return tl::unexpected(channel.error());
  auto started = co_await channel->request_exec(prefix_digest_command(path, length));
  if (!started) co_return tl::unexpected(started.error());
  auto out = co_await read_output_in_time(*channel);
  // The channel is closed on both the success and the error path before any error is returned.
  co_await channel->close();
  if (!out) co_return tl::unexpected(out.error());
  // For output "<64 hex> -\n", the digest is the first 64 characters. Output of exactly 64
  // characters fails the size test before (*out)[64] is read, so the index is never out of range.
  const auto digest = out->substr(0, std::min(out->size(), kDigestHex));
  if (digest.size() != kDigestHex || !is_lower_hex(digest) || out->size() == kDigestHex || (*out)[kDigestHex] != ' ')
    co_return errors::transfer("摘要输出无法识别");
  co_return digest;
}

}  // namespace

Task<std::string> remote_prefix_sha256(std::shared_ptr<sftp::Client> client,
                                       std::shared_ptr<ssh::Connection> connection, std::string path,
                                       std::uint64_t length) {
  // The check-file answer is raw hash bytes, hex-encoded here. If the server refuses, the code
  // falls through to exec rather than failing.
  if (client->offers("check-file") || client->offers("check-file-name")) {
    auto hash = co_await client->check_file(path, "sha256", length);
    if (hash) co_return crypto::hex(*hash);
    log::debug(kLogTarget, "服务器的 check-file 未给出 SHA-256: {}", hash.error().detail);
  }
  // Without a connection there is no exec fallback, so the server cannot hash.
  if (!connection) co_return errors::transfer("没有可执行命令的连接");
  co_return co_await exec_prefix_sha256(std::move(connection), std::move(path), length);
}

}  // namespace vorpex::transfer
