// The fault matrix: links cut by the rig's relay (FIN, RST, silence), a killed sshd, a full
// disk, a read-only remote folder, a database another process holds, a corrupt database and
// a vanished key file, each struck during one phase of the product's work as the page drives
// it. Every cell checks the text the page receives, that no file is left torn (targets as
// before or complete, no stray part or temporary files beyond what the transfer rules keep),
// and that the process still serves a new session afterwards.
#include <future>

#include "fault_support.hpp"
#include "store/settings.hpp"

namespace vorpex::app::test {
namespace {

// Keepalives every second and a dead link after three: a silent link is found in ~3 s.
const bool kTimeScaled = [] { return ::setenv("VORPEX_TIME_SCALE", "15", 1) == 0; }();

enum class Fault { relay_close, relay_reset, relay_blackhole, sshd_killed, full_disk, read_only_folder,
                   database_locked, corrupt_database, key_vanished };
enum class Phase { startup, connect, authentication, terminal_output, upload, download, directory_removal,
                   forward_relay, editor_save };

constexpr std::string_view name_of(Fault f) {
  constexpr std::string_view names[] = {"relay close", "relay reset", "relay blackhole", "sshd killed", "full disk",
                                        "read-only folder", "database locked", "corrupt database", "key vanished"};
  return names[static_cast<int>(f)];
}
constexpr std::string_view name_of(Phase p) {
  constexpr std::string_view names[] = {"startup", "connect", "authentication", "terminal output", "upload",
                                        "download", "directory removal", "forward relay", "editor save"};
  return names[static_cast<int>(p)];
}

bool cuts_link(Fault f) {
  return f == Fault::relay_close || f == Fault::relay_reset || f == Fault::relay_blackhole || f == Fault::sshd_killed;
}

// What the transfer rules leave behind when a transfer fails: its part file, kept so that
// the transfer can be continued (only a cancel removes it), unless it could not be made at
// all, as in a folder the user may not write.
enum class PartFile { none, kept };
PartFile expected_part_file(Fault fault) { return fault == Fault::read_only_folder ? PartFile::none : PartFile::kept; }

// `expected` is the exact text the page receives, or its start when it ends in "…"; "{port}"
// stands for the port the session was connecting to. Sessions run without reconnection
// unless a cell turns it on, so a lost link is always the same notice.
struct Cell {
  Fault fault;
  Phase phase;
  std::string expected;
};

const std::string kLinkLost = R"({"state":"disconnected","message":"连接已断开，自动重连已关闭"})";
const std::string kGaveUp = R"({"state":"disconnected","message":"重连失败，已放弃重试"})";
const std::string kConnectFailed = "error: 连接错误: 无法连接到 127.0.0.1:{port} — …";
const std::string kSilent = "服务器 3 秒内没有回应保活请求";

const std::vector<Cell> kMatrix = {
    {Fault::corrupt_database, Phase::startup, "打开数据库失败: …"},

    {Fault::relay_close, Phase::connect, kConnectFailed},
    {Fault::relay_reset, Phase::connect, kConnectFailed},
    {Fault::relay_blackhole, Phase::connect, "error: 连接错误: 连接超时（5 秒内未完成握手）"},
    {Fault::sshd_killed, Phase::connect, kConnectFailed},
    {Fault::database_locked, Phase::connect, "error: 数据库错误: database is locked"},

    {Fault::key_vanished, Phase::authentication, "error: 认证失败: 加载私钥失败: …"},

    {Fault::relay_close, Phase::terminal_output, kLinkLost},
    {Fault::relay_reset, Phase::terminal_output, kLinkLost},
    {Fault::relay_blackhole, Phase::terminal_output, kLinkLost},
    {Fault::sshd_killed, Phase::terminal_output, kLinkLost},
    {Fault::key_vanished, Phase::terminal_output,
     R"({"state":"reconnecting","message":"连接已断开（链路中断），正在尝试重连"})"
     "\n"
     R"({"state":"reconnecting","attempt":1,"delayMs":2000,"message":"第 1 次重连将在 2 秒后开始"})"
     "\n" + kGaveUp},

    {Fault::relay_close, Phase::upload, "写入远端失败: …"},
    {Fault::relay_reset, Phase::upload, "写入远端失败: …"},
    {Fault::relay_blackhole, Phase::upload, "写入远端失败: " + kSilent},
    {Fault::sshd_killed, Phase::upload, "写入远端失败: …"},
    {Fault::full_disk, Phase::upload, "写入远端失败: …"},
    {Fault::read_only_folder, Phase::upload, "创建远端文件失败: Permission denied"},

    {Fault::relay_close, Phase::download, "读取远端失败: …"},
    {Fault::relay_reset, Phase::download, "读取远端失败: …"},
    {Fault::relay_blackhole, Phase::download, "读取远端失败: " + kSilent},
    {Fault::sshd_killed, Phase::download, "读取远端失败: …"},
    {Fault::full_disk, Phase::download, "写入本地失败: No space left on device"},

    {Fault::relay_close, Phase::directory_removal, "error: 文件传输错误: 读取目录失败: …"},
    {Fault::relay_reset, Phase::directory_removal, "error: 文件传输错误: 读取目录失败: …"},
    {Fault::relay_blackhole, Phase::directory_removal, "error: 文件传输错误: 读取目录失败: " + kSilent},
    {Fault::sshd_killed, Phase::directory_removal, "error: 文件传输错误: 读取目录失败: …"},
    {Fault::read_only_folder, Phase::directory_removal, "error: 文件传输错误: 删除失败: Permission denied"},

    {Fault::relay_close, Phase::forward_relay, kLinkLost},
    {Fault::relay_reset, Phase::forward_relay, kLinkLost},
    {Fault::relay_blackhole, Phase::forward_relay, kLinkLost},
    {Fault::sshd_killed, Phase::forward_relay, kLinkLost},

    {Fault::relay_close, Phase::editor_save, "error: 文件传输错误: 解析远端路径失败: …"},
    {Fault::relay_reset, Phase::editor_save, "error: 文件传输错误: 解析远端路径失败: …"},
    {Fault::relay_blackhole, Phase::editor_save, "error: 文件传输错误: 解析远端路径失败: " + kSilent},
    {Fault::sshd_killed, Phase::editor_save, "error: 文件传输错误: 解析远端路径失败: …"},
    {Fault::full_disk, Phase::editor_save, "error: 文件传输错误: 写入临时文件失败: …"},
    {Fault::read_only_folder, Phase::editor_save,
     R"({"status":"needsElevation","message":"文件传输错误: 创建临时文件失败: Permission denied"})"},
};

Bytes typed_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool text_matches(const std::string& got, std::string expected, std::uint16_t port) {
  if (const auto at = expected.find("{port}"); at != std::string::npos) expected.replace(at, 6, std::to_string(port));
  constexpr std::string_view kOpen = "…";
  if (expected.ends_with(kOpen)) return got.starts_with(expected.substr(0, expected.size() - kOpen.size()));
  return got == expected;
}

// One cell's world: a server (its own when the cell kills it), a relay in front of it,
// folders of its own on both sides.
struct World {
  std::optional<rig::Sshd> own_sshd;
  rig::Sshd* sshd = nullptr;
  std::optional<rig::Relay> relay;
  std::int64_t host_id = 0;
  fs::path remote;  // the server's side, the test user's
  fs::path local;
  std::uint16_t port = 0;  // what the session connects to
  std::shared_ptr<NoticePage> page = std::make_shared<NoticePage>();
};

class FaultMatrixTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto db = state_->db.lock().value();
    ASSERT_TRUE(store::set_setting(*db, "conn.autoReconnect", "false"));
    ASSERT_TRUE(store::set_setting(*db, "conn.timeoutSec", "5"));
    register_record_commands(table_, *state_);
  }

