// The Windows clipboard's text, for the Windows desktop shell's read_clipboard_text.
#pragma once

#include <optional>
#include <string>

namespace vorpex::platform {

// The clipboard's Unicode text as UTF-8, up to its terminating zero. nullopt when the
// clipboard holds no text, or stays held open by another program through five attempts
// 10 ms apart, or its data cannot be read. Blocks for at most those 40 ms.
std::optional<std::string> read_clipboard_text();

}  // namespace vorpex::platform
