// Reads the few command-line options and runs the application.
#include "app/command_line.hpp"

#include <charconv>
#include <cstring>
#include <iostream>
#include <string_view>

#include "app/startup.hpp"

namespace vorpex::app {
namespace {

constexpr std::string_view kUsage =
    "usage: vorpex [--serve] [--port N]\n"
    "  --serve    serve the interface on 127.0.0.1 and print its address\n"
    "  --port N   listen on port N instead of an ephemeral port\n";

}  // namespace

int main_with(int argc, char** argv, update::Product product) {
  StartOptions options;
  options.product = std::move(product);
  // args keeps every argument after the program name, recognised options included.
  options.args.assign(argv + 1, argv + argc);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--serve") {
      options.serve = true;
    } else if (a == "--port" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      unsigned port = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      // The whole value must parse: "80x" fails the end check, "70000" fails the range check and
      // "-1" fails because an unsigned parse rejects the sign.
      if (ec != std::errc() || end != v.data() + v.size() || port > 65535) {
        std::cerr << "vorpex: invalid port: " << v << "\n" << kUsage;
        // Usage errors exit with 2 and `--help` exits with 0, both before anything starts.
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "vorpex: unknown option: " << a << "\n" << kUsage;
      return 2;
    }
  }
  return run(options);
}

}  // namespace vorpex::app
