// Installing a verified download: made ready to take the running program's place (the new
// build itself on Linux, its installer on Windows), unless a package manager owns the
// program. What runs next starts after the application has shut down.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/locked.hpp"
#include "update/manifest.hpp"
#include "update/update_error.hpp"

namespace vorpex::update {

struct Downloaded {
  Release release;
  Bytes bytes;  // verified
};

// Filled by a download, emptied by an install; nothing of it outlives the process.
class PendingUpdate {
 public:
  PendingUpdate() : slot_(std::nullopt, "更新状态已损坏") {}

  UpdateResult<void> store(Downloaded downloaded);
  // Takes the content out; fails when the lock broke or nothing was downloaded.
  UpdateResult<Downloaded> take();
  // The version waiting to be installed, for tests and diagnostics.
  std::optional<std::string> version();

 private:
  Locked<std::optional<Downloaded>> slot_;
};

// Stages the bytes (platform::stage_update) and returns what runs once the application
// has shut down.
UpdateResult<std::filesystem::path> install(ByteView bytes);

}  // namespace vorpex::update
