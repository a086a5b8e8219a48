// The vault's per-user key in a real Secret Service: gnome-keyring-daemon on a private
// D-Bus session bus. The key moves between the keyring and the key file both ways with
// every saved secret still readable, and a start that cannot reach the keyring its key
// is recorded in stops with the reason, quickly, without making a new key.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/locked.hpp"
#include "platform/key_protector.hpp"
#include "rig/process.hpp"
#include "store/schema.hpp"
#include "store/vault.hpp"

namespace vorpex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one run of the binary left behind: its exit code, or -1 when the shell did not exit
// normally; everything it wrote to stderr; and the wall time of the whole shell command, including
// the polling and the final wait.
struct Outcome {
  int exit_code = -1;
  std::string err;
  std::chrono::milliseconds took{};
};

class VaultKeyringTest : public ::testing::Test {
 protected:
  // Each test builds a fresh tree. home and share hold the keyring's files, run holds the bus
  // socket, no-bus is a runtime directory with no bus in it, and config is where a key file would
  // appear. run and no-bus are narrowed to owner-only, as the XDG base directory rules ask of a
  // runtime directory.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vorpex-keyring-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (const char* dir : {"home", "share", "run", "no-bus", "config"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::permissions(root_ / "no-bus", fs::perms::owner_all);
    // The bus address is a socket path inside run, so it is known before dbus-daemon starts and
    // every child can be pointed at it.
    bus_ = "unix:path=" + (root_ / "run" / "bus").string();
    // --nofork keeps the daemon in the spawned process, so dbus_.stop() in TearDown ends the bus
    // itself.
    auto dbus = rig::Process::spawn({{"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus_},
                                     keyring_env(),
                                     root_ / "dbus.log"});
    ASSERT_TRUE(dbus) << dbus.error();
    dbus_ = std::move(*dbus);
    // The keyring registers its name on the bus, so the bus has to be running first.
    start_keyring();
  }

  // The keyring stops before the bus it sits on. The variables that load_here sets in this process
  // are then removed, so they cannot reach the next test.
  void TearDown() override {
    keyring_.stop();
    dbus_.stop();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "VORPEX_KEY_STORE", "XDG_RUNTIME_DIR"})
      unsetenv(name);
    fs::remove_all(root_);
  }

  // The environment every helper child gets: home, data and runtime directories under root_ and
  // the private bus address. This keeps the daemons and gdbus away from the real session and
  // keyring.
  std::vector<std::string> keyring_env() const {
    return {"HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + (root_ / "share").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_};
  }

  // The login keyring, created (or opened) with a password and unlocked, as a desktop
  // login does; ready once it owns its name on the bus.
  void start_keyring() {
    // exec replaces the shell, so the spawned process is the daemon itself and stop() reaches it.
    // The password reaches --unlock on the daemon's stdin.
    auto keyring = rig::Process::spawn(
        {{"/bin/sh", "-c", "printf login-password | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
         keyring_env(),
         root_ / "keyring.log"});
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
    // Polls the bus until org.freedesktop.secrets has an owner; "(true,)\n" is how gdbus prints a
    // true boolean reply. It gives up after 10 s and points at keyring.log.
    auto ready = rig::wait_until(keyring_, [&] { return gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                               "org.freedesktop.DBus.NameHasOwner",
                                                               {"org.freedesktop.secrets"}) == "(true,)\n"; },
                                 10s, "gnome-keyring-daemon", root_ / "keyring.log");
    ASSERT_TRUE(ready) << ready.error();
  }

  // Runs one gdbus call on the private bus and returns its stdout, or the error text when the call
  // fails. A failed call therefore just compares unequal to the awaited reply, and the wait loop
  // keeps polling.
  std::string gdbus(const std::string& dest, const std::string& path, const std::string& method,
                    const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                                     "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = rig::run_command(argv, keyring_env());
    return r ? r->output : r.error();
  }

  // Starts the binary in serve mode and stops it once it printed its address (or ended).
  Outcome run_vorpex(const std::string& env) const {
    // out.txt is removed first, so the non-empty test in the loop only sees this run's address.
    const auto out = root_ / "out.txt", err = root_ / "err.txt";
    fs::remove(out);
    // env -u drops the bus address and key-store choice that load_here may have put into this
    // process, so only what `env` supplies reaches the binary. The binary runs in the background.
    // The loop checks up to 200 times, 0.1 s apart (about 20 s), and stops early once stdout is
    // non-empty or the process is gone. TERM then ends the binary, and wait makes its status the
    // shell's status.
    const std::string cmd = "cd / && env -u DBUS_SESSION_BUS_ADDRESS -u VORPEX_KEY_STORE HOME='" + (root_ / "home").string() + "' XDG_CONFIG_HOME='" +
                            (root_ / "config").string() + "' VORPEX_DATA_DIR='" + (root_ / "data").string() +
                            "' " + env + " '" + VORPEX_BINARY + "' --serve >'" + out.string() + "' 2>'" +
                            err.string() + "' & pid=$!; for i in $(seq 1 200); do [ -s '" + out.string() +
                            "' ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
                            "kill -TERM $pid 2>/dev/null; wait $pid";
    const auto start = std::chrono::steady_clock::now();
    // std::system returns a wait status, decoded below with WIFEXITED and WEXITSTATUS.
    const int status = std::system(cmd.c_str());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, rig::read_text(err), took};
  }
  // A desktop-like start: the private bus and the runtime directory that holds its socket.
  std::string with_bus() const {
    return "DBUS_SESSION_BUS_ADDRESS='" + bus_ + "' XDG_RUNTIME_DIR='" + (root_ / "run").string() + "'";
  }
  // A start with no bus: the address was already removed by env -u, and the runtime directory is
  // the empty no-bus one.
  std::string without_bus() const { return "XDG_RUNTIME_DIR='" + (root_ / "no-bus").string() + "'"; }

  // Reads the stored key row as "protector:HEX(wrapped_key)". The text before the colon shows
  // where the key is kept. Comparing whole strings also catches a newly wrapped or newly made key.
  std::string protector() const {
    auto db = store::Database::open(root_ / "data" / "vorpex.db");
    auto st = db->prepare("SELECT protector || ':' || hex(wrapped_key) FROM vault_key");
    return st->step().value() ? st->text(0) : "";
  }

  // This process as the application: the key loaded the way startup loads it.
  Result<store::DataKey> load_here(bool keyfile) const {
    // These go into this process's own environment, where the startup path reads them. TearDown
    // unsets them again.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    if (keyfile) setenv("VORPEX_KEY_STORE", "keyfile", 1);
    else unsetenv("VORPEX_KEY_STORE");
    auto db = store::Database::open(root_ / "data" / "vorpex.db");
    return store::load_or_create_data_key(*db, *platform::default_key_protector());
  }

  // Returns the secret, or the error's display text. A single EXPECT_EQ against the expected value
  // then also prints why a read failed.
  std::string read_secret(std::int64_t id, bool keyfile) const {
    auto key = load_here(keyfile);
    if (!key) return key.error().display();
    auto db = store::Database::open(root_ / "data" / "vorpex.db");
    Locked<store::Database> locked_db(std::move(*db), "db");
    Locked<store::DataKey> locked_key(std::move(*key), "key");
    auto secret = store::Vault(locked_db, locked_key).read_secret(id);
    return secret ? *secret : secret.error().display();
  }

  fs::path root_;
  std::string bus_;
  rig::Process dbus_;
  rig::Process keyring_;
};

