// Running the atomic write script: open, password, handshake, body, exit status.
#include "editor/elevated.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "editor/names.hpp"
#include "editor/write_script.hpp"

namespace vorpex::editor {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kLogTarget = "vorpex::editor";

// Standard output and standard error as they arrived, kept apart.
struct Streams {
  std::string out;
  std::string err;
};

// ready means the script will take the body. conflict means the script found the file changed.
enum class Marker { none, ready, conflict };

// Only the tail of a stream is tested, so a marker counts only while it is the last thing received
// on that stream.
Marker marker_at_end(const std::string& s) {
  if (s.ends_with("VORPEX_READY\n")) return Marker::ready;
  if (s.ends_with("VORPEX_CONFLICT\n")) return Marker::conflict;
  return Marker::none;
}

// How the handshake ended: a marker, or the reason text of the refusal.
struct Handshake {
  Marker marker = Marker::none;
  std::string reason;
};

// OpenSSH sends a command's end of file before its exit status: after end of file the
// status is still awaited, so a refused sudo reads as Exited(N) rather than Eof.
asio::awaitable<Handshake> read_handshake(ssh::Channel& channel, Streams& streams) {
  bool eof = false;
  for (;;) {
    auto event = co_await channel.next();
    if (!event) co_return Handshake{Marker::none, eof ? "Eof" : "Closed"};
    if (auto* data = std::get_if<ssh::Channel::Data>(&*event)) {
      auto& sink = data->is_stderr ? streams.err : streams.out;
      sink.append(as_text(data->bytes));
      for (const auto* s : {&streams.out, &streams.err})
        if (auto m = marker_at_end(*s); m != Marker::none) co_return Handshake{m, {}};
      continue;
    }
    if (auto* status = std::get_if<ssh::Channel::ExitStatus>(&*event))
      co_return Handshake{Marker::none, fmt::format("Exited({})", status->code)};
    if (std::holds_alternative<ssh::Channel::Eof>(*event)) eof = true;
    if (std::holds_alternative<ssh::Channel::Closed>(*event)) co_return Handshake{Marker::none, eof ? "Eof" : "Closed"};
  }
}

// The read races a kHandshakeLimit timer, and the || operator cancels whichever side has not
// finished. If the timer wins, the reason is "Timeout".
asio::awaitable<Handshake> wait_handshake(ssh::Channel& channel, Streams& streams) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kHandshakeLimit);
  auto outcome = co_await (read_handshake(channel, streams) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (auto* done = std::get_if<0>(&outcome)) co_return std::move(*done);
  co_return Handshake{Marker::none, "Timeout"};
}

// The exit status once the script ended; stderr keeps collecting meanwhile.
asio::awaitable<std::optional<int>> read_exit(ssh::Channel& channel, Streams& streams) {
  for (;;) {
    auto event = co_await channel.next();
    if (!event) co_return std::optional<int>{};
    if (auto* data = std::get_if<ssh::Channel::Data>(&*event)) {
      (data->is_stderr ? streams.err : streams.out).append(as_text(data->bytes));
      continue;
    }
    if (auto* status = std::get_if<ssh::Channel::ExitStatus>(&*event)) co_return std::optional<int>(status->code);
    if (std::holds_alternative<ssh::Channel::Closed>(*event)) co_return std::optional<int>{};
  }
}

// Both a timeout after kScriptLimit and a channel that ends without a status yield an empty
// result, which send_body treats as failure.
asio::awaitable<std::optional<int>> wait_exit(ssh::Channel& channel, Streams& streams) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kScriptLimit);
  auto outcome = co_await (read_exit(channel, streams) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (auto* done = std::get_if<0>(&outcome)) co_return std::move(*done);
  co_return std::optional<int>{};
}

// The mode keeps the permission bits and the setuid, setgid and sticky bits and is written in
// octal, so 0100644 becomes "644". A missing mode also gives "644". The owner is written "uid:gid"
// or left empty, the expected baseline is written "size:mtime", and force becomes "1" or "0".
ScriptArgs script_args(const CurrentFile& current, const Baseline& expected, bool force) {
  const auto& a = current.attrs;
  const std::uint32_t mode = a.permissions ? (*a.permissions & 07777) : 0644;
  return ScriptArgs{current.target,
                    fmt::format("{:o}", mode),
                    a.owner ? fmt::format("{}:{}", a.owner->first, a.owner->second) : std::string(),
                    make_stamp(),
                    fmt::format("{}:{}", expected.size, expected.mtime),
                    force ? "1" : "0"};
}

