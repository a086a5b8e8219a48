// The browsing operations against the rig's sshd: listing order and paths (the root, a
// trailing slash, symbolic links), creating, renaming and removing, the shared client of a
// fresh session, and a listing that stays prompt while a large read runs on the client.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "sftp/browse.hpp"
#include "sftp/stream.hpp"
#include "sftp_support.hpp"

namespace vorpex::sftp::test {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

std::vector<std::string> names_of(const DirListing& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing.entries) names.push_back(e.name);
  return names;
}

class SftpBrowseTest : public SftpRigTest {};

TEST_F(SftpBrowseTest, ListingOrderPathsAndLinks) {
  make_file(dir / "b", "12345");
  make_file(dir / "A", "");
  make_file(dir / ".hidden", "");
  make_dir(dir / "a-dir");
  make_dir(dir / "C");
  make_link(dir / "a-dir", dir / "link");

  // A trailing slash is canonicalised away.
  auto listing = io.run(list_directory(*client, dir.string() + "/"));
  ASSERT_TRUE(listing) << listing.error().display();
  EXPECT_EQ(listing->path, dir.string());
  EXPECT_EQ(names_of(*listing), (std::vector<std::string>{"a-dir", "C", ".hidden", "A", "b", "link"}));
  for (const auto& e : listing->entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.path, dir.string() + "/" + e.name);
    EXPECT_TRUE(e.modified.has_value());
    // The link to a directory is listed as what it is: not a directory.
    EXPECT_EQ(e.is_dir, e.name == "a-dir" || e.name == "C");
  }
  struct stat b_stat {};
  ASSERT_EQ(::stat((dir / "b").c_str(), &b_stat), 0);
  EXPECT_EQ(listing->entries[4].size, 5u);
  EXPECT_EQ(listing->entries[4].modified, static_cast<std::int64_t>(b_stat.st_mtime));

  auto root = io.run(list_directory(*client, "/"));
  ASSERT_TRUE(root) << root.error().display();
  EXPECT_EQ(root->path, "/");
  bool saw_etc = false;
  for (const auto& e : root->entries) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(e.path, "/" + e.name);
    EXPECT_NE(e.name, ".");
    EXPECT_NE(e.name, "..");
    EXPECT_EQ(e.is_dir, fs::is_directory(fs::symlink_status(e.path)));
    saw_etc = saw_etc || (e.path == "/etc" && e.is_dir);
  }
  EXPECT_TRUE(saw_etc);

  // OpenSSH canonicalises a path whose last part is missing; reading it then fails.
  EXPECT_EQ(outcome(io.run(list_directory(*client, (dir / "missing").string()))), "文件传输错误: 读取目录失败: No such file");
  EXPECT_EQ(outcome(io.run(list_directory(*client, (dir / "missing" / "deeper").string()))),
            "文件传输错误: 打开目录失败: No such file");
  EXPECT_EQ(outcome(io.run(list_directory(*client, (dir / "b").string()))), "文件传输错误: 读取目录失败: No such file");
}

TEST_F(SftpBrowseTest, CreateAndRename) {
  make_file(dir / "kept", "old content");
  make_file(dir / "other", "other content");

  EXPECT_EQ(outcome(io.run(touch(*client, (dir / "new").string()))), "ok");
  EXPECT_TRUE(fs::is_regular_file(dir / "new"));
  EXPECT_EQ(fs::file_size(dir / "new"), 0u);
  // An existing file makes the exclusive open fail and stays as it was.
  EXPECT_EQ(outcome(io.run(touch(*client, (dir / "kept").string()))), "文件传输错误: 创建文件失败: Failure");
  EXPECT_EQ(read_local(dir / "kept"), "old content");

  EXPECT_EQ(outcome(io.run(make_directory(*client, (dir / "sub").string()))), "ok");
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_EQ(outcome(io.run(make_directory(*client, (dir / "sub").string()))), "文件传输错误: 创建目录失败: Failure");

  EXPECT_EQ(outcome(io.run(rename_path(*client, (dir / "new").string(), (dir / "renamed").string()))), "ok");
  EXPECT_TRUE(fs::exists(dir / "renamed"));
  EXPECT_FALSE(fs::exists(dir / "new"));
  // The protocol's rename refuses an existing target; both files stay.
  EXPECT_EQ(outcome(io.run(rename_path(*client, (dir / "kept").string(), (dir / "other").string()))),
            "文件传输错误: 重命名失败: Failure");
  EXPECT_EQ(read_local(dir / "kept"), "old content");
  EXPECT_EQ(read_local(dir / "other"), "other content");
}

