// The interface's static files: embedded in the binary at build time, or read from
// VORPEX_UI_DIR (for interface development) with every path confined to that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorpex::bridge {

struct EmbeddedAsset {
  const char* path;  // URL path, e.g. "/index.html"; null ends the table
  const unsigned char* begin;
  const unsigned char* end;
};
extern const EmbeddedAsset kEmbeddedAssets[];

struct Asset {
  std::string mime;
  std::string body;
};

class AssetSource {
 public:
  // Serves from `dir` when given, else from the embedded table.
  explicit AssetSource(std::optional<std::filesystem::path> dir);

  // `target` is the request target; "/" means "/index.html". Null for anything that is
  // not a file inside the source (missing, a directory, or a path leading out).
  std::optional<Asset> find(std::string_view target) const;

 private:
  std::optional<Asset> from_dir(std::string_view path) const;
  std::optional<std::filesystem::path> dir_;
};

std::string_view mime_type(std::string_view path);

}  // namespace vorpex::bridge
