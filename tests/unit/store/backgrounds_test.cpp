// Terminal backgrounds on real files: the copy and its name, the size limits on saving
// and loading, data URLs, and deletion that stays inside the background folder even
// when links point in or out of it.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "store/backgrounds.hpp"

namespace vorpex::store {
namespace {
namespace fs = std::filesystem;

constexpr std::uintmax_t kMiB = 1024 * 1024;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "vorpex-backgrounds-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class BackgroundsTest : public ::testing::Test {
 protected:
  ~BackgroundsTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path write(const fs::path& relative, std::string_view bytes) {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // A file of `size` bytes without writing them all (sparse).
  fs::path sized(const fs::path& relative, std::uintmax_t size) {
    const fs::path p = write(relative, "");
    fs::resize_file(p, size);
    return p;
  }

  fs::path folder() const { return background_dir(data_dir_); }

  const fs::path root_ = make_temp_dir();
  const fs::path data_dir_ = root_ / "data";
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("stat failed: " + p.string());
  return st.st_mode & 07777;
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST_F(BackgroundsTest, SavesACopyNamedByTimeAndLowerCaseExtension) {
  const fs::path source = write("pick/photo.PNG", "\x89PNG picture");
  const std::int64_t before = now_millis();
  auto saved = save_terminal_background(data_dir_, source.string());
  const std::int64_t after = now_millis();
  ASSERT_TRUE(saved) << saved.error().display();

  const fs::path copy = *saved;
  EXPECT_TRUE(copy.is_absolute());
  EXPECT_EQ(copy.parent_path(), fs::absolute(folder()));
  std::smatch m;
  const std::string name = copy.filename().string();
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(terminal-(\d+)\.png)"))) << name;
  const std::int64_t millis = std::stoll(m[1]);
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, after);

  auto url = terminal_background_data_url(copy.string());
  ASSERT_TRUE(url) << url.error().display();
  EXPECT_EQ(*url, "data:image/png;base64,iVBORyBwaWN0dXJl");
  EXPECT_TRUE(fs::exists(source)) << "the chosen picture stays where it was";
  for (const auto& e : fs::directory_iterator(folder())) EXPECT_EQ(e.path(), copy) << "no temporary file left";
}

TEST_F(BackgroundsTest, SavingChecksPresenceFormatAndSize) {
  struct Case {
    std::string name;
    fs::path source;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"exactly 8 MiB", sized("a.jpeg", 8 * kMiB), ""},
      {"one byte over 8 MiB", sized("b.png", 8 * kMiB + 1), "参数错误: 图片过大（8.0 MB），请选择 8 MB 以内的图片"},
      {"9 MiB", sized("c.webp", 9 * kMiB), "参数错误: 图片过大（9.0 MB），请选择 8 MB 以内的图片"},
      {"a gif", write("d.gif", "GIF89a"), "参数错误: 不支持的图片格式，请选择 PNG / JPEG / WebP / BMP"},
      {"no extension", write("e", "x"), "参数错误: 不支持的图片格式，请选择 PNG / JPEG / WebP / BMP"},
      {"missing", root_ / "missing.png", "参数错误: 背景图片不存在或无法读取"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_terminal_background(data_dir_, c.source.string());
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().display();
      EXPECT_EQ(fs::file_size(*saved), fs::file_size(c.source));
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().display(), c.error);
    }
  }
}