// The first start, with the keyring reachable, creates the key in the Secret Service and writes no
// key file. A secret is then stored from this process, and each move must keep it readable with
// the key as loaded after that move.
TEST_F(VaultKeyringTest, TheKeyMovesBetweenKeyringAndKeyFileWithSecretsReadable) {
  const auto first = run_vorpex(with_bus());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(protector().starts_with("secret-service:")) << protector();
  EXPECT_FALSE(fs::exists(root_ / "config" / "Vorpex" / "keyring")) << "no key file while the keyring serves";

  std::int64_t id = 0;
  {
    auto key = load_here(false);
    ASSERT_TRUE(key) << key.error().display();
    auto db = store::Database::open(root_ / "data" / "vorpex.db");
    Locked<store::Database> locked_db(std::move(*db), "db");
    Locked<store::DataKey> locked_key(std::move(*key), "key");
    id = *store::Vault(locked_db, locked_key).store_secret("password", "hunter2", "web");
  }

  const struct {
    const char* name;
    std::string env;
    bool keyfile;
    std::string protector;
  } moves[] = {
      {"to the key file on request", with_bus() + " VORPEX_KEY_STORE=keyfile", true, "keyfile:"},
      {"back into the keyring", with_bus(), false, "secret-service:"},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    const auto run = run_vorpex(m.env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(protector().starts_with(m.protector)) << protector();
    EXPECT_EQ(read_secret(id, m.keyfile), "hunter2");
  }
}

// Recorded in the keyring, which this start cannot read: it stops with the reason, in a
// few seconds, and the stored key stays as it was (no new key, no move to the key file).
TEST_F(VaultKeyringTest, AnUnreachableKeyringStopsTheStartWithoutANewKey) {
  // stored keeps the full protector and wrapped key, so any change made by a failing start shows
  // up below.
  ASSERT_EQ(run_vorpex(with_bus()).exit_code, 0);
  const std::string stored = protector();
  ASSERT_TRUE(stored.starts_with("secret-service:")) << stored;
  // The common start of the expected stderr. Each case appends its own reason to it.
  const std::string prefix = "初始化保险库失败: 加密错误: 无法读取保险库主密钥: 加密错误: Secret Service 解密失败（";

  // Locks the login collection through the Secret Service API, so the next start finds the keyring
  // present but locked. The gdbus output is ignored.
  const auto locked = [&] {
    gdbus("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
          {"['/org/freedesktop/secrets/collection/login']"});
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string env;
    std::string reason;
  } cases[] = {
      {"no session bus (serving over SSH)", [] {}, without_bus(), "没有会话总线"},
      {"no session bus, key file asked for", [] {}, without_bus() + " VORPEX_KEY_STORE=keyfile", "没有会话总线"},
      {"the keyring is locked", locked, with_bus(), "钥匙环已锁定"},
      {"no keyring on the bus", [&] { keyring_.stop(); }, with_bus(), "会话总线上没有 Secret Service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto run = run_vorpex(c.env);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_TRUE(run.err.starts_with(prefix + c.reason)) << run.err;
    // 8 s is well below the roughly 20 s the poll loop would wait for a start that hangs.
    EXPECT_LT(run.took, 8s) << "never waits for an unlock prompt";
    EXPECT_EQ(protector(), stored);
    EXPECT_FALSE(fs::exists(root_ / "config" / "Vorpex" / "keyring"));
  }
}

}  // namespace
}  // namespace vorpex