  // A server with a relay in front, and folders named after the cell. A cell that kills the
  // server gets one of its own; the others share one.
  void make_world(World& w, int serial, bool own_server) {
    if (own_server) {
      auto sshd = rig::Sshd::start();
      EXPECT_TRUE(sshd) << sshd.error();
      if (sshd) w.own_sshd.emplace(std::move(*sshd));
      w.sshd = w.own_sshd ? &*w.own_sshd : nullptr;
    } else {
      w.sshd = shared_server();
    }
    if (w.sshd == nullptr) return;
    auto relay = rig::Relay::start(w.sshd->host, w.sshd->port);
    EXPECT_TRUE(relay) << relay.error();
    if (!relay) return;
    w.relay.emplace(std::move(*relay));
    w.port = w.relay->port;
    w.host_id = add_host(*w.sshd, w.port);
    w.remote = remote_ / fmt::format("cell-{}", serial);
    EXPECT_TRUE(rig::make_user_directories(user_, w.remote));
    w.local = dir_ / fmt::format("cell-{}", serial);
    fs::create_directories(w.local);
  }

  void strike(Fault fault, World& w) {
    if (fault == Fault::relay_close) w.relay->close_all();
    if (fault == Fault::relay_reset) w.relay->reset_all();
    if (fault == Fault::relay_blackhole) w.relay->blackhole();
    if (fault == Fault::sshd_killed) w.sshd->stop();
  }

