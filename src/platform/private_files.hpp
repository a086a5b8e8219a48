// What Vorpex keeps in its data directory is the user's alone: folders it creates there
// are 0700 and files 0600 whatever the process's umask (on Windows the per-user profile
// folder already keeps others out, and these are plain file operations).
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace vorpex::platform {

// Creates `dir` and its missing ancestors, each readable by the user alone; folders that
// already exist are left as they are.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Creates `path` as an empty private file when it is missing; an existing file is kept.
std::error_code touch_private_file(const std::filesystem::path& path);

// Writes `bytes` to `path` as a private file, replacing the content of an existing one.
std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Copies `source` to `target` as a private file (not with the source's own mode).
std::error_code copy_to_private_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Makes the data directory ready before the database opens: created private when missing.
// One that exists and lets others in is tightened, with a log line, when it is the default
// folder (an earlier version left it so); a folder the user chose only gets a warning.
Status prepare_data_dir(const std::filesystem::path& dir, bool chosen_by_user);

}  // namespace vorpex::platform
