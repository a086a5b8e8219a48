// Listening, the HTTP side of the bridge, and command execution.
#include "bridge/server.hpp"

#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "bridge/http_checks.hpp"
#include "bridge/page_socket.hpp"
#include "core/log.hpp"
#include "core/spawn.hpp"

namespace vorpex::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using asio::use_awaitable;

namespace {

// Log category passed to log::error and log::debug in this file.
constexpr std::string_view kLog = "vorpex::bridge";
// Set before each header read, so it also limits how long a kept-alive connection may sit idle
// between requests.
constexpr auto kHeaderTimeout = std::chrono::seconds(10);
// Replaces the header timer only when a body is still to come after the header has been read.
constexpr auto kBodyTimeout = std::chrono::seconds(60);
constexpr std::string_view kHashedAssets = "/assets/";
// One year in seconds, together with immutable, so the view need not revalidate hashed assets.
constexpr std::string_view kKeepForever = "public, max-age=31536000, immutable";
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Every response leaves with the listener's CSP, no-store, nosniff and no-referrer, and keeps the
// connection alive only if the request asked for it. prepare_payload sets Content-Length from the
// body, so callers that change the body afterwards get the length of the original. handle_asset
// relies on this for HEAD.
Response respond(const Request& req, http::status status, std::string_view type, std::string body,
                 const std::string& csp) {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set("Content-Security-Policy", csp);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// A string literal passed here converts to a JSON string, so an error body such as unauthorized
// arrives quoted and still parses as JSON on the page.
Response respond_json(const Request& req, http::status status, const json::value& v, const std::string& csp) {
  return respond(req, status, "application/json", json::serialize(v), csp);
}

// Only the media type before any parameter is compared: "application/json; charset=utf-8" matches.
// The comparison is exact, so a different case or a space before ';' does not match.
bool is_json_type(std::string_view type) {
  return type.substr(0, type.find(';')) == "application/json";
}

}  // namespace

// The payload is serialized once for all pages. Expired entries are pruned and the live ones are
// pinned under the lock, and sending happens after the lock is released, so send_text never runs
// while pages_mutex is held.
void ServerContext::emit(std::string_view name, const json::value& payload) {
  const std::string text = json::serialize(json::object{{"event", name}, {"payload", payload}});
  std::vector<std::shared_ptr<PageSocket>> live;
  {
    std::lock_guard lock(pages_mutex);
    std::erase_if(pages, [](const auto& w) { return w.expired(); });
    for (auto& w : pages)
      if (auto p = w.lock()) live.push_back(std::move(p));
  }
  for (auto& p : live) p->send_text(text);
}

namespace {

// An exception that escaped a command body (a bug): logged, and an internal error for the page.
json::value escaped(const Call& call, const std::exception& e) {
  log::error(kLog, "command {} failed unexpectedly: {}", call.command, e.what());
  // The page receives only the display text of an internal error, while the log keeps the command
  // name with it.
  return json::value(AppError{AppError::Kind::internal, e.what()}.display());
}

}  // namespace

// Async bodies run on the awaiting coroutine's executor, and sync bodies run inline; the caller
// chooses where, as handle_ipc does by spawning sync ones on the store pool. Any std::exception
// becomes an error reply instead of ending the coroutine.
asio::awaitable<Reply> run_command(ServerContext& ctx, const Command& command, Call call, json::object args) {
  (void)ctx;
  try {
    if (command.is_async) co_return co_await command.run_async(std::move(call), std::move(args));
    co_return command.run_sync(call, args);
  } catch (const std::exception& e) {
    co_return tl::unexpected(escaped(call, e));
  }
}

TextReply run_text_command(const Command& command, const Call& call, const json::object& args) {
  try {
    return command.run_text(call, args);
  } catch (const std::exception& e) {
    return tl::unexpected(escaped(call, e));
  }
}

// The token is created here, once per Server. port and csp stay unset until start succeeds, so
// page_url and the Host and Origin checks are meaningful only after start.
Server::Server(asio::any_io_executor io, asio::any_io_executor store, const CommandTable& table,
               ServerOptions options)
    : ctx_{table, io, store, options, AssetSource(options.ui_dir), make_token()},
      acceptor_(asio::make_strand(io)) {}

Server::~Server() { stop(); }

// Each step runs only if the previous one left ec clear, so the first failure is the one reported.
// The port is read back from the socket because option port 0 binds an ephemeral one, and the CSP
// is built from that real port.
Status Server::start() {
  boost::system::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), ctx_.options.port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return errors::internal(fmt::format("无法监听 127.0.0.1:{}: {}", ctx_.options.port, ec.message()));
  ctx_.port = acceptor_.local_endpoint().port();
  ctx_.csp = content_security_policy(ctx_.port);
  spawn_logged(acceptor_.get_executor(), accept_loop(), "bridge accept loop");
  return {};
}