  // connect_host as the page calls it: its reply, or "error: " and the text shown.
  std::string connect_as_page(World& w, const std::string& id) {
    auto r = io_.run(state_->sessions->connect(w.host_id, id, w.page, {}));
    return r ? json::serialize(*r) : "error: " + r.error().display();
  }
  bool connected(World& w, const std::string& id) {
    const auto reply = connect_as_page(w, id);
    EXPECT_EQ(reply, R"({"status":"connected"})");
    return reply == R"({"status":"connected"})";
  }
  void set_reconnect(bool on) {
    auto db = state_->db.lock().value();
    EXPECT_TRUE(store::set_setting(*db, "conn.autoReconnect", on ? "true" : "false"));
  }
  bool wait_notice(World& w, const std::string& notice) {
    return eventually([&] {
      const auto n = w.page->notices();
      return std::find(n.begin(), n.end(), notice) != n.end();
    });
  }
  json::object record(std::string_view id) {
    const auto records = json::parse(call("list_transfers"));
    for (const auto& v : records.as_array()) {
      if (json::serialize(v.as_object().at("id")) == id) return v.as_object();
    }
    return {};
  }
  bool transfer_moving(const std::string& id) {
    return eventually([&] {
      const auto r = record(id);
      return !r.empty() && json::serialize(r.at("transferred")) != "0";
    });
  }
  // The failure text of transfer `id` once it has finished; its state otherwise.
  std::string transfer_outcome(const std::string& id) {
    json::object r;
    EXPECT_TRUE(eventually([&] {
      r = record(id);
      return !r.empty() && json::serialize(r.at("state")) != R"("running")";
    })) << "transfer " << id << " still running";
    if (r.empty()) return "no record";
    if (json::serialize(r.at("state")) != R"("failed")") return json::serialize(r.at("state"));
    return std::string(r.at("error").as_string());
  }

  std::string run_startup(World& w);
  std::string run_connect(const Cell& cell, World& w);
  std::string run_locked_trust(World& w);
  fs::path use_key_host(World& w);
  std::string run_authentication(World& w);
  std::string run_key_reconnect(World& w);
  std::string run_terminal(const Cell& cell, World& w);
  std::string run_upload(const Cell& cell, World& w);
  std::string run_download(const Cell& cell, World& w);
  std::string transfer_in_fault(const Cell& cell, World& w, std::string_view command, json::object args,
                                const fs::path& target);
  std::string run_removal(const Cell& cell, World& w);
  std::string run_forward(const Cell& cell, World& w);
  std::string run_editor_save(const Cell& cell, World& w);
  std::string run_cell(const Cell& cell, World& w);
  void expect_healthy(int serial);

