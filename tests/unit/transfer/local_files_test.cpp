// The local side of transfers on real files: tree walking (empty directories, links,
// order), reading and writing with the file system's error texts, part files and the
// final rename, and which remote names may become local path components.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/strings.hpp"
#include "transfer/local_files.hpp"

namespace vorpex::transfer {
namespace {

// Each test runs in a fresh directory made with mkdtemp and removed afterwards; write creates
// parent folders and stores bytes exactly, and read returns a file's bytes whole. Walking is
// checked for entries, sizes and parent-before-child order, and failures must carry the file
// system's own error text. Part files are written through OutputFile, renamed over the target with
// replace_local_file, and read back with InputFile in small chunks. The last test checks which
// remote names may become a single local path component.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vorpex-local-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
};

TEST_F(LocalFilesTest, WalkFindsEveryEntryWithParentsFirstAndLinksAsFiles) {
  const auto root = dir / "data";
  write(root / "a.txt", "12345");
  write(root / "empty.bin", "");
  write(root / "sub" / "deep" / "x", "xy");
  fs::create_directories(root / "logs");
  fs::create_symlink(root / "sub", root / "link-to-dir");
  fs::create_symlink(root / "a.txt", root / "link-to-file");
  fs::create_symlink(root / "missing", root / "dangling");

  auto items = walk_local_tree(root);
  ASSERT_TRUE(items) << items.error().detail;
  std::map<std::string, std::pair<bool, std::uint64_t>> found;
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const auto& item = (*items)[i];
    found[item.relative] = {item.is_directory, item.size};
    position[item.relative] = i;
    EXPECT_EQ(item.path, root / item.relative);
  }
  // Links are listed as non-directories and never entered: the link to sub has size 0, the link to
  // a.txt reports a.txt's 5 bytes, and the dangling link has 0. Directories report 0.
  const std::map<std::string, std::pair<bool, std::uint64_t>> expected{
      {"a.txt", {false, 5}},       {"empty.bin", {false, 0}},    {"sub", {true, 0}},
      {"sub/deep", {true, 0}},     {"sub/deep/x", {false, 2}},   {"logs", {true, 0}},
      {"link-to-dir", {false, 0}}, {"link-to-file", {false, 5}}, {"dangling", {false, 0}},
  };
  EXPECT_EQ(found, expected);
  // Only parents before children is required; the order among siblings is left open.
  EXPECT_LT(position["sub"], position["sub/deep"]);
  EXPECT_LT(position["sub/deep"], position["sub/deep/x"]);
}

TEST_F(LocalFilesTest, WalkOfWhatIsNoDirectoryFailsWithItsText) {
  auto missing = walk_local_tree(dir / "nope");
  ASSERT_FALSE(missing);
  // The kind is transfer and the detail is the plain system message, with no path added.
  EXPECT_EQ(missing.error(), (AppError{AppError::Kind::transfer, "No such file or directory"}));
  write(dir / "file", "x");
  auto file = walk_local_tree(dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().detail, "Not a directory");
}

TEST_F(LocalFilesTest, MetadataFollowsLinks) {
  write(dir / "f", "abc");
  fs::create_directories(dir / "d");
  fs::create_symlink(dir / "d", dir / "ld");
  EXPECT_EQ(local_metadata(dir / "f")->size, 3u);
  EXPECT_FALSE(local_metadata(dir / "f")->is_directory);
  // Unlike walking, metadata follows a link, so ld reports the directory it points to.
  EXPECT_TRUE(local_metadata(dir / "ld")->is_directory);
  EXPECT_EQ(local_metadata(dir / "none").error().detail, "No such file or directory");
}

