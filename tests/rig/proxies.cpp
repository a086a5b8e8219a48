// Starting tinyproxy and microsocks on a free port, retrying when the port was taken
// between picking and binding it.
#include "rig/proxies.hpp"

#include <fmt/format.h>

#include <functional>
#include <vector>

#include "rig/workdir.hpp"

namespace vorpex::rig {
namespace {

// `argv_for` prepares whatever the server needs for a port and returns its command line.
Expected<std::uint16_t> start_on_free_port(
    Process& process, const std::filesystem::path& log, std::string_view what,
    const std::function<Expected<std::vector<std::string>>(std::uint16_t)>& argv_for) {
  // Up to five ports are tried; only a port conflict found in the log leads to another try.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = free_port();
    if (!port) return port;
    auto argv = argv_for(*port);
    if (!argv) return tl::unexpected(argv.error());
    // The log is deleted before each attempt so that the "in use" search sees only this attempt's
    // output.
    std::filesystem::remove(log);
    auto spawned = Process::spawn({std::move(*argv), {}, log});
    if (!spawned) return tl::unexpected(spawned.error());
    // Move assignment stops the process left over from a failed earlier attempt.
    process = std::move(*spawned);
    auto ready = wait_until(
        process, [&] { return port_accepts(*port) && process.running(); }, 10s, what, log);
    if (ready) return *port;
    // Any failure without "in use" in the log is returned at once with wait_until's message.
    if (read_text(log).find("in use") == std::string::npos) return tl::unexpected(ready.error());
  }
  return fail(fmt::format("{} could not bind a port; its log ends with:\n{}", what, log_tail(log)));
}

}  // namespace

Expected<HttpProxy> HttpProxy::start(ProxyOptions options) {
  auto dir = instance_dir("tinyproxy");
  if (!dir) return tl::unexpected(dir.error());
  HttpProxy proxy;
  proxy.dir = *dir;
  proxy.log = proxy.dir / "tinyproxy.log";
  if (options.authenticate) {
    proxy.user = "proxyuser";
    proxy.password = "Proxy-pass-1";
  }
  const auto config = proxy.dir / "tinyproxy.conf";
  // The lambda writes the config for each candidate port, since tinyproxy takes its port from the
  // file. The credentials are set beforehand so that the BasicAuth line has them.
  auto port = start_on_free_port(
      proxy.process_, proxy.log, "tinyproxy",
      [&](std::uint16_t port) -> Expected<std::vector<std::string>> {
        std::string text = fmt::format(
            "Port {}\nListen 127.0.0.1\nAllow 127.0.0.1\nUser nobody\nGroup nogroup\n"
            "Timeout 600\nMaxClients 100\nLogLevel Info\nDisableViaHeader Yes\n",
            port);
        if (options.authenticate)
          text += fmt::format("BasicAuth {} {}\n", proxy.user, proxy.password);
        if (auto written = write_file(config, text, 0644); !written) {
          return tl::unexpected(written.error());
        }
        // -d keeps tinyproxy in the foreground, so the spawned pid is the server itself.
        return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config.string()};
      });
  if (!port) return tl::unexpected(port.error());
  proxy.port = *port;
  return proxy;
}

Expected<SocksProxy> SocksProxy::start(ProxyOptions options) {
  auto dir = instance_dir("microsocks");
  if (!dir) return tl::unexpected(dir.error());
  SocksProxy proxy;
  proxy.dir = *dir;
  proxy.log = proxy.dir / "microsocks.log";
  if (options.authenticate) {
    proxy.user = "socksuser";
    proxy.password = "Socks-pass-1";
  }
  // microsocks takes its address, port and optional credentials on the command line, so each
  // attempt needs no file.
  auto port =
      start_on_free_port(proxy.process_, proxy.log, "microsocks",
                         [&](std::uint16_t port) -> Expected<std::vector<std::string>> {
                           std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1",
                                                         "-p", std::to_string(port)};
                           if (options.authenticate)
                             argv.insert(argv.end(), {"-u", proxy.user, "-P", proxy.password});
                           return argv;
                         });
  if (!port) return tl::unexpected(port.error());
  proxy.port = *port;
  return proxy;
}

}  // namespace vorpex::rig
