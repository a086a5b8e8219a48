// Transfers through the rig's real sshd: files, trees with empty directories and zero-byte
// files, replacing and skipping existing targets, cancelling mid-way, a read-only remote
// directory, a full local disk, a link that drops mid-transfer, requests that fail after
// the data went out, and continuing a transfer that a dropped link failed. The server runs
// on this machine, so the test checks the remote side through the file system.
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/crypto.hpp"
#include "core/fault.hpp"
#include "rig/rig.hpp"
#include "sftp/slot.hpp"
#include "sftp/stream.hpp"
#include "ssh_support.hpp"
#include "transfer/local_files.hpp"
#include "transfer/transfers.hpp"

namespace vorpex::transfer {
namespace {

namespace fs = std::filesystem;
using ssh::test::IoThread;
using ssh::test::params_for;
using namespace std::chrono_literals;

// Creates any missing parents first. Write errors are not checked here; callers compare contents
// afterwards.
void write_file(const fs::path& path, ByteView bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// In one read: a character at a time, tens of MiB take seconds under the sanitizers.
Bytes read_file(const fs::path& path) {
  // Opening at the end lets tellg give the size in one step. An unopenable file reads as empty.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Whether bytes the SFTP client writes to its channel carry a request of `type` (the
// client sends whole packets: a 4-byte length, then the type).
bool carries_request(std::string_view sent, std::uint8_t type) {
  // Walks the buffer packet by packet. With 00 00 00 05 04 … the length is 5 and the type is 4, so
  // a request of type 4 is found. Otherwise the packet's 4 + length bytes are skipped, and the
  // walk stops once a declared packet runs past the buffer.
  while (sent.size() >= 5) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(sent.data());
    const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    if (p[4] == type) return true;
    if (length + 4 > sent.size()) return false;
    sent.remove_prefix(length + 4);
  }
  return false;
}

// A large file that costs no disk: the transfer still moves every byte.
void write_sparse(const fs::path& path, std::uint64_t size) {
  // resize_file only sets the length, so the file is all holes yet still reads as zeros.
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

// The remote side: a directory in the test user's home, owned by that user.
class RemoteDir {
 public:
  // The pid and the shared counter make each directory distinct, both within this process and
  // across test processes running side by side.
  explicit RemoteDir(const rig::TestUser& user)
      : user_(user), path_(user.home / fmt::format("xfer-{}-{}", ::getpid(), counter_++)) {
    make(path_);
  }
  // Removes the whole tree, including part files a failed transfer left behind.
  ~RemoteDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

  // Creates `path` (and parents below the root) as the test user.
  void make(const fs::path& path) const {
    // Directories are made as the test user by the rig helper. A failed ASSERT leaves only this
    // helper.
    auto made = rig::make_user_directories(user_, path);
    ASSERT_TRUE(made) << made.error();
  }
  // The file is written by this process and then handed to the test user with chown, matching the
  // owner of the directories around it.
  void put(const fs::path& path, ByteView bytes) const {
    make(path.parent_path());
    write_file(path, bytes);
    chown_user(path);
  }

 private:
  void chown_user(const fs::path& p) const { ASSERT_EQ(::chown(p.c_str(), user_.uid, user_.gid), 0) << p; }

  // Shared by every RemoteDir in the process, so each fixture gets a new name.
  static inline int counter_ = 0;
  rig::TestUser user_;
  fs::path path_;
};

class TransferTest : public rig::RigTest {
 protected:
  // The order matters: a skipped rig stops here, the user is needed for RemoteDir, and sshd must
  // run before connect.
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped()) return;
    auto user = rig::test_user();
    ASSERT_TRUE(user) << user.error();
    user_ = *user;
    auto sshd = rig::Sshd::start();
    ASSERT_TRUE(sshd) << sshd.error();
    sshd_.emplace(std::move(*sshd));
    remote_.emplace(user_);
    std::string pattern = (fs::temp_directory_path() / "vorpex-xfer-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so `pattern` becomes the created directory's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    local_ = pattern;
    connect(params_for(*sshd_));
  }
  void TearDown() override {
    // The remote directory is removed by RemoteDir's destructor when the fixture is destroyed, not
    // here.
    client_.reset();
    if (!local_.empty()) fs::remove_all(local_);
  }

  // Replaces both connection_ and client_. Tests call it again after a cut, because the old client
  // cannot be reused.
  void connect(const ssh::ConnectParams& params) {
    auto established = io_.connect(params);
    ASSERT_TRUE(established && established->connection)
        << (established ? "no connection" : established.error().display());
    connection_ = established->connection;
    auto client = io_.run(sftp::open_client(connection_));
    ASSERT_TRUE(client) << client.error().display();
    client_ = *client;
  }

  // io_.run returns once the transfer has started and has an id. The bytes keep moving on the I/O
  // thread, which is why callers then poll the registry.
  Result<std::uint64_t> upload(const fs::path& local, const std::string& remote,
                               OverwritePolicy policy = OverwritePolicy::overwrite) {
    TransferOrigin origin;
    return io_.run(transfers_.upload(client_, local.string(), remote, policy, std::move(origin)));
  }
  Result<std::uint64_t> download(const std::string& remote, const fs::path& local,
                                 OverwritePolicy policy = OverwritePolicy::overwrite) {
    TransferOrigin origin;
    return io_.run(transfers_.download(client_, remote, local.string(), policy, std::move(origin)));
  }

  // A linear search of the registry's list. A missing id fails the test and yields a default
  // snapshot.
  TransferSnapshot snapshot(std::uint64_t id) {
    for (auto& s : transfers_.registry().list()) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "transfer " << id << " is not listed";
    return {};
  }

  // Polls every 10 ms. After 120 s it returns a snapshot that is still running, and the caller's
  // state checks then fail.
  TransferSnapshot wait_finished(std::uint64_t id) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      auto s = snapshot(id);
      if (s.state != TransferState::running || std::chrono::steady_clock::now() > deadline) return s;
      std::this_thread::sleep_for(10ms);
    }
  }
  // Returns once any byte is counted or the transfer has ended, so the caller can cut or cancel
  // mid-way.
  TransferSnapshot wait_progress(std::uint64_t id) {
    for (;;) {
      auto s = snapshot(id);
      if (s.transferred > 0 || s.state != TransferState::running) return s;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Runs a transfer to its end and expects it completed with every byte counted.
  TransferSnapshot completed(Result<std::uint64_t> started) {
    EXPECT_TRUE(started) << started.error().display();
    if (!started) return {};
    auto s = wait_finished(*started);
    EXPECT_EQ(s.state, TransferState::completed) << s.error.value_or("");
    EXPECT_EQ(s.transferred, s.total);
    return s;
  }

  // Counts direct entries only, not subtrees.
  static std::size_t entry_count(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  // Declared first, so it is destroyed last: the I/O thread keeps running while the members below
  // are torn down.
  IoThread io_;
  Transfers transfers_;
  rig::TestUser user_;
  std::optional<rig::Sshd> sshd_;
  std::optional<RemoteDir> remote_;
  fs::path local_;
  std::shared_ptr<ssh::Connection> connection_;
  std::shared_ptr<sftp::Client> client_;
};

TEST_F(TransferTest, FilesOfEverySizeGoUpAndComeBackIntact) {
  // Sizes from empty up to 3 MiB plus 17, so the largest file also has a short tail.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3 << 20} + 17}) {
    SCOPED_TRACE(size);
    const auto bytes = crypto::random_bytes(size);
    const auto name = fmt::format("f{}.bin", size);
    write_file(local_ / name, bytes);

    auto up = completed(upload(local_ / name, *remote_ / name));
    EXPECT_EQ(up.total, size);
    EXPECT_EQ(up.direction, TransferDirection::upload);
    EXPECT_EQ(up.name, name);
    EXPECT_EQ(read_file(remote_->path() / name), bytes);

    auto down = completed(download(*remote_ / name, local_ / ("back-" + name)));
    EXPECT_EQ(down.total, size);
    EXPECT_EQ(read_file(local_ / ("back-" + name)), bytes);
  }
  // Four files on the remote side, one per size. Locally there are eight: four sources and four
  // "back-" copies. Any stray part file would raise a count.
  EXPECT_EQ(entry_count(remote_->path()), 4u) << "no part file left behind";
  EXPECT_EQ(entry_count(local_), 8u) << "no part file left behind";
}

TEST_F(TransferTest, ExistingTargetsAreReplacedOnlyWhenTheNewFileIsComplete) {
  const auto fresh = crypto::random_bytes(200'000);
  write_file(local_ / "new.bin", fresh);
  // An existing target on each side, to show that overwrite swaps in the complete new file.
  remote_->put(remote_->path() / "target.bin", as_bytes("old remote"));
  completed(upload(local_ / "new.bin", *remote_ / "target.bin"));
  EXPECT_EQ(read_file(remote_->path() / "target.bin"), fresh);

  write_file(local_ / "target.bin", as_bytes("old local"));
  completed(download(*remote_ / "target.bin", local_ / "target.bin"));
  EXPECT_EQ(read_file(local_ / "target.bin"), fresh);
  EXPECT_FALSE(fs::exists(remote_->path() / "target.bin.vorpex-part"));
  EXPECT_FALSE(fs::exists(local_ / "target.bin.vorpex-part"));
}

TEST_F(TransferTest, TreeUploadKeepsEmptyDirectoriesAndZeroByteFiles) {
  const auto a = crypto::random_bytes(100'000);
  const auto x = crypto::random_bytes((1 << 20) + 17);
  write_file(local_ / "data" / "a.txt", a);
  write_file(local_ / "data" / "empty.bin", {});
  write_file(local_ / "data" / "sub" / "deep" / "x.bin", x);
  fs::create_directories(local_ / "data" / "logs");

  // The trailing slash on "up/" puts the tree's contents directly under up. The total counts only
  // file bytes, 100000 + 1048593, and the empty file adds nothing.
  auto s = completed(upload(local_ / "data", *remote_ / "up/"));
  EXPECT_EQ(s.total, a.size() + x.size());
  EXPECT_EQ(s.name, "data");
  const auto up = remote_->path() / "up";
  EXPECT_EQ(read_file(up / "a.txt"), a);
  EXPECT_EQ(read_file(up / "sub" / "deep" / "x.bin"), x);
  EXPECT_TRUE(fs::is_regular_file(up / "empty.bin"));
  EXPECT_EQ(fs::file_size(up / "empty.bin"), 0u);
  EXPECT_TRUE(fs::is_directory(up / "logs"));
  // Four entries: a.txt, empty.bin, sub and logs.
  EXPECT_EQ(entry_count(up), 4u);

  // Uploading the tree again over itself works: its directories exist already.
  completed(upload(local_ / "data", *remote_ / "up"));
  EXPECT_EQ(read_file(up / "a.txt"), a);
}

TEST_F(TransferTest, TreeUploadReportsTheEarliestFileThatFailed) {
  // Two files fail at once, for different reasons: one whose target is a non-empty
  // directory (its renames fail after the data went up), one in a directory the server
  // will not write into (it fails at its first request, sooner).
  write_file(local_ / "tree" / "occupied.bin", crypto::random_bytes(100'000));
  write_file(local_ / "tree" / "ro" / "blocked.bin", crypto::random_bytes(1000));
  remote_->put(remote_->path() / "up" / "occupied.bin" / "inside", as_bytes("x"));
  remote_->make(remote_->path() / "up" / "ro");
  // Owner read and execute only, so the server cannot create files inside ro.
  fs::permissions(remote_->path() / "up" / "ro", fs::perms::owner_read | fs::perms::owner_exec);

  // Whichever of them the walk lists first is the one reported, as if they went in turn.
  const auto items = transfer::walk_local_tree(local_ / "tree");
  ASSERT_TRUE(items);
  const auto first = std::ranges::find_if(*items, [](const auto& item) { return !item.is_directory; });
  ASSERT_NE(first, items->end());
  // The expected text follows whichever file the walk lists first, so the test does not depend on
  // the walk's order.
  const std::string expected = first->relative == "occupied.bin" ? "重命名临时文件失败: " : "创建远端文件失败: ";

  auto started = upload(local_ / "tree", *remote_ / "up");
  ASSERT_TRUE(started) << started.error().display();
  const auto s = wait_finished(*started);
  EXPECT_EQ(s.state, TransferState::failed);
  EXPECT_TRUE(s.error && s.error->starts_with(expected)) << s.error.value_or("(none)") << " vs " << expected;
  // Nothing, not even a part file, appeared inside the read-only directory.
  EXPECT_EQ(entry_count(remote_->path() / "up" / "ro"), 0u);
}

TEST_F(TransferTest, TreeDownloadBringsFilesButNotEmptyDirectories) {
  const auto a = crypto::random_bytes(70'000);
  const auto b = crypto::random_bytes(5);
  const auto tree = remote_->path() / "tree";
  remote_->put(tree / "a.bin", a);
  remote_->put(tree / "nested" / "more" / "b.bin", b);
  remote_->put(tree / ".hidden", {});
  remote_->make(tree / "void");

  // The trailing slash takes the tree's contents. The target "got/here" does not exist yet, so its
  // parents are created.
  auto s = completed(download(tree.string() + "/", local_ / "got" / "here"));
  EXPECT_EQ(s.total, a.size() + b.size());
  const auto got = local_ / "got" / "here";
  EXPECT_EQ(read_file(got / "a.bin"), a);
  EXPECT_EQ(read_file(got / "nested" / "more" / "b.bin"), b);
  EXPECT_TRUE(fs::is_regular_file(got / ".hidden"));
  // The empty remote directory is not created locally, while the zero-byte .hidden file is.
  EXPECT_FALSE(fs::exists(got / "void"));
}

TEST_F(TransferTest, SkipPolicyRefusesExistingTargetsWithoutARecord) {
  write_file(local_ / "f.txt", as_bytes("new"));
  remote_->put(remote_->path() / "f.txt", as_bytes("old"));
  remote_->make(remote_->path() / "dir");
  // The three skip refusals: an existing remote file, an existing remote directory as the target,
  // and an existing local file.
  const struct {
    std::function<Result<std::uint64_t>()> start;
    const char* text;
  } refused[] = {
      {[&] { return upload(local_ / "f.txt", *remote_ / "f.txt", OverwritePolicy::skip); },
       "文件传输错误: 远端已存在同名文件，已按设置跳过上传"},
      {[&] { return upload(local_ / "f.txt", *remote_ / "dir", OverwritePolicy::skip); },
       "文件传输错误: 远端已存在同名文件，已按设置跳过上传"},
      {[&] { return download(*remote_ / "f.txt", local_ / "f.txt", OverwritePolicy::skip); },
       "文件传输错误: 本地已存在同名文件，已按设置跳过下载"},
  };
  for (const auto& c : refused) {
    auto started = c.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), c.text);
  }
  // A refusal makes no record, so the registry stays empty and the remote file keeps its old
  // content.
  EXPECT_TRUE(transfers_.registry().list().empty());
  EXPECT_EQ(read_file(remote_->path() / "f.txt"), bytes_of("old"));

  // Absent targets, and a remote directory onto an existing local one, are not skipped.
  completed(upload(local_ / "f.txt", *remote_ / "g.txt", OverwritePolicy::skip));
  remote_->put(remote_->path() / "dir" / "in.txt", as_bytes("in"));
  fs::create_directories(local_ / "dir");
  // A remote directory onto an existing local directory still proceeds under skip.
  completed(download(*remote_ / "dir", local_ / "dir", OverwritePolicy::skip));
  EXPECT_TRUE(fs::exists(local_ / "dir" / "in.txt"));
  // The first record has id 1, so the refused starts above used up no ids.
  EXPECT_EQ(transfers_.registry().list().front().id, 1u);
}

TEST_F(TransferTest, CancelStopsWithinAChunkAndLeavesNoPartFile) {
  // 512ull << 20 is 512 MiB of holes, far more than can move before the cancel.
  write_sparse(local_ / "big.bin", 512ull << 20);
  auto up = upload(local_ / "big.bin", *remote_ / "big.bin");
  ASSERT_TRUE(up);
  const auto seen_up = wait_progress(*up);
  ASSERT_EQ(seen_up.state, TransferState::running) << "the upload ended before it could be cancelled";
  EXPECT_TRUE(transfers_.registry().cancel(*up));
  // Read after the cancel. The upload may still finish the bytes already in flight plus one chunk,
  // which bounds the overshoot checked below.
  const auto at_cancel_up = snapshot(*up).transferred;
  auto s = wait_finished(*up);
  EXPECT_EQ(s.state, TransferState::cancelled);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_FALSE(transfers_.registry().cancel(*up)) << "a finished transfer cannot be cancelled again";
  EXPECT_LE(s.transferred - at_cancel_up, sftp::kStreamBytesInFlight + sftp::kChunkBytes);
  EXPECT_LT(s.transferred, s.total);
  EXPECT_EQ(entry_count(remote_->path()), 0u) << "neither target nor part file";

  write_sparse(remote_->path() / "big.bin", 512ull << 20);
  auto down = download(*remote_ / "big.bin", local_ / "down.bin");
  ASSERT_TRUE(down);
  ASSERT_EQ(wait_progress(*down).state, TransferState::running);
  EXPECT_TRUE(transfers_.registry().cancel(*down));
  const auto at_cancel_down = snapshot(*down).transferred;
  s = wait_finished(*down);
  EXPECT_EQ(s.state, TransferState::cancelled);
  // On download only one more chunk may land after the cancel.
  EXPECT_LE(s.transferred - at_cancel_down, sftp::kChunkBytes);
  EXPECT_FALSE(fs::exists(local_ / "down.bin"));
  EXPECT_FALSE(fs::exists(local_ / "down.bin.vorpex-part"));
}

TEST_F(TransferTest, FailuresCarryTheirTexts) {
  write_file(local_ / "f.bin", crypto::random_bytes(1000));
  remote_->make(remote_->path() / "ro");
  fs::permissions(remote_->path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);

  const struct {
    std::function<Result<std::uint64_t>()> start;
    std::string error;
  } cases[] = {
      {[&] { return upload(local_ / "f.bin", *remote_ / "ro/f.bin"); }, "创建远端文件失败: Permission denied"},
      {[&] { return upload(local_ / "f.bin", *remote_ / "ro"); }, "重命名临时文件失败: "},
      {[&] { return upload(local_ / "missing", *remote_ / "x"); },
       "读取本地文件属性失败: No such file or directory"},
      {[&] { return download(*remote_ / "missing", local_ / "x"); }, "打开远端文件失败: No such file"},
      {[&] { return download(*remote_ / "ro", local_ / "f.bin" / "x"); }, "创建本地目录失败: "},
  };
  for (const auto& c : cases) {
    auto started = c.start();
    ASSERT_TRUE(started) << started.error().display();
    auto s = wait_finished(*started);
    EXPECT_EQ(s.state, TransferState::failed);
    EXPECT_TRUE(s.error && s.error->starts_with(c.error)) << s.error.value_or("(none)") << " vs " << c.error;
  }
  EXPECT_EQ(entry_count(remote_->path() / "ro"), 0u);
  // The complete part file stays next to the directory it could not replace, to be continued.
  EXPECT_EQ(entry_count(remote_->path()), 2u);
  EXPECT_TRUE(fs::exists(remote_->path() / "ro.vorpex-part"));
}

TEST_F(TransferTest, FullLocalDiskFailsTheDownloadAndKeepsItsPartFile) {
  const auto disk = local_ / "small";
  fs::create_directories(disk);
  // Mounting needs privileges, so without them the test is skipped. The 1 MiB tmpfs cannot hold
  // the 4 MiB file below.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  write_file(disk / "keep.bin", as_bytes("old"));
  write_sparse(remote_->path() / "big.bin", 4 << 20);
  auto started = download(*remote_ / "big.bin", disk / "keep.bin");
  ASSERT_TRUE(started);
  auto s = wait_finished(*started);
  EXPECT_EQ(s.state, TransferState::failed);
  EXPECT_EQ(s.error, "写入本地失败: No space left on device");
  EXPECT_EQ(read_file(disk / "keep.bin"), bytes_of("old"));
  // keep.bin and the download's part file.
  EXPECT_EQ(entry_count(disk), 2u) << "the part file stays, to be continued";
  ::umount(disk.c_str());
}

TEST_F(TransferTest, DroppedLinkLeavesTargetsUntouchedAndThePartFiles) {
  auto relay = rig::Relay::start(sshd_->host, sshd_->port);
  ASSERT_TRUE(relay) << relay.error();
  auto params = params_for(*sshd_);
  params.address = relay->host;
  params.port = relay->port;
  // The host key is trusted under the relay's host and port, because that is the address the
  // client dials; the key is still sshd's.
  params.known_hosts = ssh::test::trusting({{relay->host, "ssh-ed25519", relay->port, sshd_->fingerprint()}});
  connect(params);

  write_sparse(remote_->path() / "big.bin", 512ull << 20);
  write_file(local_ / "target.bin", as_bytes("old local"));
  auto down = download(*remote_ / "big.bin", local_ / "target.bin");
  ASSERT_TRUE(down);
  ASSERT_EQ(wait_progress(*down).state, TransferState::running);
  // reset_all cuts the link mid-transfer.
  relay->reset_all();
  auto s = wait_finished(*down);
  EXPECT_EQ(s.state, TransferState::failed);
  EXPECT_TRUE(s.error && s.error->starts_with("读取远端失败: ")) << s.error.value_or("");
  EXPECT_EQ(read_file(local_ / "target.bin"), bytes_of("old local"));
  // The old target plus the part file, kept so the transfer can be continued.
  EXPECT_EQ(entry_count(local_), 2u);
  EXPECT_TRUE(fs::exists(local_ / "target.bin.vorpex-part"));

  // A new connection, since the cut ended the old client.
  connect(params);
  remote_->put(remote_->path() / "target.bin", as_bytes("old remote"));
  write_sparse(local_ / "big.bin", 512ull << 20);
  auto up = upload(local_ / "big.bin", *remote_ / "target.bin");
  ASSERT_TRUE(up);
  ASSERT_EQ(wait_progress(*up).state, TransferState::running);
  relay->reset_all();
  s = wait_finished(*up);
  EXPECT_EQ(s.state, TransferState::failed);
  EXPECT_TRUE(s.error && s.error->starts_with("写入远端失败: ")) << s.error.value_or("");
  EXPECT_EQ(read_file(remote_->path() / "target.bin"),
            bytes_of("old remote"));
  EXPECT_TRUE(fs::exists(remote_->path() / "target.bin.vorpex-part"));
}

// A request lost after every byte went out (its channel write fails, which ends the
// client): the record fails with the step's text and the old target stays whole. A download
// whose close failed keeps its complete local part file; an upload's remote part file
// cannot be removed over the client that died.
TEST_F(TransferTest, ARequestThatFailsAfterTheDataLeavesTheTargetWhole) {
  // SFTP request types for close and rename, as the injected fault looks for them in each channel
  // write.
  constexpr std::uint8_t kClose = 4;
  constexpr std::uint8_t kRename = 18;
  write_file(local_ / "new.bin", crypto::random_bytes(200 * 1024));
  const struct {
    bool upload;
    std::uint8_t request;
    std::string error;
  } cases[] = {
      {true, kClose, "关闭远端文件失败: injected fault"},
      {true, kRename, "重命名临时文件失败: injected fault（首次尝试: injected fault）"},
      {false, kClose, "关闭远端文件失败: injected fault"},
  };
  for (const auto& c : cases) {
    // A fresh connection for each case, because the failing write ends the client.
    connect(params_for(*sshd_));
    remote_->put(remote_->path() / "target.bin", as_bytes("old remote"));
    write_file(local_ / "target.bin", as_bytes("old local"));
    // The fault fires on the first channel write that carries the case's request. armed.failed()
    // then shows it fired exactly once.
    fault::Armed armed(fault::Point::channel_write, 0, [&c](std::string_view sent) {
      return carries_request(sent, c.request);
    });
    auto started = c.upload ? upload(local_ / "new.bin", *remote_ / "target.bin")
                            : download(*remote_ / "target.bin", local_ / "target.bin");
    ASSERT_TRUE(started) << started.error().display();
    auto s = wait_finished(*started);
    EXPECT_EQ(armed.failed(), 1) << c.error;
    EXPECT_EQ(s.state, TransferState::failed);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(read_file(remote_->path() / "target.bin"), bytes_of("old remote")) << c.error;
    EXPECT_EQ(read_file(local_ / "target.bin"), bytes_of("old local")) << c.error;
    if (!c.upload) {
      // The download's source is the remote target.bin, so its complete part file holds "old
      // remote".
      EXPECT_EQ(read_file(local_ / "target.bin.vorpex-part"), bytes_of("old remote"));
    }
  }
}

TEST_F(TransferTest, ADownloadWhoseRenameFailsKeepsItsCompletePartFile) {
  remote_->put(remote_->path() / "f.bin", as_bytes("remote bytes"));
  write_file(local_ / "busy" / "inside.txt", as_bytes("kept"));
  // The local target "busy" is a non-empty directory, so the final rename fails after every byte
  // has arrived.
  auto started = download(*remote_ / "f.bin", local_ / "busy");
  ASSERT_TRUE(started) << started.error().display();
  auto s = wait_finished(*started);
  EXPECT_EQ(s.state, TransferState::failed);
  EXPECT_TRUE(s.error && s.error->starts_with("重命名临时文件失败: ")) << s.error.value_or("(none)");
  EXPECT_EQ(read_file(local_ / "busy.vorpex-part"), bytes_of("remote bytes"));
  EXPECT_EQ(read_file(local_ / "busy" / "inside.txt"), bytes_of("kept"));
}

// Continuing transfers that a dropped link failed. The link is cut once a few MiB are on
// the target side; then, over a new connection, the transfer is continued, after the part
// file or the source was changed where a case says so. The part file is kept only when it
// still agrees with the source (by hash on the server, or by its last 64 KiB without a
// connection to hash on), and the target's SHA-256 always equals the source's. The names
// carry a quote and a space: the hash command takes the path as data.
enum class Change { none, part_tail, part_middle, source_time };

// `hash` passes the connection so the part file can be hashed on the server. `kept` is whether the
// part file should survive, that is, whether resumed_from > 0.
struct ResumeCase {
  const char* name;
  bool upload;
  bool hash;
  Change change;
  bool kept;
};

class TransferResumeTest : public TransferTest {
 protected:
  // A 48 MiB file, cut once 2 MiB are across.
  static constexpr std::uint64_t kSize = 48ull << 20;
  static constexpr std::uint64_t kCutAfter = 2ull << 20;

  // The relay is started once per test and reused. Each call makes a new connection through it.
  void connect_through_relay() {
    if (!relay_) {
      auto relay = rig::Relay::start(sshd_->host, sshd_->port);
      ASSERT_TRUE(relay) << relay.error();
      relay_.emplace(std::move(*relay));
    }
    auto params = params_for(*sshd_);
    params.address = relay_->host;
    params.port = relay_->port;
    params.known_hosts = ssh::test::trusting({{relay_->host, "ssh-ed25519", relay_->port, sshd_->fingerprint()}});
    connect(params);
  }

  // Starts the transfer and cuts the link once kCutAfter bytes are on the target side.
  std::uint64_t start_and_cut(const ResumeCase& c, const fs::path& source, const fs::path& target) {
    // Returns the failed transfer's id, or 0 if it did not start. Ids start at 1, so 0 is never a
    // real id.
    auto started = c.upload ? upload(source, target.string()) : download(source.string(), target);
    EXPECT_TRUE(started) << started.error().display();
    if (!started) return 0;
    for (auto s = snapshot(*started); s.state == TransferState::running && s.transferred < kCutAfter;
         s = snapshot(*started)) {
      std::this_thread::sleep_for(1ms);
    }
    relay_->reset_all();
    const auto failed = wait_finished(*started);
    EXPECT_EQ(failed.state, TransferState::failed) << "the transfer ended before the cut";
    EXPECT_TRUE(failed.resumable);
    return *started;
  }

  void change(Change what, const fs::path& part, const fs::path& source) {
    // Taken before any change, so the seek offsets below stay inside the file.
    const auto part_size = fs::file_size(part);
    if (what == Change::part_tail || what == Change::part_middle) {
      std::fstream f(part, std::ios::in | std::ios::out | std::ios::binary);
      // part_tail writes two bytes 100 before the end, inside the last 64 KiB. part_middle writes
      // at half the size, where only a hash can see the change.
      f.seekp(static_cast<std::streamoff>(what == Change::part_tail ? part_size - 100 : part_size / 2));
      f.put('\x5a').put('\xa5');
    }
    // Moving the source's modification time back one hour is enough to count as a change, even
    // though its bytes are the same.
    if (what == Change::source_time) fs::last_write_time(source, fs::last_write_time(source) - 1h);
  }

  std::optional<rig::Relay> relay_;
};

TEST_F(TransferResumeTest, ACutTransferContinuesWhereBothSidesStillAgree) {
  // Tail changes are caught with or without hashing. Middle changes appear only in hashed cases,
  // since the last-bytes comparison cannot see them.
  const ResumeCase cases[] = {
      {"upload, hashed", true, true, Change::none, true},
      {"upload, last bytes compared", true, false, Change::none, true},
      {"download, hashed", false, true, Change::none, true},
      {"download, last bytes compared", false, false, Change::none, true},
      {"upload, part file's tail altered", true, false, Change::part_tail, false},
      {"download, part file's tail altered", false, true, Change::part_tail, false},
      {"upload, part file altered before its tail, hashed", true, true, Change::part_middle, false},
      {"download, part file altered before its tail, hashed", false, true, Change::part_middle, false},
      {"upload, source touched", true, true, Change::source_time, false},
      {"download, source touched", false, false, Change::source_time, false},
  };
  const auto bytes = crypto::random_bytes(kSize);
  const auto digest = crypto::sha256(bytes);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A quote and a space in every name, and n keeps each case on its own files.
    const auto name = fmt::format("it's file {}.bin", n++);
    const fs::path source = c.upload ? local_ / name : remote_->path() / name;
    const fs::path target = c.upload ? remote_->path() / ("up " + name) : local_ / ("down " + name);
    if (c.upload) write_file(source, bytes);
    else remote_->put(source, bytes);
    connect_through_relay();
    if (HasFatalFailure()) return;

    const auto failed = start_and_cut(c, source, target);
    // The start already failed, and the failure is already recorded.
    if (failed == 0) continue;
    const auto part = fs::path(target.string() + ".vorpex-part");
    ASSERT_TRUE(fs::exists(part));
    change(c.change, part, source);

    connect_through_relay();
    // Without a connection there is nothing to hash on, so the resume falls back to comparing the
    // last bytes.
    TransferOrigin origin{"", c.hash ? connection_ : nullptr};
    auto resumed = io_.run(transfers_.resume(failed, client_, origin));
    auto s = completed(resumed);
    ASSERT_TRUE(resumed) << resumed.error().display();
    EXPECT_EQ(s.total, kSize);
    ASSERT_TRUE(s.resumed_from);
    // A kept part file resumes from a positive offset. A rejected one restarts from zero with
    // `restarted` set.
    EXPECT_EQ(*s.resumed_from > 0, c.kept) << *s.resumed_from;
    EXPECT_EQ(s.restarted, !c.kept);
    EXPECT_EQ(crypto::sha256(read_file(target)), digest);
    EXPECT_FALSE(fs::exists(part));
    // Record `failed` stays failed but is no longer resumable once it has been continued.
    EXPECT_FALSE(snapshot(failed).resumable) << "continued once only";
  }
}

TEST_F(TransferResumeTest, OnlyAFailedTransferThatReachedItsSourceContinues) {
  write_file(local_ / "f.bin", crypto::random_bytes(1000));
  const auto done = completed(upload(local_ / "f.bin", *remote_ / "f.bin"));
  auto missing = upload(local_ / "missing", *remote_ / "m.bin");
  ASSERT_TRUE(missing);
  const auto unread = wait_finished(*missing);
  EXPECT_EQ(unread.state, TransferState::failed);
  EXPECT_FALSE(unread.resumable) << "it failed before reaching a source file";
  // A completed transfer, one that failed before reaching its source, and an unknown id are all
  // refused with the same text.
  for (const std::uint64_t id : {done.id, unread.id, std::uint64_t{99}}) {
    auto refused = io_.run(transfers_.resume(id, client_, {}));
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().display(), "文件传输错误: 该传输无法继续");
  }
}

}  // namespace
}  // namespace vorpex::transfer
