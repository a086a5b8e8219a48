// Quoting for the POSIX shell and the sudo command line.
#include "editor/write_script.hpp"

#include <fmt/format.h>

namespace vorpex::editor {

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string elevated_command_line(bool password, const ScriptArgs& args) {
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += shell_quote(a);
  }
  const auto script = shell_quote(kAtomicWriteScript);
  if (password) return fmt::format("sudo -S -p '' sh -c {} -- {}", script, joined);
  return fmt::format("sudo -n sh -c {} -- {}", script, joined);
}

}  // namespace vorpex::editor
