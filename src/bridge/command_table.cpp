// Command look-up and the bridge's own argument error text.
#include "bridge/command_table.hpp"

#include <stdexcept>

namespace vorpex::bridge {

std::string invalid_args_text(std::string_view command, std::string_view arg, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason);
}

std::string value_text(const Command& command, const json::value& value) {
  // For a text-writing command the value is a JSON string holding JSON text, so its characters are
  // returned unquoted for splicing; every other value is serialized.
  if (command.run_text) return std::string(value.get_string().data(), value.get_string().size());
  return json::serialize(value);
}

std::string unknown_command_text(std::string_view command) { return fmt::format("unknown command `{}`", command); }

void CommandTable::add(std::string name, Command c) {
  // emplace never replaces an entry, so a false second means the name was already present.
  if (!commands_.emplace(name, std::move(c)).second)
    throw std::logic_error("command registered twice: " + name);
}

const Command* CommandTable::find(std::string_view name) const {
  // The transparent hash and std::equal_to<> let a string_view be looked up without building a
  // std::string.
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace vorpex::bridge