// Opens the channel, starts the command and hands sudo its password.
Task<ssh::Channel> start_script(std::shared_ptr<ssh::Connection> connection, std::string command_line,
                                Elevation& elevation) {
  // The order is: open the session, start the command, then write the password line before any
  // read, so sudo finds it on standard input.
  auto channel = co_await connection->open_session();
  if (!channel) co_return errors::connection(fmt::format("无法打开 exec 通道: {}", channel.error().detail));
  auto started = co_await channel->request_exec(std::move(command_line));
  if (!started) co_return errors::connection(fmt::format("无法执行远端命令: {}", started.error().detail));
  if (elevation.with_password) {
    auto sent = co_await channel->write(elevation.password_line.view());
    // The password buffer is emptied right after the write, whether or not it succeeded, so the
    // caller's Elevation no longer holds the password afterwards.
    elevation.password_line = SecretBytes();
    if (!sent) co_return errors::connection(fmt::format("写入 stdin 失败: {}", sent.error().detail));
  }
  co_return std::move(*channel);
}

// Standard error is trimmed and converted to valid UTF-8. A missing exit status prints as "None".
std::string failure_text(const std::optional<int>& status, const Streams& streams) {
  const auto err = std::string(text::trim(text::to_valid_utf8(streams.err)));
  return fmt::format("提权保存失败（退出码 {}）：{}", status ? std::to_string(*status) : std::string("None"),
                     err.empty() ? std::string("无错误输出") : err);
}

// From the handshake's READY on: the body, end of file, the exit status.
Task<void> send_body(ssh::Channel& channel, Streams& streams, ByteView body) {
  // The body is sent only after READY. The end of file tells the script the body is complete. The
  // channel is closed before the status is judged, and a missing or non-zero status becomes a
  // transfer error carrying standard error.
  if (auto w = co_await channel.write(body); !w)
    co_return errors::connection(fmt::format("写入 stdin 失败: {}", w.error().detail));
  if (auto e = co_await channel.send_eof(); !e)
    co_return errors::connection(fmt::format("写入 stdin 失败: {}", e.error().detail));
  auto status = co_await wait_exit(channel, streams);
  co_await channel.close();
  if (!status || *status != 0) co_return errors::transfer(failure_text(status, streams));
  co_return Result<void>{};
}

}  // namespace

Task<SaveOutcome> save_elevated(std::shared_ptr<ssh::Connection> connection, std::shared_ptr<sftp::Client> client,
                                const CurrentFile& current, const Baseline& expected, bool force,
                                Elevation& elevation, ByteView body) {
  // `with_password` is copied before start_script, which clears the password line inside
  // `elevation`.
  const bool with_password = elevation.with_password;
  log::debug(kLogTarget, "提权保存 {}（{}，{} 字节）", current.target, with_password ? "password" : "passwordless",
             body.size());
  auto command_line = elevated_command_line(with_password, script_args(current, expected, force));
  auto channel = co_await start_script(std::move(connection), std::move(command_line), elevation);
  if (!channel) co_return tl::unexpected(std::move(channel.error()));
  Streams streams;
  auto handshake = co_await wait_handshake(*channel, streams);
  // A conflict reported by the script is answered with the file and baseline the caller read
  // earlier, not with anything from the script.
  if (handshake.marker == Marker::conflict) {
    co_await channel->close();
    co_return SaveOutcome(Conflict{current.bytes, current.baseline});
  }
  // Any other handshake end closes the channel before a single body byte is written.
  if (handshake.marker != Marker::ready) {
    co_await channel->close();
    co_return errors::connection(fmt::format("提权校验未通过（{}），文件内容未发送", handshake.reason));
  }
  if (auto sent = co_await send_body(*channel, streams, body); !sent) co_return tl::unexpected(std::move(sent.error()));
  // The new baseline takes size and time from a fresh stat and the digest from the body that was
  // sent, without reading the file back.
  auto after = co_await client->stat(current.target);
  if (!after) co_return tl::unexpected(AppError{AppError::Kind::transfer, "读取保存后属性失败: " + after.error().detail});
  co_return SaveOutcome(Saved{make_baseline(*after, sha256_hex(body)), std::nullopt, std::nullopt});
}

}  // namespace vorpex::editor
