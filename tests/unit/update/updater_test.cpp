// The updater against a local HTTPS source: every failure kind of a check, the version
// rule, downloads with progress and verification, and the limits on what is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "rig/update_source.hpp"
#include "update/updater.hpp"

namespace vorpex::update {
namespace {

namespace fs = std::filesystem;

// One rig::UpdateSource serves every test in the suite over HTTPS, with its own certificate
// authority and signing key. SetUpTestSuite publishes a 300 KiB release, signs it and lists it in
// latest.json as version 1.4.0 for linux-x86_64. config() builds an updater configuration that
// trusts only the source's CA with a 1.5s timeout. check() builds an Updater and runs a check,
// returning a build failure in the same result type. The source lives on the heap from setup until
// TearDownTestSuite deletes it.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto source = rig::UpdateSource::start();
    ASSERT_TRUE(source) << source.error();
    source_ = new rig::UpdateSource(std::move(*source));
    // The "release": 300 KiB, so a download arrives in many chunks.
    std::string release(300 * 1024, '\0');
    // That is 307,200 bytes following i*7 mod 251, so a chunk placed wrongly or dropped changes
    // the content.
    for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 7 % 251);
    ASSERT_TRUE(source_->publish("vorpex-1.4.0", release));
    release_ = Bytes(release.begin(), release.end());
    auto sig = source_->key().sign(source_->root() / "vorpex-1.4.0", "timestamp:1 file:vorpex-1.4.0");
    ASSERT_TRUE(sig) << sig.error();
    // The signature goes into the manifest as Base64.
    signature_ = base64::encode(as_bytes(*sig));
    publish_manifest("latest.json", "1.4.0", "/files/vorpex-1.4.0", signature_);
  }
  static void TearDownTestSuite() { delete source_; }

  static void publish_manifest(std::string_view name, std::string_view version, std::string_view path,
                               std::string_view signature) {
    ASSERT_TRUE(source_->publish(name, rig::UpdateSource::manifest(version, "linux-x86_64", source_->url(path), signature)));
  }

  static UpdaterConfig config(std::string endpoint) {
    UpdaterConfig c;
    c.enabled = true;
    c.endpoint = std::move(endpoint);
    c.pubkey = source_->key().pubkey_base64;
    c.target = "linux-x86_64";
    // This bounds how long the "stalled" case waits before it reports a timeout.
    c.timeout = std::chrono::milliseconds(1500);
    c.test_ca_file = source_->ca_file();
    return c;
  }

  // The default current version 1.3.0 is older than the published 1.4.0.
  static UpdateResult<std::optional<Release>> check(const UpdaterConfig& c, const std::string& current = "1.3.0") {
    auto updater = Updater::build(c, current);
    if (!updater) return tl::unexpected(updater.error());
    return updater->check();
  }

  static inline rig::UpdateSource* source_ = nullptr;
  static inline Bytes release_;
  static inline std::string signature_;
};

TEST_F(UpdaterTest, ClassifiesEveryWayACheckFails) {
  ASSERT_TRUE(source_->publish("html.json", "<html>oops</html>"));
  ASSERT_TRUE(source_->publish("fields.json", R"({"platforms":{}})"));
  ASSERT_TRUE(source_->publish("windows-only.json",
                               rig::UpdateSource::manifest("1.4.0", "windows-x86_64", "https://x/y", signature_)));
  // Nothing serves the port from free_port, so connecting to it should give the unreachable kind.
  auto closed = rig::free_port();
  ASSERT_TRUE(closed);
  auto untrusted = config(source_->url("/files/latest.json"));
  // Without the test CA, the source's certificate is not trusted, which is reported as blocked.
  untrusted.test_ca_file.reset();
  auto no_endpoint = config("");
  struct Case {
    const char* what;
    UpdaterConfig config;
    const char* kind;
    const char* message;
  };
  // Each case reaches one route and expects a kind and a message prefix. An oversized body,
  // whether announced or endless, is reported under the http kind.
  const Case cases[] = {
      {"no endpoint", no_endpoint, "insecure", "没有配置任何更新端点"},
      {"plain http", config("http://127.0.0.1:9/latest.json"), "insecure", "当前构建只允许 https 更新端点"},
      {"redirect to http", config(source_->url("/to-http/files/latest.json")), "insecure", "当前构建只允许 https 更新端点"},
      {"status 404", config(source_->url("/status/404")), "http", "更新源没有返回成功的响应（非 2xx）"},
      {"status 503", config(source_->url("/status/503")), "http", "更新源没有返回成功的响应（非 2xx）"},
      {"not JSON", config(source_->url("/files/html.json")), "json", "版本清单 JSON 无法解析："},
      {"missing version", config(source_->url("/files/fields.json")), "json", "版本清单 JSON 无法解析：missing field"},
      {"no entry", config(source_->url("/files/windows-only.json")), "target", "版本清单里没有 linux-x86_64 条目"},
      {"stalled", config(source_->url("/stall")), "timeout", "请求更新源超时："},
      {"other name", config(source_->wrong_name_url("/files/latest.json")), "blocked", "TLS 握手或证书校验失败："},
      {"unknown CA", untrusted, "blocked", "TLS 握手或证书校验失败："},
      {"closed port", config(fmt::format("https://127.0.0.1:{}/latest.json", *closed)), "unreachable", "无法连接更新源："},
      {"1 GiB announced", config(source_->url("/huge")), "http", "更新源没有返回成功的响应"},
      {"endless body", config(source_->url("/huge-nolength")), "http", "更新源没有返回成功的响应"},
  };
  for (const auto& c : cases) {
    auto checked = check(c.config);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().kind, c.kind) << c.what << ": " << checked.error().message;
    EXPECT_TRUE(checked.error().message.starts_with(c.message)) << c.what << ": " << checked.error().message;
  }
}

