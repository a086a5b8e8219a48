// The sudo command line of the atomic write script.
#include "editor/write_script.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace vorpex::editor {

std::string elevated_command_line(bool password, const ScriptArgs& args) {
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += text::shell_quote(a);
  }
  const auto script = text::shell_quote(kAtomicWriteScript);
  if (password) return fmt::format("sudo -S -p '' sh -c {} -- {}", script, joined);
  return fmt::format("sudo -n sh -c {} -- {}", script, joined);
}

}  // namespace vorpex::editor
