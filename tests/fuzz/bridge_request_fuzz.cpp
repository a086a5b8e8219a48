// Feeds arbitrary bytes to the bridge's request side as the listener reads them: the HTTP
// parser with the bridge's limits, the Host, Origin and token checks, and the command's
// JSON arguments decoded into every argument type a command can take.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "bridge/command_table.hpp"
#include "bridge/http_checks.hpp"

namespace {

using namespace vorpex;
namespace http = boost::beast::http;

// A fixed port and a 64-character token for the header checks to compare arbitrary Host, Origin
// and Authorization values against.
constexpr std::uint16_t kPort = 48213;
const std::string kToken(64, 'a');

// Built once on first use and shared by every input. Each handler just returns true, so only
// argument decoding can fail.
const bridge::CommandTable& table() {
  static const bridge::CommandTable t = [] {
    bridge::CommandTable t;
    const auto ok = [](auto&&...) -> Result<bool> { return true; };
    t.sync("numbers", ok, bridge::arg<std::int64_t>("id"), bridge::arg<std::uint16_t>("port"),
           bridge::arg<std::uint32_t>("cols"), bridge::arg<std::optional<std::int64_t>>("limit"));
    t.sync("texts", ok, bridge::arg<std::string>("path"), bridge::arg<bool>("force"),
           bridge::arg<std::optional<std::string>>("cwd"), bridge::arg<json::object>("input"));
    t.sync("lists", ok, bridge::arg<std::vector<std::uint8_t>>("data"), bridge::arg<std::vector<std::int64_t>>("ids"),
           bridge::arg<std::optional<std::vector<std::string>>>("names"));
    return t;
  }();
  return t;
}

// Bodies that are not JSON objects stop here. Each object is decoded against all three commands,
// so every field is tried as every argument type.
void decode_arguments(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return;
  const bridge::Call call;
  // These are the three names registered in table(), so find returns a command for each.
  for (const char* name : {"numbers", "texts", "lists"}) (void)table().find(name)->run_sync(call, v.get_object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  // Limits of 9 MiB of body and 16 KiB of headers. eager lets a single put parse the body along
  // with the header.
  parser.body_limit(9u << 20);
  parser.header_limit(16 * 1024);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  // The header checks need a complete header. Argument decoding also needs the whole body.
  if (ec || !parser.is_header_done()) return 0;
  const auto& req = parser.get();
  (void)bridge::host_allowed(req[http::field::host], kPort);
  (void)bridge::origin_allowed(req[http::field::origin], kPort);
  (void)bridge::bearer_matches(req[http::field::authorization], kToken);
  if (parser.is_done()) decode_arguments(req.body());
  return 0;
}