TEST_F(UpdaterTest, OnlyANewerVersionIsAnUpdate) {
  const auto c = config(source_->url("/files/latest.json"));
  // An equal version, a newer one and one differing only in build metadata all give no release.
  for (const char* current : {"1.4.0", "1.5.0", "1.4.0+other-build"}) {
    auto checked = check(c, current);
    ASSERT_TRUE(checked) << current << ": " << checked.error().message;
    EXPECT_FALSE(*checked) << current;
  }
  // A pre-release of 1.4.0 ranks below 1.4.0, so it is offered the update like 1.3.0 is.
  for (const char* current : {"1.3.0", "1.4.0-rc.1"}) {
    auto checked = check(c, current);
    ASSERT_TRUE(checked && *checked) << current;
    EXPECT_EQ((*checked)->version, "1.4.0");
    EXPECT_EQ((*checked)->date, "2025-03-07 9:05:00.0 +00:00:00");
  }
  // A redirect that stays on https is followed.
  auto redirected = check(config(source_->url("/to-https/files/latest.json")));
  ASSERT_TRUE(redirected && *redirected);
}

TEST_F(UpdaterTest, DownloadsWithProgressAndVerifies) {
  // /files/ sends the length and /nolength/ does not. Without it, size_of, total and percent stay
  // empty.
  for (std::string_view route : {"/files/", "/nolength/"}) {
    SCOPED_TRACE(std::string(route));
    const bool announced = route == "/files/";
    // The manifest name is the route without its slashes, for example "latest-files.json".
    const auto name = fmt::format("latest-{}.json", route.substr(1, route.size() - 2));
    publish_manifest(name, "1.4.0", fmt::format("{}vorpex-1.4.0", route), signature_);
    auto updater = Updater::build(config(source_->url("/files/" + name)), "1.3.0");
    ASSERT_TRUE(updater);
    auto release = updater->check();
    ASSERT_TRUE(release && *release);
    EXPECT_EQ(updater->size_of(**release), announced ? std::optional<std::uint64_t>(release_.size()) : std::nullopt);
    std::vector<Progress> seen;
    auto bytes = updater->download(**release, [&](const Progress& p) { seen.push_back(p); });
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, release_);
    // More than two progress calls, each with strictly more bytes, show that the download arrived
    // in pieces.
    ASSERT_GT(seen.size(), 2u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].downloaded, seen[i - 1].downloaded);
    EXPECT_EQ(seen.back().downloaded, release_.size());
    EXPECT_EQ(seen.back().total, announced ? std::optional<std::uint64_t>(release_.size()) : std::nullopt);
    EXPECT_EQ(seen.back().percent, announced ? std::optional<int>(100) : std::nullopt);
    if (announced) {
      // When the length is known, the first report must come before completion.
      EXPECT_LT(*seen.front().percent, 100);
    }
  }
}

TEST_F(UpdaterTest, RefusesWhatTheSignatureDoesNotCover) {
  // A line break inside the signature, written as JSON's escape.
  const std::string wrapped = signature_.substr(0, 60) + "\\n" + signature_.substr(60);
  // A valid signature by the same key but over latest.json, not the release.
  auto other_file = source_->key().sign(source_->root() / "latest.json", "timestamp:1");
  ASSERT_TRUE(other_file);
  struct Case {
    const char* what;
    std::string path;
    std::string signature;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"cut", "/files/vorpex-1.4.0", signature_.substr(0, signature_.size() - 8), "signature", "安装包签名校验失败："},
      {"wrapped", "/files/vorpex-1.4.0", wrapped, "signature", "安装包签名校验失败："},
      {"another file's", "/files/vorpex-1.4.0", base64::encode(as_bytes(*other_file)), "signature",
       "安装包签名校验失败：the signature does not match the file"},
      {"longer than announced", "/liar/vorpex-1.4.0", signature_, "signature", "安装包签名校验失败："},
      {"missing file", "/files/vorpex-9", signature_, "http", "更新源没有返回成功的响应"},
  };
  for (const auto& c : cases) {
    // bad.json is republished on each pass, and a new Updater reads it.
    publish_manifest("bad.json", "1.4.0", c.path, c.signature);
    auto updater = Updater::build(config(source_->url("/files/bad.json")), "1.3.0");
    ASSERT_TRUE(updater);
    auto release = updater->check();
    ASSERT_TRUE(release && *release) << c.what;
    // An empty callback: the download runs without progress reports.
    auto bytes = updater->download(**release, {});
    ASSERT_FALSE(bytes) << c.what;
    EXPECT_EQ(bytes.error().kind, c.kind) << c.what << ": " << bytes.error().message;
    EXPECT_TRUE(bytes.error().message.starts_with(c.message)) << c.what << ": " << bytes.error().message;
  }
}

// With max_body 1000, a 5000-byte body is refused as too_large whether or not its length is
// announced.
TEST(HttpClient, CutsOffABodyLongerThanAllowed) {
  auto source = rig::UpdateSource::start();
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(source->publish("blob", std::string(5000, 'x')));
  HttpClient http(source->ca_file());
  HttpLimits limits;
  limits.max_body = 1000;
  for (const char* path : {"/files/blob", "/nolength/blob"}) {
    auto got = http.get(source->url(path), limits);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind, HttpFailure::Kind::too_large) << path << ": " << got.error().text;
  }
}

}  // namespace
}  // namespace vorpex::update
