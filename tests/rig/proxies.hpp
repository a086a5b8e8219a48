// The proxies a connection can go through: tinyproxy for HTTP CONNECT (Basic auth) and
// microsocks for SOCKS5 (user name and password), each on its own free port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "rig/common.hpp"
#include "rig/process.hpp"

namespace vorpex::rig {

struct ProxyOptions {
  bool authenticate = true;  // false: the proxy asks for no credentials
};

// tinyproxy allows CONNECT to any port (it has no ConnectPort line) from 127.0.0.1 only.
class HttpProxy {
 public:
  static Expected<HttpProxy> start(ProxyOptions options = {});

  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string user;      // empty without authentication
  std::string password;  // empty without authentication
  std::filesystem::path dir;
  std::filesystem::path log;

  void stop() { process_.stop(); }

 private:
  Process process_;
};

class SocksProxy {
 public:
  static Expected<SocksProxy> start(ProxyOptions options = {});

  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string user;      // empty without authentication
  std::string password;  // empty without authentication
  std::filesystem::path dir;
  std::filesystem::path log;

  void stop() { process_.stop(); }

 private:
  Process process_;
};

}  // namespace vorpex::rig