TEST_F(SftpBrowseTest, RemoveFilesLinksAndTrees) {
  const fs::path outside = dir / "outside";
  make_dir(outside);
  make_file(outside / "precious", "keep me");
  const fs::path tree = dir / "tree";
  make_dir(tree / "one" / "two");
  make_dir(tree / "empty");
  make_file(tree / "top", "t");
  make_file(tree / ".hidden", "h");
  make_file(tree / "one" / "mid", "m");
  make_file(tree / "one" / "two" / "deep", "d");
  make_link(outside, tree / "one" / "link-to-outside");

  EXPECT_EQ(outcome(io.run(remove_path(*client, tree.string() + "/", true))), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // The link inside the tree went as a link; what it pointed to stays.
  EXPECT_EQ(read_local(outside / "precious"), "keep me");

  // A link to a directory removed as a file: the link goes, not the directory.
  make_link(outside, dir / "link");
  EXPECT_EQ(outcome(io.run(remove_path(*client, (dir / "link").string(), false))), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(read_local(outside / "precious"), "keep me");

  EXPECT_EQ(outcome(io.run(remove_path(*client, (dir / "missing").string(), false))), "文件传输错误: 删除失败: No such file");
  EXPECT_EQ(outcome(io.run(remove_path(*client, (outside / "precious").string(), true))),
            "文件传输错误: 读取目录失败: No such file");
  EXPECT_EQ(outcome(io.run(remove_path(*client, outside.string(), false))), "文件传输错误: 删除失败: Failure");

  // The first failure ends the removal; what went before it stays removed.
  const fs::path stuck = dir / "stuck";
  make_dir(stuck / "a-first");
  make_dir(stuck / "locked");
  make_file(stuck / "a-first" / "f", "");
  make_file(stuck / "locked" / "f", "");
  fs::permissions(stuck / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto listed = io.run(client->read_directory(stuck.string()));
  ASSERT_TRUE(listed);
  auto removed = io.run(remove_path(*client, stuck.string(), true));
  EXPECT_EQ(outcome(removed), "文件传输错误: 删除失败: Permission denied");
  EXPECT_TRUE(fs::exists(stuck / "locked" / "f"));
  // Whether a-first went first depends on the server's listing order.
  bool a_first_listed_first = false;
  for (const auto& n : *listed) {
    if (n.name == "a-first" || n.name == "locked") {
      a_first_listed_first = n.name == "a-first";
      break;
    }
  }
  EXPECT_EQ(fs::exists(stuck / "a-first"), !a_first_listed_first);
}

TEST_F(SftpBrowseTest, TwoCommandsOnAFreshSessionShareOneClient) {
  auto slot = std::make_shared<Slot>();
  auto both = [&]() -> asio::awaitable<std::pair<Result<std::shared_ptr<Client>>, Result<std::shared_ptr<Client>>>> {
    auto [first, second] = co_await (acquire(slot, connection) && acquire(slot, connection));
    co_return std::pair{std::move(first), std::move(second)};
  };
  auto [first, second] = io.run(both());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(slot->client(), *first);
  auto listing = io.run(list_directory(**second, dir.string()));
  EXPECT_TRUE(listing) << listing.error().display();
  // A filled slot is used as it is, whatever the session's connection is doing.
  auto again = io.run(acquire(slot, errors::connection("会话 s 正在重连")));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(outcome(io.run(acquire(std::make_shared<Slot>(), errors::connection("会话 s 正在重连")))),
            "连接错误: 会话 s 正在重连");
}

TEST_F(SftpBrowseTest, ListingStaysPromptWhileALargeReadRuns) {
  const fs::path big = dir / "big";
  make_file(big, "");
  fs::resize_file(big, std::uintmax_t{4} << 30);
  make_file(dir / "small", "x");

  auto handle = io.run(client->open(big.string(), open_flag::read));
  ASSERT_TRUE(handle) << handle.error().display();
  bool reading = true;
  std::uint64_t read_bytes = 0;
  std::uint64_t read_during_listings = 0;
  std::chrono::steady_clock::duration slowest{};
  std::chrono::steady_clock::duration listing_time{};
  auto download = [&]() -> asio::awaitable<void> {
    FileReader reader(client, *handle, std::uintmax_t{4} << 30);
    while (reading) {
      auto chunk = co_await reader.next();
      if (!chunk || chunk->empty()) break;
      read_bytes += chunk->size();
    }
    reading = false;
  };
  auto browse = [&]() -> asio::awaitable<void> {
    asio::steady_timer wait(co_await asio::this_coro::executor, 300ms);
    co_await wait.async_wait(asio::use_awaitable);
    const auto first = std::chrono::steady_clock::now();
    const auto read_before = read_bytes;
    for (int i = 0; i < 5 && reading; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto listing = co_await list_directory(*client, dir.string());
      slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
      EXPECT_TRUE(listing && listing->entries.size() == 2u);
    }
    listing_time = std::chrono::steady_clock::now() - first;
    read_during_listings = read_bytes - read_before;
    EXPECT_TRUE(reading) << "the download ended before the listings did";
    reading = false;
  };
  io.run([&]() -> asio::awaitable<void> { co_await (download() && browse()); }());

  // Measured in bytes of the download that went by meanwhile, the bound holds on a fast
  // machine and a slow (sanitised) build alike: a listing waits only for what the stream
  // keeps in flight, a few requests' worth per round trip, never for the rest of the file.
  const double rate = static_cast<double>(read_during_listings) / std::chrono::duration<double>(listing_time).count();
  const double waited = rate * std::chrono::duration<double>(slowest).count();
  RecordProperty("slowest_listing_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  RecordProperty("download_mb_per_s", static_cast<int>(rate / 1e6));
  EXPECT_GT(read_during_listings, 0u);
  EXPECT_LT(waited, 8.0 * kStreamBytesInFlight)
      << "slowest listing " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
      << " ms while the download ran at " << rate / 1e6 << " MB/s";
  EXPECT_EQ(outcome(io.run(client->close(*handle))), "ok");
}

}  // namespace
}  // namespace vorpex::sftp::test
