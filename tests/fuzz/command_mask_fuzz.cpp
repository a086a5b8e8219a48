// Feeds arbitrary command lines to the masking that runs before the command history
// stores them: the result is the line's tokens joined by single spaces, never longer
// than the line plus a mask per token.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/command_mask.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string command(reinterpret_cast<const char*>(data), size);
  const std::string masked = vorpex::store::mask_command(command);
  if (!masked.empty() && (masked.front() == ' ' || masked.back() == ' ')) __builtin_trap();
  if (masked.find("  ") != std::string::npos) __builtin_trap();
  if (masked.size() > 4 * command.size() + 8) __builtin_trap();
  return 0;
}
