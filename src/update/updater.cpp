/*
 * Builds an Updater from an UpdaterConfig, checks the manifest, sizes and downloads a release
 * through HttpClient, and maps HTTP failures to UpdateError kinds. build validates the endpoint,
 * the running version and the key up front, so every later call starts from a usable
 * configuration. check and download both take their abort flag and time limits from that
 * configuration. download verifies the minisign signature before it returns any bytes.
 */
#include "update/updater.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/strings.hpp"

namespace vorpex::update {
namespace {

constexpr std::chrono::milliseconds kHeadTimeout{5'000};

// A case-insensitive substring match, so any text mentioning certificates, handshakes, TLS or SSL
// counts.
bool mentions_tls(std::string_view text) {
  const auto lower = text::ascii_lower(text);
  for (std::string_view word : {"certificate", "handshake", "tls", "ssl"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

UpdateError signature_error(std::string_view why) {
  return {"signature", fmt::format("安装包签名校验失败：{}", why)};
}

// The manifest carries the Base64 of the whole signature file; its text must be UTF-8.
UpdateResult<void> verify_download(const minisign::PublicKey& key, const Release& release, ByteView bytes) {
  auto file = base64::decode(release.signature);
  if (!file) return tl::unexpected(signature_error("the signature is not Base64: " + file.error()));
  // If making the text valid UTF-8 changes it, the text was not valid UTF-8.
  if (text::to_valid_utf8(as_text(*file)) != as_text(*file)) return tl::unexpected(signature_error("the signature is not UTF-8"));
  auto verified = minisign::verify(key, as_text(*file), bytes);
  if (!verified) return tl::unexpected(signature_error(verified.error()));
  return {};
}

}  // namespace

UpdateError classify(const HttpFailure& f) {
  using K = HttpFailure::Kind;
  switch (f.kind) {
    case K::timeout: return {"timeout", fmt::format("请求更新源超时：{}", f.text)};
    case K::decode: return {"json", fmt::format("响应内容无法解码：{}", f.text)};
    case K::insecure: return {"insecure", "当前构建只允许 https 更新端点，配置的地址不是 https"};
    case K::tls: return {"blocked", fmt::format("TLS 握手或证书校验失败：{}", f.text)};
    default: break;
  }
  // Failures of kind connect and other reach this test, so a connection error whose text mentions
  // a certificate is reported as blocked.
  if (mentions_tls(f.text)) return {"blocked", fmt::format("TLS 握手或证书校验失败：{}", f.text)};
  if (f.kind == K::connect) return {"unreachable", fmt::format("无法连接更新源：{}", f.text)};
  return {"network", fmt::format("网络请求失败：{}", f.text)};
}

Updater::Updater(const UpdaterConfig& config, Version current, minisign::PublicKey key,
                 const std::atomic<bool>* abort)
    : config_(config), current_(std::move(current)), key_(key), http_(config.test_ca_file), abort_(abort) {}

UpdateResult<Updater> Updater::build(const UpdaterConfig& config, const std::string& current_version,
                                     const std::atomic<bool>* abort) {
  if (config.endpoint.empty()) return update_error("insecure", "没有配置任何更新端点");
  if (!text::ascii_lower(config.endpoint).starts_with("https://"))
    return update_error("insecure", "当前构建只允许 https 更新端点，配置的地址不是 https");
  auto current = Version::parse(current_version);
  if (!current) return update_error("unknown", fmt::format("当前版本号 {} 不是语义化版本", current_version));
  // The key is parsed here so that a bad key fails build rather than the first download.
  auto key = minisign::parse_public_key(config.pubkey);
  if (!key) return update_error("signature", fmt::format("安装包签名校验失败：{}", key.error()));
  return Updater(config, std::move(*current), *key, abort);
}

UpdateResult<std::optional<Release>> Updater::check() const {
  HttpLimits limits;
  limits.timeout = config_.timeout;
  // Set one second past the whole-request limit, so the overall timeout normally fires first;
  // 30,000 ms gives 31 s.
  limits.stall = std::chrono::duration_cast<std::chrono::seconds>(config_.timeout) + std::chrono::seconds(1);
  limits.max_body = kMaxManifest;
  limits.abort = abort_;
  auto response = http_.get(config_.endpoint, limits);
  // A manifest larger than kMaxManifest is reported the same way as a non-2xx response.
  if (!response && response.error().kind == HttpFailure::Kind::too_large)
    return update_error("http", "更新源没有返回成功的响应（非 2xx），或响应体不是版本清单");
  if (!response) return tl::unexpected(classify(response.error()));
  if (response->status < 200 || response->status > 299)
    return update_error("http", "更新源没有返回成功的响应（非 2xx），或响应体不是版本清单");
  auto release = parse_manifest(as_text(response->body), config_.target);
  if (!release) return tl::unexpected(release.error());
  // An equal or older version gives an empty optional, not an error.
  if (compare(release->parsed, current_) <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

std::optional<std::uint64_t> Updater::size_of(const Release& release) const {
  auto response = http_.head(release.url, kHeadTimeout);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return response->content_length;
}

UpdateResult<Bytes> Updater::download(const Release& release, const ProgressCallback& progress) const {
  HttpLimits limits;
  limits.timeout = std::chrono::milliseconds(0);
  // At least one second: a 500 ms timeout truncates to 0 s and becomes 1 s, while 30,000 ms gives
  // 30 s.
  limits.stall = std::max(std::chrono::duration_cast<std::chrono::seconds>(config_.timeout), std::chrono::seconds(1));
  limits.max_body = kMaxDownload;
  limits.abort = abort_;
  Progress p;
  auto on_chunk = [&p, &progress](std::size_t n, std::optional<std::uint64_t> total) {
    p.downloaded += n;
    p.total = total;
    // Computed only when the total is known and nonzero: 300 of 1,200 bytes gives 25, and the
    // result is capped at 100.
    if (total && *total > 0) p.percent = static_cast<int>(std::min<std::uint64_t>(100, p.downloaded * 100 / *total));
    if (progress) progress(p);
  };
  auto response = http_.get(release.url, limits, on_chunk);
  if (!response && response.error().kind == HttpFailure::Kind::too_large)
    return update_error("network", "网络请求失败：下载的内容超过了声明的长度，已中止");
  if (!response) return tl::unexpected(classify(response.error()));
  if (response->status < 200 || response->status > 299)
    return update_error("http", "更新源没有返回成功的响应（非 2xx），或响应体不是版本清单");
  // The body is returned only after its signature verifies.
  if (auto verified = verify_download(key_, release, response->body); !verified) return tl::unexpected(verified.error());
  return std::move(response->body);
}

}  // namespace vorpex::update
