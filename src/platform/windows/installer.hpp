// How an update's installer package is handed to the system's installer on Windows.
#pragma once

#include <filesystem>
#include <string>

namespace vorpex::platform {

// The command line that installs `package` with `installer` (msiexec) in passive mode:
// a progress window and no questions. Each path is quoted so that CreateProcess and the
// installer read it back whole, spaces and quotes included.
std::wstring installer_command_line(const std::filesystem::path& installer, const std::filesystem::path& package);

}  // namespace vorpex::platform
