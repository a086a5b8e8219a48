// Who runs the program and where their home folder is: the defaults that host import
// falls back on (the ~/.ssh/config file, "~" in paths, the login name of a host).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorpex::platform {

// Linux: HOME, else the password database. Windows: USERPROFILE, else HOME.
// nullopt when none of them names a folder.
std::optional<std::filesystem::path> home_dir();

// The login name of the current user. Linux: USER, then LOGNAME, then the password
// database. Windows: USERNAME. nullopt when none of them gives a name.
std::optional<std::string> current_user_name();

}  // namespace vorpex::platform
