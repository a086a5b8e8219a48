// What a file drop hands the page: the local paths of the dropped URIs, in order.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/drops.hpp"

namespace vorpex::desktop {
namespace {

json::array paths_of(const std::vector<std::string>& uris) {
  std::vector<const gchar*> list;
  for (const auto& u : uris) list.push_back(u.c_str());
  list.push_back(nullptr);
  return local_paths(list.data());
}

TEST(DropPaths, KeepsLocalFilesDecodedAndSkipsOtherLinks) {
  EXPECT_EQ(paths_of({"file:///home/u/a%20b.txt", "https://example.com/x", "file:///tmp/%E6%97%A5%E5%BF%97",
                      "not a uri", "file:///srv/dir"}),
            json::array({"/home/u/a b.txt", "/tmp/日志", "/srv/dir"}));
  EXPECT_EQ(local_paths(nullptr), json::array());
}

// A selection of thousands of files arrives whole, in one list.
TEST(DropPaths, TakesThousandsOfFilesAtOnce) {
  std::vector<std::string> uris;
  for (int i = 0; i < 5000; ++i) uris.push_back("file:///data/f" + std::to_string(i));
  const auto paths = paths_of(uris);
  ASSERT_EQ(paths.size(), 5000u);
  EXPECT_EQ(paths.back(), "/data/f4999");
}

}  // namespace
}  // namespace vorpex::desktop