  // The server that every cell but those killing one shares; started once.
  rig::Sshd* shared_server() {
    if (!shared_) {
      auto sshd = rig::Sshd::start();
      EXPECT_TRUE(sshd) << sshd.error();
      if (!sshd) return nullptr;
      shared_.emplace(std::move(*sshd));
      shared_host_ = add_host(*shared_);
    }
    return &*shared_;
  }

  std::optional<rig::Sshd> shared_;  // no fault ever reaches it but through a relay
  std::int64_t shared_host_ = 0;
};

// A corrupt database stops the start with its reason and is left exactly as it was.
std::string FaultMatrixTest::run_startup(World& w) {
  const auto data = w.local / "data";
  fs::create_directories(data);
  std::string junk(64 * 1024, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
  put(data / "vorpex.db", junk, 0, 0, 0600);
  const auto ran = rig::run_command(
      {"/usr/bin/timeout", "30", VORPEX_BINARY, "--serve", "--port", std::to_string(rig::free_port().value())},
      {"VORPEX_DATA_DIR=" + data.string(), "HOME=" + w.local.string(),
       "XDG_CONFIG_HOME=" + (w.local / "config").string(), "VORPEX_KEY_STORE=keyfile"});
  EXPECT_TRUE(ran) << ran.error();
  if (!ran) return "not run";
  EXPECT_NE(ran->exit_code, 0);
  EXPECT_NE(ran->exit_code, 124) << "it served a corrupt database";
  EXPECT_EQ(slurp(data / "vorpex.db"), junk) << "the corrupt file was changed";
  const auto at = ran->output.find("打开数据库失败");
  return at == std::string::npos ? ran->output : ran->output.substr(at, ran->output.find('\n', at) - at);
}

std::string FaultMatrixTest::run_connect(const Cell& cell, World& w) {
  if (cell.fault == Fault::relay_close || cell.fault == Fault::relay_reset) {
    // Held silent until the handshake has begun, then cut in the middle of it.
    w.relay->blackhole();
    auto reply = std::async(std::launch::async, [&] { return connect_as_page(w, "cell"); });
    EXPECT_TRUE(eventually([&] { return w.relay->open() > 0; }));
    std::this_thread::sleep_for(200ms);
    strike(cell.fault, w);
    w.relay->resume();
    return reply.get();
  }
  if (cell.fault == Fault::database_locked) return run_locked_trust(w);
  if (cell.fault == Fault::sshd_killed) w.port = w.sshd->port;
  strike(cell.fault, w);
  if (cell.fault == Fault::sshd_killed) w.host_id = add_host(*w.sshd);
  return connect_as_page(w, "cell");
}

// Another process holds the database while the page connects to a host whose key is new:
// the connect still reads what it needs, the key cannot be stored until the holder lets
// go, and then it is, and the session opens.
std::string FaultMatrixTest::run_locked_trust(World& w) {
  {
    auto db = state_->db.lock().value();
    const auto rows = store::list_known_hosts(*db).value();
    for (const auto& row : rows) {
      if (row.port == w.port) {
        EXPECT_TRUE(store::delete_known_host(*db, row.id));
      }
    }
  }
  auto holder = DatabaseLockHolder::start(dir_ / "vorpex.db", w.local / "holder.log");
  EXPECT_TRUE(holder) << holder.error();
  if (!holder) return "no holder";
  EXPECT_EQ(connect_as_page(w, "cell"), fmt::format(R"({{"status":"needsHostKeyTrust","fingerprint":"{}",)"
                                                    R"("algo":"ssh-ed25519"}})", w.sshd->fingerprint()));
  const json::object trust{{"host", w.sshd->host}, {"port", w.port}, {"algo", "ssh-ed25519"},
                           {"fingerprint", w.sshd->fingerprint()}};
  const auto refused = call("trust_host_key", trust);
  holder->stop();
  EXPECT_EQ(call("trust_host_key", trust), "null");
  if (!connected(w, "cell")) return refused;
  EXPECT_TRUE(io_.run(state_->sessions->write("cell", typed_text("echo still-$((6*7))\r"))));
  EXPECT_TRUE(eventually([&] { return w.page->output().find("still-42") != std::string::npos; }));
  return refused;
}

// A host that logs in with a copy of the rig's key, kept in the cell's folder.
fs::path FaultMatrixTest::use_key_host(World& w) {
  const auto keys = rig::client_keys();
  EXPECT_TRUE(keys) << keys.error();
  const auto key = w.local / "id_ed25519";
  if (keys) fs::copy_file(keys->ed25519.private_key, key);
  store::HostInput input;
  input.alias = "by key";
  input.address = w.sshd->host;
  input.port = w.port;
  input.username = w.sshd->user;
  input.auth_type = "key";
  input.key_path = key.string();
  w.host_id = store::save_host(state_->db, state_->vault, input, std::nullopt).value();
  return key;
}

// The key file named by the host is gone by the time the session connects.
std::string FaultMatrixTest::run_authentication(World& w) {
  fs::remove(use_key_host(w));
  return connect_as_page(w, "cell");
}

// The key file goes while the session is open, then the link: reconnection gives up at
// once instead of spending its attempts on a key it cannot load.
std::string FaultMatrixTest::run_key_reconnect(World& w) {
  set_reconnect(true);
  const auto key = use_key_host(w);
  const bool opened = connected(w, "cell");
  fs::remove(key);
  if (opened) w.relay->close_all();
  EXPECT_TRUE(opened && wait_notice(w, kGaveUp));
  set_reconnect(false);
  return fmt::format("{}", fmt::join(w.page->notices(), "\n"));
}

// The shell is printing when the link goes; the page is told once, and nothing hangs.
std::string FaultMatrixTest::run_terminal(const Cell& cell, World& w) {
  if (cell.fault == Fault::key_vanished) return run_key_reconnect(w);
  if (!connected(w, "cell")) return "not connected";
  EXPECT_TRUE(io_.run(state_->sessions->write(
      "cell", typed_text("while :; do echo tick-$((10+1)); sleep 0.05; done\r"))));
  EXPECT_TRUE(eventually([&] { return w.page->output().find("tick-11") != std::string::npos; }));
  strike(cell.fault, w);
  EXPECT_TRUE(wait_notice(w, kLinkLost));
  const auto notices = w.page->notices();
  EXPECT_EQ(notices.size(), 1u) << fmt::format("{}", fmt::join(notices, "\n"));
  return notices.empty() ? "no notice" : notices.front();
}

std::string FaultMatrixTest::run_upload(const Cell& cell, World& w) {
  std::optional<SmallDisk> disk;
  auto folder = w.remote / "up";
  if (cell.fault == Fault::full_disk) {
    if (auto why = SmallDisk::mount(folder, "1m", user_.uid, user_.gid, disk)) return *why;
  } else {
    EXPECT_TRUE(rig::make_user_directories(user_, folder));
  }
  put(folder / "target.bin", "the old content\n", user_.uid, user_.gid, 0644);
  if (cell.fault == Fault::read_only_folder) fs::permissions(folder, fs::perms(0555));
  const auto source = w.local / "source.bin";
  if (cuts_link(cell.fault)) make_sparse(source, 1ull << 30);
  else put(source, std::string(4 << 20, 'x'), 0, 0, 0644);
  if (!connected(w, "cell")) return "not connected";

  const auto outcome = transfer_in_fault(cell, w, "sftp_upload",
                                         {{"sessionId", "cell"}, {"localPath", source.string()},
                                          {"remotePath", (folder / "target.bin").string()}},
                                         folder / "target.bin");
  fs::permissions(folder, fs::perms(0755));
  return outcome;
}

std::string FaultMatrixTest::run_download(const Cell& cell, World& w) {
  std::optional<SmallDisk> disk;
  const auto folder = w.local / "down";
  if (cell.fault == Fault::full_disk) {
    if (auto why = SmallDisk::mount(folder, "1m", 0, 0, disk)) return *why;
  } else {
    fs::create_directories(folder);
  }
  put(folder / "target.bin", "the old content\n", 0, 0, 0644);
  const auto source = w.remote / "source.bin";
  if (cuts_link(cell.fault)) make_sparse(source, 1ull << 30);
  else put(source, std::string(4 << 20, 'x'), user_.uid, user_.gid, 0644);
  if (!connected(w, "cell")) return "not connected";

  return transfer_in_fault(cell, w, "sftp_download",
                           {{"sessionId", "cell"}, {"remotePath", source.string()},
                            {"localPath", (folder / "target.bin").string()}},
                           folder / "target.bin");
}

// Starts the transfer, cuts the link once bytes move when the fault is a cut, and checks that
// the target kept its old content with at most the part file the transfer rules keep beside it.
std::string FaultMatrixTest::transfer_in_fault(const Cell& cell, World& w, std::string_view command,
                                               json::object args, const fs::path& target) {
  const auto id = call(command, std::move(args));
  if (cuts_link(cell.fault)) {
    EXPECT_TRUE(transfer_moving(id));
    strike(cell.fault, w);
  }
  const auto outcome = transfer_outcome(id);
  EXPECT_EQ(slurp(target), "the old content\n") << "the target was touched";
  const auto name = target.filename().string();
  const auto left = names_in(target.parent_path());
  if (expected_part_file(cell.fault) == PartFile::none) {
    EXPECT_EQ(left, std::vector<std::string>{name});
  } else {
    EXPECT_EQ(left, (std::vector<std::string>{name, name + ".vorpex-part"}));
  }
  return outcome;
}

// A tree whose removal fails keeps every entry.
std::string FaultMatrixTest::run_removal(const Cell& cell, World& w) {
  const auto tree = w.remote / "tree";
  EXPECT_TRUE(rig::make_user_directories(user_, tree / "inner"));
  put(tree / "a.txt", "a", user_.uid, user_.gid, 0644);
  put(tree / "inner" / "b.txt", "b", user_.uid, user_.gid, 0644);
  if (cell.fault == Fault::read_only_folder) {
    fs::permissions(tree, fs::perms(0555));
    fs::permissions(tree / "inner", fs::perms(0555));
  }
  if (!connected(w, "cell")) return "not connected";
  EXPECT_FALSE(call("sftp_list", {{"sessionId", "cell"}, {"path", w.remote.string()}}).starts_with("error"));
  strike(cell.fault, w);
  if (cell.fault != Fault::relay_blackhole && cuts_link(cell.fault)) {
    EXPECT_TRUE(wait_notice(w, kLinkLost));
  }
  const auto reply = call("sftp_remove", {{"sessionId", "cell"}, {"path", tree.string()}, {"isDir", true}});
  EXPECT_EQ(names_in(tree), (std::vector<std::string>{"a.txt", "inner"}));
  EXPECT_EQ(names_in(tree / "inner"), std::vector<std::string>{"b.txt"});
  fs::permissions(tree, fs::perms(0755));
  fs::permissions(tree / "inner", fs::perms(0755));
  return reply;
}

// A forwarded connection in use when the link goes is ended, not left hanging.
std::string FaultMatrixTest::run_forward(const Cell& cell, World& w) {
  if (!connected(w, "cell")) return "not connected";
  const auto port = rig::free_port().value();
  EXPECT_EQ(call_json("forward_start", fmt::format(R"({{"sessionId":"cell","localPort":{},)"
                                                   R"("remoteHost":"127.0.0.1","remotePort":{}}})",
                                                   port, w.sshd->port)),
            "null");
  const int client = connect_local(port);
  EXPECT_GE(client, 0);
  EXPECT_TRUE(read_until(client, "SSH-2.0-", 10s)) << "nothing came through the forward";
  strike(cell.fault, w);
  EXPECT_TRUE(ends_within(client, 15s)) << "the forwarded connection hangs after the link went";
  ::close(client);
  EXPECT_TRUE(wait_notice(w, kLinkLost));
  const auto notices = w.page->notices();
  return notices.empty() ? "no notice" : notices.front();
}

// A save that fails leaves the file as it was and no temporary file beside it.
std::string FaultMatrixTest::run_editor_save(const Cell& cell, World& w) {
  std::optional<SmallDisk> disk;
  const auto folder = w.remote / "edit";
  if (cell.fault == Fault::full_disk) {
    if (auto why = SmallDisk::mount(folder, "1m", user_.uid, user_.gid, disk)) return *why;
  } else {
    EXPECT_TRUE(rig::make_user_directories(user_, folder));
  }
  const auto path = folder / "app.conf";
  put(path, "key = old\n", user_.uid, user_.gid, 0644);
  if (cell.fault == Fault::read_only_folder) fs::permissions(folder, fs::perms(0555));
  if (!connected(w, "cell")) return "not connected";
  const auto file = open(path.string(), "cell");
  if (file.is_null()) return "not opened";
  strike(cell.fault, w);
  if (cell.fault != Fault::relay_blackhole && cuts_link(cell.fault)) {
    EXPECT_TRUE(wait_notice(w, kLinkLost));
  }
  const std::string body = cell.fault == Fault::full_disk ? std::string(2 << 20, 'y') : "key = new\n";
  const auto reply = save(file.at("baseline"), path.string(), body, false, nullptr, "cell");
  EXPECT_EQ(slurp(path), "key = old\n");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"app.conf"});
  fs::permissions(folder, fs::perms(0755));
  return reply;
}

