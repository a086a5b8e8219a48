// A blocking HTTPS client for the updater (libcurl): certificates checked against the
// system's store, HTTPS only (redirects too), bounded in time and in size. Runs on a
// blocking pool, never on an I/O thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/bytes.hpp"

namespace vorpex::update {

struct HttpFailure {
  enum class Kind { timeout, decode, tls, insecure, connect, too_large, aborted, other };
  Kind kind;
  std::string text;  // the client's own description
};

struct HttpLimits {
  std::chrono::milliseconds timeout{30'000};  // whole request; zero: only the stall limit
  std::chrono::seconds stall{30};              // aborts when no byte arrives for this long
  std::uint64_t max_body = 1 << 20;
  const std::atomic<bool>* abort = nullptr;  // ends the request when it turns true
};

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  Bytes body;
};

// Told of every chunk received (its length and the announced total, when known).
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class HttpClient {
 public:
  // `extra_ca_file`: a certificate file trusted besides the system's store. Only test
  // builds set it; the product has no way to.
  explicit HttpClient(std::optional<std::filesystem::path> extra_ca_file = std::nullopt);

  // A body longer than the announced length or than `max_body` ends the request.
  tl::expected<HttpResponse, HttpFailure> get(const std::string& url, const HttpLimits& limits,
                                              const ChunkCallback& on_chunk = {}) const;
  tl::expected<HttpResponse, HttpFailure> head(const std::string& url, std::chrono::milliseconds timeout) const;

 private:
  std::optional<std::filesystem::path> extra_ca_file_;
};

}  // namespace vorpex::update