TEST(PartName, AppendsTheSuffixAndShortensOnlyNamesThatCouldNotTakeIt) {
  // 243 bytes plus ".vorpex-part" (12 bytes) make exactly 255, the longest name that is not
  // shortened.
  const std::string fits(243, 'a');
  EXPECT_EQ(part_name("/srv/app.tar"), "/srv/app.tar.vorpex-part");
  EXPECT_EQ(part_name("C:\\data\\x"), "C:\\data\\x.vorpex-part");
  EXPECT_EQ(part_name("/d/" + fits), "/d/" + fits + ".vorpex-part");

  // 80 three-byte characters and 15 letters: 255 bytes.
  std::string longest;
  // 80 × 3 + 15 = 255 bytes, so the suffix cannot be added without shortening the name.
  for (int i = 0; i < 80; ++i) longest += "长";
  longest += std::string(15, 'n');
  const auto part = part_name("/d/" + longest);
  const auto name = part.substr(3);
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(".vorpex-part"));
  EXPECT_TRUE(name.starts_with("长长长"));
  // The shortened name must stay valid UTF-8, so a cut never lands inside a three-byte character.
  EXPECT_EQ(text::to_valid_utf8(name), name);
  // Two long names that differ only in their last byte still give different part names, and the
  // same name always gives the same part name.
  EXPECT_NE(part, part_name("/d/" + longest.substr(0, 254) + "m"));
  EXPECT_EQ(part, part_name("/d/" + longest));
}

TEST_F(LocalFilesTest, LongestNamesTransferThroughTheirPartFile) {
  // A 255-byte target is exactly the case the shortening is for: its part file must still be
  // creatable.
  std::string longest(255, 'x');
  const auto target = dir / longest;
  auto out = OutputFile::create(part_path(target));
  ASSERT_TRUE(out) << out.error().detail;
  ASSERT_TRUE(out->write(as_bytes("data")));
  ASSERT_TRUE(out->close());
  ASSERT_TRUE(replace_local_file(part_path(target), target));
  EXPECT_EQ(read(target), "data");
}

TEST_F(LocalFilesTest, PartFileIsWrittenThenRenamedOverTheTarget) {
  const auto target = dir / "report.pdf";
  write(target, "old contents");
  EXPECT_EQ(part_path(target), dir / "report.pdf.vorpex-part");

  auto out = OutputFile::create(part_path(target));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write(as_bytes("new ")));
  ASSERT_TRUE(out->write(as_bytes("contents")));
  ASSERT_TRUE(out->close());
  // Until the rename the target still holds its old contents.
  EXPECT_EQ(read(target), "old contents");
  ASSERT_TRUE(replace_local_file(part_path(target), target));
  EXPECT_EQ(read(target), "new contents");
  EXPECT_FALSE(fs::exists(part_path(target)));

  auto in = InputFile::open(target);
  ASSERT_TRUE(in);
  // A 5-byte buffer takes the 12-byte text in reads of 5, 5 and 2 bytes, then a read of 0 marks
  // the end.
  Bytes buffer(5);
  std::string back;
  for (;;) {
    auto n = in->read(buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    back.append(as_text(ByteView(buffer.data(), *n)));
  }
  EXPECT_EQ(back, "new contents");
}

TEST_F(LocalFilesTest, FailuresCarryTheFileSystemText) {
  // /dev/full opens normally but fails every write with ENOSPC, giving a write failure without
  // filling a disk.
  auto full = OutputFile::create("/dev/full");
  ASSERT_TRUE(full);
  auto written = full->write(as_bytes("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), (AppError{AppError::Kind::transfer, "No space left on device"}));

  // Parent folders are not created, so a missing directory fails the open.
  auto nowhere = OutputFile::create(dir / "no" / "such" / "dir");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().detail, "No such file or directory");
}

TEST_F(LocalFilesTest, ExistenceSeesDanglingLinksAndDirectories) {
  fs::create_symlink(dir / "missing", dir / "dangling");
  fs::create_directories(dir / "d");
  // Existence does not follow the link, so a dangling link counts as present.
  EXPECT_EQ(local_entry_exists(dir / "dangling"), true);
  EXPECT_EQ(local_entry_exists(dir / "d"), true);
  EXPECT_EQ(local_entry_exists(dir / "absent"), false);
}

TEST(SafeLocalName, RefusesNamesThatLeaveTheDirectory) {
  // A backslash is an ordinary name character on POSIX, and names that start with dots are allowed
  // as long as they are not "." or "..".
  for (const char* name : {"a.txt", ".hidden", "..dots", "名字", "a b", "x\\y-on-posix"}) {
    EXPECT_TRUE(safe_local_name(name)) << name;
  }
  // The embedded NUL is given an explicit length of 3, since a plain C string would end at it.
  for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                std::string_view("a/b"), std::string_view("/etc"), std::string_view("../x"),
                                std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(safe_local_name(name)) << name;
  }
}

}  // namespace
}  // namespace vorpex::transfer
