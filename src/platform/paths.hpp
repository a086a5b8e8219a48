// Per-user folders: where Vorpex keeps its data and its own configuration.
#pragma once

#include <filesystem>

namespace vorpex::platform {

// The data directory: VORPEX_DATA_DIR when set; else on Linux
// $XDG_DATA_HOME (or ~/.local/share) /Vorpex/data, on Windows roaming AppData\Vorpex\data.
std::filesystem::path data_dir();

// Whether the data directory is one the user named in VORPEX_DATA_DIR.
bool data_dir_chosen_by_user();

// Per-user configuration outside the data directory (the Linux key file lives here):
// $XDG_CONFIG_HOME (or ~/.config) /Vorpex.
std::filesystem::path config_dir();

}  // namespace vorpex::platform
