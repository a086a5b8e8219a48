// The remembered page port: one decimal number in "page-port" in the data directory.
#include "app/page_port.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/private_files.hpp"

namespace vorpex::app {
namespace {

constexpr const char* kFile = "page-port";

}  // namespace

std::optional<std::uint16_t> remembered_port(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kFile);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Takes only a whole decimal from 1 to 65535 that is followed by the end of the text or a
  // newline: "8080\n" gives 8080, while an absent file (empty text), "0", "70000" or "8080 x" give
  // nullopt.
  if (ec != std::errc() || port == 0 || port > 65535 || (end != text.data() + text.size() && *end != '\n'))
    return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

void remember_port(const std::filesystem::path& data_dir, std::uint16_t port) {
  // When the file already holds this port, nothing is written.
  if (remembered_port(data_dir) == port) return;
  const auto target = data_dir / kFile;
  const auto temp = data_dir / (std::string(kFile) + ".tmp");
  // When the write reports an error, the rename is skipped and the old file stays as it was; a
  // failed rename is ignored too.
  if (platform::write_private_file(temp, std::to_string(port) + "\n")) return;
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
}

}  // namespace vorpex::app