std::string FaultMatrixTest::run_cell(const Cell& cell, World& w) {
  switch (cell.phase) {
    case Phase::startup: return run_startup(w);
    case Phase::connect: return run_connect(cell, w);
    case Phase::authentication: return run_authentication(w);
    case Phase::terminal_output: return run_terminal(cell, w);
    case Phase::upload: return run_upload(cell, w);
    case Phase::download: return run_download(cell, w);
    case Phase::directory_removal: return run_removal(cell, w);
    case Phase::forward_relay: return run_forward(cell, w);
    case Phase::editor_save: return run_editor_save(cell, w);
  }
  return "unknown phase";
}

// After a cell the same process connects a new session that types and lists a folder.
void FaultMatrixTest::expect_healthy(int serial) {
  ASSERT_NE(shared_server(), nullptr);
  World w;
  w.host_id = shared_host_;
  const auto id = fmt::format("healthy-{}", serial);
  ASSERT_TRUE(connected(w, id));
  ASSERT_TRUE(io_.run(state_->sessions->write(id, typed_text("echo fine-$((40+2))\r"))));
  EXPECT_TRUE(eventually([&] { return w.page->output().find("fine-42") != std::string::npos; }));
  EXPECT_FALSE(call("sftp_list", {{"sessionId", id}, {"path", remote_.string()}}).starts_with("error"));
  state_->sessions->disconnect(id);
}

TEST_F(FaultMatrixTest, EveryFaultInEveryPhaseIsReportedLeavesNothingTornAndTheProcessServesOn) {
  ASSERT_TRUE(kTimeScaled);
  int serial = 0;
  for (const auto& cell : kMatrix) {
    ++serial;
    SCOPED_TRACE(fmt::format("{} during {}", name_of(cell.fault), name_of(cell.phase)));
    World w;
    make_world(w, serial, cell.fault == Fault::sshd_killed);
    if (!w.relay) return;
    const auto started = std::chrono::steady_clock::now();
    const auto text = run_cell(cell, w);
    EXPECT_TRUE(text_matches(text, cell.expected, w.port)) << "the page got: " << text;
    state_->sessions->disconnect("cell");
    w.relay.reset();
    expect_healthy(serial);
    std::printf("[ cell ] %-16s during %-17s %5lld ms  %s\n", std::string(name_of(cell.fault)).c_str(),
                std::string(name_of(cell.phase)).c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started).count()),
                text.c_str());
  }
}

}  // namespace
}  // namespace vorpex::app::test
