// The running program's own file, and an update taking its place: the new build itself
// (Linux) or its installer (Windows).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace vorpex::platform {

// The file the running program was started from, with links resolved.
Result<std::filesystem::path> executable_path();

// A package manager that installed the program leaves this file beside it; such a
// program is updated with the package manager, never replaced by itself.
inline constexpr const char* kPackageMarker = "installed-by-package";
bool installed_by_package(const std::filesystem::path& program);

// Makes a verified update ready to take this process's place once it has shut down, and
// returns what runs then. On Linux the bytes are the new program: written beside `program`,
// synced and renamed over it, the replaced file kept as "<program>.old" until the new one
// has started; `program` is returned. On Windows they are the release's installer package,
// written and synced as "vorpex-update.msi" in the user's temporary folder, whose path is
// returned. On failure nothing is changed.
Result<std::filesystem::path> stage_update(const std::filesystem::path& program, ByteView bytes);

// Called by a program that started: what an update left behind (the replaced build, the
// installer package) is no longer needed.
void forget_previous_update(const std::filesystem::path& program);

// Runs what stage_update returned in this process's place. Linux: execs the new program
// with `args`, inheriting none of this process's descriptors or child processes (the
// children are ended first: the program starts none of its own, only the toolkit's helpers
// of the window that just closed). Windows: starts the system's installer on the package in
// passive mode (a progress window, no questions) and ends this process. Returns only on
// failure, after putting the previous build back (Linux).
AppError run_staged_update(const std::filesystem::path& staged, const std::vector<std::string>& args);

}  // namespace vorpex::platform
