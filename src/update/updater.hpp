// The updater: reads the release manifest, decides whether its version is newer, finds the
// download's size, downloads and verifies it. Every call blocks: run it on a blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/bytes.hpp"
#include "update/config.hpp"
#include "update/http_client.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/update_error.hpp"

namespace vorpex::update {

struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<int> percent;
};
using ProgressCallback = std::function<void(const Progress&)>;

// The longest manifest read; a longer one is cut off.
inline constexpr std::uint64_t kMaxManifest = 1 << 20;
// The longest download without an announced length.
inline constexpr std::uint64_t kMaxDownload = 1ull << 30;

class Updater {
 public:
  // Fails when the configuration cannot work: no endpoint, not https, an unreadable key.
  // `abort`, when given, ends a running request once it turns true.
  static UpdateResult<Updater> build(const UpdaterConfig& config, const std::string& current_version,
                                     const std::atomic<bool>* abort = nullptr);

  // The release when the manifest offers a newer version than the running one.
  UpdateResult<std::optional<Release>> check() const;
  // The download's announced length (5 s at most); nothing on any failure.
  std::optional<std::uint64_t> size_of(const Release& release) const;
  // The verified bytes of the release's download.
  UpdateResult<Bytes> download(const Release& release, const ProgressCallback& progress) const;

 private:
  Updater(const UpdaterConfig& config, Version current, minisign::PublicKey key, const std::atomic<bool>* abort);

  UpdaterConfig config_;
  Version current_;
  minisign::PublicKey key_;
  HttpClient http_;
  const std::atomic<bool>* abort_;
};

// The failure of an HTTP request as the update commands report it.
UpdateError classify(const HttpFailure& failure);

}  // namespace vorpex::update
