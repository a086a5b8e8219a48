// The order of a directory listing and the paths built from a directory and a name.
#include <gtest/gtest.h>

#include "sftp/browse.hpp"

namespace vorpex::sftp {
namespace {

std::vector<std::string> names_after_sort(std::vector<std::pair<std::string, bool>> listed) {
  std::vector<ListEntry> entries;
  for (auto& [name, is_dir] : listed) entries.push_back({name, "/" + name, is_dir, 0, std::nullopt});
  sort_listing(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

TEST(SftpListing, DirectoriesFirstThenCaseInsensitiveByteOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> listed;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"directories first, case ignored", {{"b", false}, {"A", false}, {"a-dir", true}, {"C", true}},
       {"a-dir", "C", "A", "b"}},
      {"equal lower-case names keep the listing's order", {{"a", false}, {"A", false}, {"B", false}, {"b", false}},
       {"a", "A", "B", "b"}},
      {"a prefix comes first", {{"abc", false}, {"ab", false}, {"AB.txt", false}}, {"ab", "AB.txt", "abc"}},
      {"hidden names sort by their bytes", {{"z", false}, {".hidden", false}, {"_x", false}}, {".hidden", "_x", "z"}},
      // Compared as UTF-8 bytes: every non-ASCII letter comes after 'z'; Ä lower-cases to ä.
      {"non-ASCII after ASCII", {{"Äpfel", false}, {"zebra", false}, {"äb", false}}, {"zebra", "äb", "Äpfel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names_after_sort(c.listed), c.expected);
  }
}

TEST(SftpListing, LowerCasingIsUnicodesFullMapping) {
  EXPECT_EQ(lower_case("README.md"), "readme.md");
  EXPECT_EQ(lower_case("ÄÖÜ"), "äöü");
  // One character that lower-cases to two, and the final sigma.
  EXPECT_EQ(lower_case("\xc4\xb0"), "i\xcc\x87");
  EXPECT_EQ(lower_case("ΣΑΣ"), "σας");
  EXPECT_EQ(lower_case("bad\xff"), "bad\xef\xbf\xbd");
}

TEST(SftpListing, ChildPathsDropTrailingSlashes) {
  EXPECT_EQ(child_path("/home/u", "a"), "/home/u/a");
  EXPECT_EQ(child_path("/home/u//", "a"), "/home/u/a");
  EXPECT_EQ(child_path("/", "etc"), "/etc");
  EXPECT_EQ(child_path("rel", ".hidden"), "rel/.hidden");
}

}  // namespace
}  // namespace vorpex::sftp