TEST_F(BackgroundsTest, LoadingChecksPresenceFormatAndSize) {
  struct Case {
    std::string name;
    fs::path path;
    std::string result;  // the data URL's start, or the error
    bool ok;
  };
  const Case cases[] = {
      {"jpg", write("data/backgrounds/a.jpg", "ab"), "data:image/jpeg;base64,YWI=", true},
      {"upper-case bmp", write("elsewhere/b.BMP", "abc"), "data:image/bmp;base64,YWJj", true},
      {"9 MiB placed by other means", sized("data/backgrounds/c.webp", 9 * kMiB), "data:image/webp;base64,AAAA", true},
      {"exactly 10 MiB", sized("d.png", 10 * kMiB), "data:image/png;base64,", true},
      {"one byte over 10 MiB", sized("e.png", 10 * kMiB + 1), "参数错误: 背景图片过大，无法加载", false},
      {"gif", write("f.gif", "x"), "参数错误: 背景图片格式不支持", false},
      {"gone", root_ / "gone.png", "未找到: 背景图片已丢失，请在设置里重新选择", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = terminal_background_data_url(c.path.string());
    if (c.ok) {
      ASSERT_TRUE(url) << url.error().display();
      EXPECT_EQ(url->rfind(c.result, 0), 0u);
    } else {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().display(), c.result);
    }
  }
  EXPECT_TRUE(terminal_background_exists((root_ / "f.gif").string()));
  EXPECT_FALSE(terminal_background_exists((root_ / "gone.png").string()));
}

TEST_F(BackgroundsTest, DeletesStoredCopiesOnly) {
  const fs::path chosen = write("pick/photo.png", "picture");
  auto saved = save_terminal_background(data_dir_, chosen.string());
  ASSERT_TRUE(saved) << saved.error().display();

  EXPECT_TRUE(delete_terminal_background(data_dir_, *saved));
  EXPECT_FALSE(fs::exists(*saved));
  EXPECT_TRUE(delete_terminal_background(data_dir_, *saved)) << "a second delete finds nothing and is fine";

  const std::string refused = "参数错误: 只能删除应用数据目录下的背景图";
  struct Case {
    std::string name;
    fs::path path;
  };
  const fs::path secret = write("secret.png", "keep me");
  fs::create_symlink(secret, folder() / "link.png");
  fs::create_directories(folder() / "sub");
  const Case escapes[] = {
      {"the chosen picture", chosen},
      {"a link inside the folder to a file outside", folder() / "link.png"},
      {"a dot-dot path out of the folder", folder() / ".." / ".." / "secret.png"},
      {"the data directory's other files", write("data/vorpex.db", "db")},
  };
  for (const auto& c : escapes) {
    SCOPED_TRACE(c.name);
    auto s = delete_terminal_background(data_dir_, c.path.string());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), refused);
    EXPECT_TRUE(fs::exists(c.path));
  }
  EXPECT_TRUE(fs::exists(secret));

  auto folder_itself = delete_terminal_background(data_dir_, (folder() / "sub").string());
  ASSERT_FALSE(folder_itself);
  EXPECT_EQ(folder_itself.error().display(), "内部错误: 删除背景图失败: Is a directory");
  EXPECT_TRUE(fs::is_directory(folder() / "sub"));
}

TEST_F(BackgroundsTest, ALinkFromOutsideDeletesOnlyTheStoredCopy) {
  const fs::path stored = write("data/backgrounds/terminal-1.png", "stored");
  const fs::path outside_link = root_ / "shortcut.png";
  fs::create_symlink(stored, outside_link);

  ASSERT_TRUE(delete_terminal_background(data_dir_, outside_link.string()));
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_TRUE(fs::is_symlink(outside_link)) << "the link outside the folder is not ours to remove";
}

TEST_F(BackgroundsTest, NothingCanBeDeletedWithoutABackgroundFolder) {
  const fs::path file = write("loose.png", "x");
  auto s = delete_terminal_background(data_dir_, file.string());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "参数错误: 只能删除应用数据目录下的背景图");
  EXPECT_TRUE(fs::exists(file));
}

// The stored copy is the user's alone whatever the umask and whatever the source's mode.
TEST_F(BackgroundsTest, TheCopyAndItsFolderArePrivateUnderAnyUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    const fs::path source = write("pick/open.png", "\x89PNG");
    fs::permissions(source, fs::perms::all);
    const mode_t old = ::umask(mask);
    auto saved = save_terminal_background(data_dir_, source.string());
    ::umask(old);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(mode_of(*saved), 0600u) << "umask " << mask;
    EXPECT_EQ(mode_of(folder()), 0700u) << "umask " << mask;
    fs::remove_all(data_dir_);
  }
}

}  // namespace
}  // namespace vorpex::store
