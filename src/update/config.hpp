// What a build fixes about updates: whether they are offered, where the release manifest
// lives, the key releases are signed with, and this platform's entry in the manifest.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vorpex::update {

#ifdef _WIN32
inline constexpr const char* kTarget = "windows-x86_64";
#else
inline constexpr const char* kTarget = "linux-x86_64";
#endif

struct UpdaterConfig {
  bool enabled = false;     // what update_enabled answers; the commands work either way
  std::string endpoint;     // the https address of latest.json
  std::string pubkey;       // the Base64 of a minisign public key file
  std::string target = kTarget;
  std::chrono::milliseconds timeout{30'000};  // for the manifest, and the download's stall limit
  // A certificate file trusted instead of the system's store. Set only by test builds:
  // nothing in the product reads it from outside.
  std::optional<std::filesystem::path> test_ca_file;
};

// The running build: its version and its updater configuration.
struct Product {
  std::string version;
  UpdaterConfig updates;
};

}  // namespace vorpex::update
