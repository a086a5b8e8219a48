// Terminal background pictures: copies kept in the data directory's "backgrounds"
// folder, handed to the page as data URLs. No database; plain file work on the
// caller's thread. Failures are the AppErrors the settings page shows as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorpex::store {

// Pictures above this are not copied in (the page keeps them in memory as data URLs).
inline constexpr std::uintmax_t kMaxBackgroundSaveBytes = 8u << 20;
// Pictures above this are not loaded, even when they got into the folder some other way.
inline constexpr std::uintmax_t kMaxBackgroundLoadBytes = 10u << 20;

std::filesystem::path background_dir(const std::filesystem::path& data_dir);

// Copies a PNG, JPEG, WebP or BMP picture of at most 8 MiB into the background folder
// as "terminal-<unix millis>.<ext>" and returns the copy's full path.
Result<std::string> save_terminal_background(const std::filesystem::path& data_dir, std::string_view source_path);

// "data:<mime>;base64,<bytes>" of a picture of at most 10 MiB.
Result<std::string> terminal_background_data_url(std::string_view path);

bool terminal_background_exists(std::string_view path);

// Deletes a stored copy. Only files whose real location (links resolved) lies inside
// the background folder can be deleted; a path that no longer exists is no error.
Status delete_terminal_background(const std::filesystem::path& data_dir, std::string_view path);

}  // namespace vorpex::store
