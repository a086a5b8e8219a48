// The port the page was last served on. The page keeps its settings mirror and open tabs
// in local storage, which belongs to its origin; serving on the same port every launch
// keeps that origin, and with it the storage, from one launch to the next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorpex::app {

std::optional<std::uint16_t> remembered_port(const std::filesystem::path& data_dir);
// Written beside the database through a temporary file, so a crash leaves the old port.
void remember_port(const std::filesystem::path& data_dir, std::uint16_t port);

}  // namespace vorpex::app