// Closing the acceptor makes the pending accept complete with operation_aborted, which ends
// accept_loop. The pages are shut after the lock is released, and the list is cleared so a second
// call, such as the one from the destructor, finds nothing left to shut.
void Server::stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  std::vector<std::shared_ptr<PageSocket>> live;
  {
    std::lock_guard lock(ctx_.pages_mutex);
    for (auto& w : ctx_.pages)
      if (auto p = w.lock()) live.push_back(std::move(p));
    ctx_.pages.clear();
  }
  for (auto& p : live) p->shut();
}

std::string Server::page_url() const { return fmt::format("http://127.0.0.1:{}/#token={}", ctx_.port, ctx_.token); }

// Each accepted socket gets its own strand on the io executor. An aborted accept or a closed
// acceptor ends the loop; any other accept error is skipped and the loop accepts again.
asio::awaitable<void> Server::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(ctx_.io), asio::as_tuple(use_awaitable));
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) continue;
    // A keystroke's echo is a small frame right behind a small reply: Nagle would hold it
    // back for the page's delayed acknowledgement.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto ex = socket.get_executor();
    spawn_logged(ex, serve_http(std::move(socket)), "bridge connection");
  }
}

namespace {

// Answers one POST /ipc/<command>.
asio::awaitable<Response> handle_ipc(ServerContext& ctx, Request& req) {
  // The checks run in this order: method, then Origin (only when one is sent, so scripts without
  // it pass), then the bearer token, then the command lookup.
  const std::string& csp = ctx.csp;
  if (req.method() != http::verb::post)
    co_return respond_json(req, http::status::method_not_allowed, "POST required", csp);
  if (auto origin = req[http::field::origin]; !origin.empty() && !origin_allowed(origin, ctx.port))
    co_return respond_json(req, http::status::forbidden, "forbidden origin", csp);
  if (!bearer_matches(req[http::field::authorization], ctx.token))
    co_return respond_json(req, http::status::unauthorized, "unauthorized", csp);

  // Strips the five characters of "/ipc/". serve_http routes here only targets that start with
  // that prefix.
  const std::string name(req.target().substr(5));
  const Command* command = ctx.table.find(name);
  if (command == nullptr)
    co_return respond_json(req, http::status::not_found, json::string(unknown_command_text(name)), csp);

  RawRequest raw;
  raw.content_type = std::string(req[http::field::content_type]);
  if (auto meta = req.find("x-vorpex-meta"); meta != req.end()) raw.meta_header = std::string(meta->value());
  json::object args;
  // Arguments come from the body only for a JSON content type with a non-empty body. Otherwise
  // they stay empty and the command reads the raw-body form through call.raw.
  if (is_json_type(raw.content_type) && !req.body().empty()) {
    boost::system::error_code ec;
    json::value v = json::parse(req.body(), ec);
    if (ec || !v.is_object())
      co_return respond_json(req, http::status::bad_request, "arguments must be a JSON object", csp);
    args = std::move(v.get_object());
  }
  raw.body = std::move(req.body());

  Call call;
  call.command = name;
  // call.raw points at a local of this frame. The command is awaited to completion below, so the
  // pointer outlives its use.
  call.raw = &raw;
  call.emit = [&ctx](std::string_view n, json::value p) { ctx.emit(n, p); };
  // Requests over HTTP never get a stream channel: every request for one receives an empty
  // pointer.
  call.channel = [](std::uint64_t) { return std::shared_ptr<StreamChannel>(); };

  // Kept out of a conditional expression: g++ 12 mishandles temporaries of co_await there.
  Reply reply;
  // Async commands continue on this connection's strand. Sync ones go to the store pool so
  // blocking work never holds the I/O thread, and co_spawn resumes this coroutine afterwards.
  if (command->is_async) {
    reply = co_await run_command(ctx, *command, std::move(call), std::move(args));
  } else {
    reply = co_await asio::co_spawn(ctx.store, run_command(ctx, *command, std::move(call), std::move(args)),
                                    use_awaitable);
  }
  // The header is the Base64 of metadata that may hold a sudo password.
  if (raw.meta_header) OPENSSL_cleanse(raw.meta_header->data(), raw.meta_header->size());
  log::debug(kLog, "POST /ipc/{} -> {}", name, reply ? "ok" : "error");
  // Success sends 200 with the command's own value text. Every command error is a 400 carrying the
  // error value.
  if (reply) co_return respond(req, http::status::ok, "application/json", value_text(*command, *reply), csp);
  co_return respond_json(req, http::status::bad_request, reply.error(), csp);
}

Response handle_asset(ServerContext& ctx, const Request& req) {
  // Only GET and HEAD are served; any other method gets an empty 405.
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return respond(req, http::status::method_not_allowed, "text/plain", "", ctx.csp);
  auto asset = ctx.assets.find(req.target());
  if (!asset) return respond(req, http::status::not_found, "text/plain; charset=utf-8", "not found", ctx.csp);
  auto res = respond(req, http::status::ok, asset->mime, std::move(asset->body), ctx.csp);
  // The build names every file under assets/ after a hash of its content, so a name never
  // changes meaning: the view may keep them, and its engine the compiled scripts, from one
  // launch to the next. The page itself is never kept, so a new build's names are seen at once.
  if (req.target().starts_with(kHashedAssets)) res.set(http::field::cache_control, kKeepForever);
  // The body is cleared after respond has computed Content-Length, so a HEAD reply still reports
  // the asset's full size.
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

}  // namespace

// A fresh parser per request; the buffer is kept across requests because it may already hold bytes
// of the next pipelined one. The body limit is options.max_body (9 MiB by default), and headers
// are limited to 16 KiB.
asio::awaitable<void> Server::serve_http(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(ctx_.options.max_body);
    parser.header_limit(16 * 1024);
    // Headers of a loopback request arrive at once: a client that dribbles them (or sits
    // idle between requests) is dropped after a short while; a large body gets longer.
    stream.expires_after(kHeaderTimeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(use_awaitable));
    if (!ec && !parser.is_done()) {
      stream.expires_after(kBodyTimeout);
      std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
    }
    // The request was never fully parsed, so a stand-alone HTTP/1.1 request object supplies the
    // version for the 413, and the connection closes after the reply.
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      Request head;
      head.version(11);
      auto res = respond(head, http::status::payload_too_large, "text/plain", "request too large", ctx_.csp);
      res.keep_alive(false);
      co_await http::async_write(stream, res, asio::as_tuple(use_awaitable));
      break;
    }
    if (ec) break;
    Request req = parser.release();

    Response res;
    // The Host check comes first for every request, WebSocket upgrades included.
    if (!host_allowed(req[http::field::host], ctx_.port)) {
      res = respond(req, http::status::forbidden, "text/plain", "forbidden host", ctx_.csp);
    } else if (beast::websocket::is_upgrade(req)) {
      const bool allowed = req.target() == "/ws" && origin_allowed(req[http::field::origin], ctx_.port);
      if (allowed) {
        // The stream moves into the page session, so this coroutine returns without the shutdown
        // below.
        auto session = std::make_shared<PageSocket>(std::move(stream), ctx_);
        co_await session->run(std::move(req));
        co_return;
      }
      res = respond(req, http::status::forbidden, "text/plain", "forbidden", ctx_.csp);
    } else if (req.target().starts_with("/ipc/")) {
      res = co_await handle_ipc(ctx_, req);
    } else {
      res = handle_asset(ctx_, req);
    }
    // A write error or a request without keep-alive ends the connection.
    const bool keep = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(use_awaitable));
    if (wec || !keep) break;
  }
  boost::system::error_code ec;
  // Errors from the shutdown are ignored, since the peer may already be gone.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace vorpex::bridge
