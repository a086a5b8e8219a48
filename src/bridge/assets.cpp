// Static file look-up for the page.
#include "bridge/assets.hpp"

#include <fstream>
#include <iterator>

namespace vorpex::bridge {
namespace {

// Only plain path characters: no percent escapes, no backslashes, no dot segments.
bool safe_url_path(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  // The explicit count of 3 puts the NUL character into the set, which a plain C string literal
  // would end at, so percent signs, backslashes and NULs all reject the path.
  if (p.find_first_of("%\\\0", 0, 3) != std::string_view::npos) return false;
  std::size_t start = 1;
  // Walks the segments between slashes, for example "/a/../b" yields "a", then "..", and is
  // rejected; empty segments such as in "/a//b" or a trailing slash pass.
  while (start <= p.size()) {
    const auto slash = p.find('/', start);
    const auto seg = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"}};
  // The first suffix that matches wins, and matching is case-sensitive, so "logo.PNG" falls
  // through to application/octet-stream.
  for (auto [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

AssetSource::AssetSource(std::optional<std::filesystem::path> dir) {
  if (dir) {
    std::error_code ec;
    // When canonicalisation fails, for example on a missing folder, the path is kept as given;
    // from_dir compares canonical file paths against dir_ lexically, so the form stored here
    // decides what counts as inside.
    auto canonical = std::filesystem::canonical(*dir, ec);
    dir_ = ec ? *dir : canonical;
  }
}

std::optional<Asset> AssetSource::find(std::string_view target) const {
  // Drops the query and fragment: "/app.js?v=2" becomes "/app.js".
  auto path = target.substr(0, target.find_first_of("?#"));
  // Only the bare root maps to the index; "/docs/" stays as it is.
  if (path == "/") path = "/index.html";
  if (!safe_url_path(path)) return std::nullopt;
  // With a folder set, the embedded table is never consulted, even when the file is missing.
  if (dir_) return from_dir(path);
  // Linear scan up to the entry whose path is null.
  for (const EmbeddedAsset* a = kEmbeddedAssets; a->path != nullptr; ++a)
    if (path == a->path)
      return Asset{std::string(mime_type(path)), std::string(reinterpret_cast<const char*>(a->begin),
                                                              static_cast<std::size_t>(a->end - a->begin))};
  return std::nullopt;
}

std::optional<Asset> AssetSource::from_dir(std::string_view path) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolve links, then insist the real file still lies inside the folder.
  const fs::path real = fs::canonical(*dir_ / fs::path(path.substr(1)), ec);
  // Missing files, broken links and directories all give no asset.
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  const auto rel = real.lexically_relative(*dir_);
  // A resolved file outside the folder, for example through a symbolic link, gives a relative path
  // starting with "..".
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::ifstream in(real, std::ios::binary);
  if (!in) return std::nullopt;
  // The type comes from the requested path, not the resolved target, and the whole file is read
  // into memory.
  return Asset{std::string(mime_type(path)), std::string(std::istreambuf_iterator<char>(in), {})};
}

}  // namespace vorpex::bridge
