// Host import and export against a real database and real files: path resolution,
// duplicates and alias de-duplication, jump-host binding, broken files that must write
// nothing, both export forms and round trips through them.
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/host_exchange.hpp"
#include "store/host_json.hpp"
#include "store/hosts.hpp"
#include "unit/store/host_store_fixture.hpp"

namespace vorpex::store {
namespace {
namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the exported bytes are compared exactly, with no newline
// translation.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds a home folder under the temporary folder, plus helpers that chain the exchange functions
// the way a command does: read and then import, or resolve, render and then write.
class HostExchangeTest : public vorpex::testing::HostStoreTest {
 protected:
  // Home is created up front so that env() names a real folder even in tests that write nothing
  // under it.
  HostExchangeTest() { fs::create_directories(home()); }

  fs::path home() const { return dir_ / "home"; }
  // Tilde paths expand against this home. "me" is the user name an imported ssh block gets when it
  // has no User line, as the preview below shows for host k.
  ExchangeEnvironment env() const { return {home(), "me"}; }

  // The path is relative to the temporary folder. Missing parent folders are created, and the text
  // is written in binary so the file holds exactly these bytes. Returns the full path for the
  // import calls.
  fs::path write(const fs::path& relative, std::string_view text) {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Inserts the row directly with insert_host, skipping save_host's validation and the vault.
  // Agent auth means the row carries no secrets. The defaults (port 22, user "me") are what an ssh
  // block without Port or User imports as, so a saved host can be made to match an imported one.
  std::int64_t add(std::string alias, std::string address, std::int64_t port = 22, std::string user = "me",
                   std::int64_t sort_order = 0) {
    HostRow row;
    row.alias = std::move(alias);
    row.address = std::move(address);
    row.port = port;
    row.username = std::move(user);
    row.auth_type = "agent";
    row.sort_order = sort_order;
    // value() throws when the insert fails, so a broken setup stops the test instead of handing
    // back an unusable id.
    return with_db([&](Database& db) { return insert_host(db, row).value(); });
  }

  // An empty filter returns the whole catalogue, which the tests count and search by alias.
  std::vector<Host> hosts() {
    return with_db([](Database& db) { return search_hosts(db, {}).value(); });
  }

  // Exact, case-sensitive alias match. When nothing matches, it records a failure and returns a
  // default Host so the test can go on and report its other expectations.
  Host host_named(std::string_view alias) {
    for (auto& h : hosts())
      if (h.alias == alias) return h;
    ADD_FAILURE() << "no host " << alias;
    return {};
  }

  // A read error, from a missing file or broken JSON, returns before the database lock is taken.
  // So a file that fails to read never reaches the store.
  Result<ImportCounts> import_file(const std::optional<std::string>& path) {
    auto file = read_import_file(path, env());
    if (!file) return tl::unexpected(file.error());
    return with_db([&](Database& db) { return import_hosts(db, *file); });
  }

  // The path is resolved before anything is rendered, so a blank path fails first. Only the render
  // runs under the database lock. The value returned is the host count the render reports, not a
  // byte count.
  Result<std::int64_t> export_to(std::string_view path, std::string_view format) {
    auto target = resolve_export_path(path, env());
    if (!target) return tl::unexpected(target.error());
    auto text = with_db([&](Database& db) { return render_export(db, format); });
    if (!text) return tl::unexpected(text.error());
    if (auto s = write_export_file(*target, text->text); !s) return tl::unexpected(s.error());
    return text->hosts;
  }
};

TEST_F(HostExchangeTest, ResolvesImportPaths) {
  const fs::path h = home();
  struct Case {
    std::optional<std::string> given;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, h / ".ssh" / "config"},
      {"   ", h / ".ssh" / "config"},
      {"~/hosts.json", h / "hosts.json"},
      {"~\\conf\\ssh", h / "conf\\ssh"},
      {" /etc/ssh/ssh_config ", "/etc/ssh/ssh_config"},
      {"~bob/config", "~bob/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("<null>"));
    EXPECT_EQ(resolve_import_path(c.given, env()), c.expected);
  }
  // With no home known, the default becomes the relative path .ssh/config, and "~/x" is not
  // expanded at all.
  EXPECT_EQ(resolve_import_path(std::nullopt, {std::nullopt, "me"}), fs::path(".ssh") / "config");
  EXPECT_EQ(resolve_import_path("~/x", {std::nullopt, "me"}), fs::path("~/x"));
}

TEST_F(HostExchangeTest, PreviewOfTheDefaultConfigCountsDuplicates) {
  write("home/.ssh/config",
        "Host web db\n  HostName Example.COM\n  User Admin\nHost *\n  User x\nHost k\n  Port abc\n"
        "  IdentityFile ~/.ssh/id\n  ProxyJump gw\n");
  add("saved", "example.com", 22, "admin");

  auto file = read_import_file(std::nullopt, env());
  ASSERT_TRUE(file) << file.error().display();
  auto preview = with_db([&](Database& db) { return preview_import(db, std::move(*file)); });
  ASSERT_TRUE(preview) << preview.error().display();
  // IdentityFile ~/.ssh/id is expanded against home at read time.
  const fs::path key = home() / ".ssh/id";
  const std::string expected =
      R"({"path":")" + (home() / ".ssh" / "config").string() +
      R"(","format":"sshConfig","candidates":[)"
      R"({"alias":"web","address":"Example.COM","port":22,"username":"Admin","keyPath":null,"jump":null,"note":""},)"
      R"({"alias":"db","address":"Example.COM","port":22,"username":"Admin","keyPath":null,"jump":null,"note":""},)"
      R"({"alias":"k","address":"k","port":22,"username":"me","keyPath":")" + key.string() +
      R"(","jump":"gw","note":""}],)"
      R"("warnings":[{"line":1,"message":"一行声明了多个主机（2），已全部导入"},)"
      R"({"line":7,"message":"端口不是数字，已按 22 处理: abc"}],"duplicates":2})";
  // The whole record is compared as one string, which also pins the order of the preview's keys.
  EXPECT_EQ(json::serialize(json::value_from(*preview)), expected);
  // Only the host added by the test exists, so the preview stored none of its three candidates.
  EXPECT_EQ(hosts().size(), 1u) << "a preview writes nothing";
}

// The file cannot be read at all, so the error is a parameter error giving the path and the
// system's reason text. No database work happens.
TEST_F(HostExchangeTest, UnreadableFilesAreParameterErrors) {
  const fs::path missing = dir_ / "missing.conf";
  fs::create_directories(dir_ / "folder");
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {{missing, "No such file or directory"}, {dir_ / "folder", "Is a directory"}};
  for (const auto& c : cases) {
    auto file = read_import_file(c.path.string(), env());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().display(), "参数错误: 无法读取 " + c.path.string() + ": " + c.reason);
  }
}

// Trace: dup matches the saved db host on address, port and user, with ROOT compared to root
// regardless of case, so it is skipped (1). Both web blocks collide with the saved "Web"
// regardless of case and become "web 2" and "web 3". m1 and m2 share one address but are both
// imported, so 5 are imported. A duplicate is decided by connection fields, while a taken alias
// only causes a rename.
TEST_F(HostExchangeTest, ImportRenamesTakenAliasesAndSkipsSavedHosts) {
  add("Web", "10.0.0.1");
  add("db", "10.0.0.2", 22, "root");
  const auto path = write("hosts.conf",
                          "Host web\n  HostName 1.1.1.1\nHost web\n  HostName 2.2.2.2\n"
                          "Host dup\n  HostName 10.0.0.2\n  User ROOT\n"
                          "Host k\n  HostName 3.3.3.3\n  Port 2200\n  IdentityFile /keys/k\n"
                          "Host m1 m2\n  HostName 4.4.4.4\n");

  auto first = import_file(path.string());
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->imported, 5) << "both hosts of one line share an address and are still imported";
  EXPECT_EQ(first->skipped, 1);

  const Host web2 = host_named("web 2"), web3 = host_named("web 3"), k = host_named("k");
  EXPECT_EQ(web2.address, "1.1.1.1");
  EXPECT_EQ(web3.address, "2.2.2.2");
  EXPECT_EQ(web2.auth_type, "agent");
  EXPECT_EQ(web2.key_path, std::nullopt);
  EXPECT_EQ(web2.username, "me");
  EXPECT_EQ(k.auth_type, "key");
  EXPECT_EQ(k.key_path, "/keys/k");
  EXPECT_EQ(k.port, 2200);
  EXPECT_EQ(k.group_id, std::nullopt);
  EXPECT_EQ(k.proxy_type, "none");
  EXPECT_EQ(k.encoding, "utf-8");
  EXPECT_EQ(k.sort_order, 0);
  // No imported host gets a password or passphrase entry in the vault.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hosts WHERE password_id IS NOT NULL OR key_pass_id IS NOT NULL"), 0);

  // A second import of the same file finds every one of its 6 candidates already saved, so nothing
  // is added and the catalogue stays at 2 + 5 = 7.
  auto second = import_file(path.string());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->imported, 0);
  EXPECT_EQ(second->skipped, 6);
  EXPECT_EQ(hosts().size(), 7u);
}

// Trace: the imported gw block becomes "gw 2" because the saved gw holds the alias. app1's "gw"
// binds to the saved host. app2's user@host:port form finds gw 2 through HostName 10.9.9.9.
// gw:2222 matches no host. "none" and a reference to the host itself both leave no jump host. The
// quoted ' later ' is trimmed and binds to a block that comes further down the file. All 9 blocks
// are imported whether or not their jump resolves.
TEST_F(HostExchangeTest, ImportBindsJumpHostsSavedOnesFirst) {
  const std::int64_t saved_gw = add("gw", "10.0.0.9");
  const auto path = write("jumps.conf",
                          "Host gw\n  HostName 10.9.9.9\n"
                          "Host app1\n  ProxyJump gw\n"
                          "Host app2\n  ProxyJump admin@10.9.9.9:22\n"
                          "Host app3\n  ProxyJump gw:2222\n"
                          "Host app4\n  ProxyJump none\n"
                          "Host self\n  ProxyJump SELF\n"
                          "Host app5\n  ProxyJump ' later '\n"
                          "Host app6\n  ProxyJump unknown\n"
                          "Host later\n");
  auto counts = import_file(path.string());
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(counts->imported, 9);

  const std::int64_t imported_gw = host_named("gw 2").id;
  struct Case {
    std::string alias;
    std::optional<std::int64_t> jump;
  };
  const Case cases[] = {
      {"app1", saved_gw},    {"app2", imported_gw},          {"app3", std::nullopt}, {"app4", std::nullopt},
      {"self", std::nullopt}, {"app5", host_named("later").id}, {"app6", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host_named(c.alias).jump_host_id, c.jump) << c.alias;
}

// "ProxyJump a,b" connects to a, from there to b, from there to the host: the host's jump
// host is b and b's is a, unless b's own block says otherwise or b was saved before.
TEST_F(HostExchangeTest, ImportTurnsAProxyJumpListIntoAChain) {
  // Trace: t's "a, b" gives t→b and b→a. c has its own ProxyJump a, so t2's "b,c" gives t2→c and
  // leaves c on a. t3's last hop, nowhere, is unknown, so t3 gets no jump host. t4→b while b stays
  // on a. t5→the saved gw, which keeps no jump host. The 8 blocks are all imported.
  const std::int64_t saved_gw = add("gw", "10.0.0.9");
  const auto path = write("chains.conf",
                          "Host a\n  HostName 10.1.1.1\n"
                          "Host b\n  HostName 10.1.1.2\n"
                          "Host t\n  ProxyJump a, b\n"
                          "Host c\n  HostName 10.1.1.3\n  ProxyJump a\n"
                          "Host t2\n  ProxyJump b,c\n"
                          "Host t3\n  ProxyJump a,nowhere\n"
                          "Host t4\n  ProxyJump gw,b\n"
                          "Host t5\n  ProxyJump b,gw\n");
  auto counts = import_file(path.string());
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(counts->imported, 8);

  const auto id = [&](const char* alias) { return host_named(alias).id; };
  struct Case {
    const char* alias;
    std::optional<std::int64_t> jump;
  };
  const Case cases[] = {
      {"t", id("b")},        {"b", id("a")},      {"a", std::nullopt},  {"c", id("a")},
      {"t2", id("c")},       {"t3", std::nullopt}, {"t4", id("b")},     {"t5", saved_gw},
      {"gw", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host_named(c.alias).jump_host_id, c.jump) << c.alias;

  // The export writes each hop's jump host back, which OpenSSH follows hop by hop.
  const auto exported = with_db([](Database& db) { return render_export(db, "sshConfig"); }).value().text;
  // Cuts one block from "Host alias" up to the next "\nHost ". For the last block, find returns
  // npos and substr stops at the end of the text. An alias that is not found gives an empty
  // string, which makes ends_with fail.
  const auto block = [&](std::string_view alias) {
    const auto start = exported.find(fmt::format("\nHost {}\n", alias));
    if (start == std::string::npos) return std::string();
    return exported.substr(start + 1, exported.find("\nHost ", start + 1) - start - 1);
  };
  EXPECT_TRUE(block("t").ends_with("  ProxyJump b\n")) << exported;
  EXPECT_TRUE(block("b").ends_with("  ProxyJump a\n")) << exported;
  EXPECT_EQ(block("a").find("ProxyJump"), std::string::npos) << exported;
}

// The trigger aborts only the insert of "boom". Host a, inserted earlier, stays. Host c, which
// comes after, is never written. The import stops at the first store failure, and the earlier
// inserts are kept.
TEST_F(HostExchangeTest, StoreFailureKeepsTheHostsImportedBeforeIt) {
  ASSERT_TRUE(with_db([](Database& db) {
    return db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON hosts WHEN NEW.alias = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  }));
  const auto path = write("boom.conf", "Host a\nHost boom\nHost c\n");
  auto counts = import_file(path.string());
  ASSERT_FALSE(counts);
  // The trigger's own message is shown as a database error.
  EXPECT_EQ(counts.error().display(), "数据库错误: boom refused");
  const auto left = hosts();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].alias, "a");
}

// Each text fails while the file is being read, so nothing is written. Both the object form with
// "hosts" and a bare array are read. Duplicate keys are refused at the top level and inside an
// entry. A bad entry is named by its 1-based position. Only the start of the message is compared,
// so the parser may add detail after the reason.
TEST_F(HostExchangeTest, BrokenJsonFailsWholeAndWritesNothing) {
  struct Case {
    std::string name;
    std::string text;
    std::string reason;  // what the parser's message starts with
  };
  const Case cases[] = {
      {"syntax", "{\"hosts\": [\n  {\"alias\": \"a\",}\n]}", "syntax error at line 2 column 17"},
      {"repeated top-level key", R"({"hosts": [], "hosts": []})", "duplicate field `hosts`"},
      {"repeated host key", R"([{"alias": "a", "address": "x", "alias": "b"}])", "duplicate field `alias`"},
      {"no hosts", R"({"app": "Vorpex", "version": 1})", "missing field `hosts`"},
      {"entry without address", R"({"hosts": [{"alias": "ok", "address": "x"}, {"alias": "a"}]})",
       "missing field `address` (host 2)"},
      {"port as text", R"([{"alias": "a", "address": "x", "port": "22"}])", "invalid type for `port`"},
      {"trailing text", R"([] [])", "trailing characters"},
      {"neither object nor array", R"("hosts")", "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten for every case, so each read sees only that case's text.
    const auto path = write("broken.json", c.text);
    auto counts = import_file(path.string());
    ASSERT_FALSE(counts);
    const std::string prefix = "参数错误: " + path.string() + ": JSON 解析失败: ";
    EXPECT_EQ(counts.error().display().substr(0, prefix.size() + c.reason.size()), prefix + c.reason)
        << counts.error().display();
  }
  EXPECT_TRUE(hosts().empty());
}

// The .txt name does not stop the JSON being recognised. Trace for entry a: alias, address and
// username are trimmed, the note keeps its spaces, port 0 becomes 22, keyPath stays "~/k"
// unexpanded, and the unknown "extra" key is ignored. Entry b has a blank address and is dropped
// with a warning for entry 2. Entry c's null keyPath becomes nullopt, and its missing username
// stays empty rather than taking env's user.
TEST_F(HostExchangeTest, JsonEntriesAreTrimmedDefaultedOrSkipped) {
  const auto path = write("list.txt",
                          "  [{\"alias\": \" a \", \"address\": \" x \", \"username\": \" u \", \"port\": 0,"
                          " \"keyPath\": \"~/k\", \"jumpAlias\": \"gw\", \"note\": \" n \", \"extra\": [1, {}]},"
                          " {\"alias\": \"b\", \"address\": \"   \"},"
                          " {\"alias\": \"c\", \"address\": \"y\", \"keyPath\": null, \"port\": 2022}]");
  auto file = read_import_file(path.string(), env());
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(file->parsed.format, "json");
  const std::vector<ImportCandidate> expected = {
      {"a", "x", 22, "u", "~/k", "gw", " n "},
      {"c", "y", 2022, "", std::nullopt, std::nullopt, ""},
  };
  EXPECT_EQ(file->parsed.candidates, expected);
  EXPECT_EQ(file->parsed.warnings, (std::vector<ImportWarning>{{2, "缺少别名或地址，已跳过"}}));
}

// The format name "SSH" is accepted in upper case. Trace: plain, with no user and port 22, writes
// only HostName. Spaces in an alias, including the ideographic one, become underscores.
// Backslashes in a key path become slashes and the path is quoted. Password auth writes no
// IdentityFile. An empty alias is written as "host". A newline in a user becomes an underscore, so
// the text after it stays inside the User value. Blocks follow sort_order.
TEST_F(HostExchangeTest, ExportsTheSshForm) {
  const std::int64_t plain = add("plain", "10.0.0.1", 22, "", 0);
  with_db([&](Database& db) {
    HostRow full;
    full.alias = "my web\u3000site";
    full.address = "w.example";
    full.port = 2222;
    full.username = "u";
    full.auth_type = "key";
    full.key_path = "C:\\keys\\id";
    full.jump_host_id = plain;
    full.sort_order = 1;
    HostRow password = full;
    password.alias = "pw";
    password.auth_type = "password";
    password.jump_host_id.reset();
    password.sort_order = 2;
    HostRow evil = password;
    evil.alias = "";
    evil.port = 22;
    evil.username = "x\nProxyCommand touch /tmp/owned";
    evil.sort_order = 3;
    // The rows are inserted directly, so the empty alias and the multi-line user reach the table
    // unvalidated.
    for (const auto* row : {&full, &password, &evil}) (void)insert_host(db, *row).value();
    return 0;
  });

  // ~/out resolves under home, and the export creates the missing out folder.
  auto written = export_to("~/out/hosts.conf", "SSH");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, 4);
  EXPECT_EQ(read_text(home() / "out" / "hosts.conf"),
            "# 由 Vorpex 导出（不含密码与私钥内容）\n"
            "\nHost plain\n  HostName 10.0.0.1\n"
            "\nHost my_web_site\n  HostName w.example\n  User u\n  Port 2222\n  IdentityFile \"C:/keys/id\"\n"
            "  ProxyJump plain\n"
            "\nHost pw\n  HostName w.example\n  User u\n  Port 2222\n"
            "\nHost host\n  HostName w.example\n  User x_ProxyCommand touch /tmp/owned\n");
}

// JSON export trace: a two-space indented document with fixed key order and no trailing newline.
// Hosts are listed in sort_order (gw 0, app 1). The jump host is written by its alias. An absent
// keyPath is written as null. Proxy, term, encoding and startup fields are written out here, even
// though the round trip below shows they are not read back.
TEST_F(HostExchangeTest, ExportsTheJsonFile) {
  const std::int64_t gw = add("gw", "10.0.0.9", 22, "me", 0);
  with_db([&](Database& db) {
    HostRow row;
    row.alias = "app";
    row.address = "10.0.0.10";
    row.port = 2200;
    row.username = "ops";
    row.auth_type = "key";
    row.key_path = "/k/id";
    row.note = "主库";
    row.jump_host_id = gw;
    row.proxy_type = "socks5";
    row.proxy_host = "p";
    row.proxy_port = 1080;
    row.proxy_username = "pu";
    row.term = "xterm";
    row.encoding = "gbk";
    row.startup_command = "htop";
    row.sort_order = 1;
    return insert_host(db, row).value();
  });
  auto written = export_to((dir_ / "hosts.json").string(), "json");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(read_text(dir_ / "hosts.json"), R"({
  "app": "Vorpex",
  "version": 1,
  "hosts": [
    {
      "alias": "gw",
      "address": "10.0.0.9",
      "port": 22,
      "username": "me",
      "note": "",
      "authType": "agent",
      "keyPath": null,
      "jumpAlias": null,
      "proxyType": "none",
      "proxyHost": "",
      "proxyPort": 0,
      "proxyUsername": "",
      "term": "",
      "encoding": "utf-8",
      "startupCommand": ""
    },
    {
      "alias": "app",
      "address": "10.0.0.10",
      "port": 2200,
      "username": "ops",
      "note": "主库",
      "authType": "key",
      "keyPath": "/k/id",
      "jumpAlias": "gw",
      "proxyType": "socks5",
      "proxyHost": "p",
      "proxyPort": 1080,
      "proxyUsername": "pu",
      "term": "xterm",
      "encoding": "gbk",
      "startupCommand": "htop"
    }
  ]
})");
  // An empty catalogue still writes the app and version header around an empty hosts array.
  EXPECT_EQ(write_host_json({}), "{\n  \"app\": \"Vorpex\",\n  \"version\": 1,\n  \"hosts\": []\n}");
}

// Exports the catalogue, empties it, imports the file back and returns what came back.
class RoundTrip : public HostExchangeTest, public ::testing::WithParamInterface<std::string> {};

// In both forms, the connection fields and the jump come back. The jump is bound again by alias,
// because the ids change once the table is emptied. Proxy, term, encoding and startup command
// return to their defaults even from JSON, which carried them out, so the import keeps connection
// fields only.
TEST_P(RoundTrip, KeepsTheConnectionFieldsAndDropsTheRest) {
  const std::int64_t gw = add("gw", "10.0.0.9", 22, "me", 0);
  with_db([&](Database& db) {
    HostRow row;
    row.alias = "app";
    row.address = "10.0.0.10";
    row.port = 2200;
    row.username = "ops";
    row.auth_type = "key";
    row.key_path = "/k/id";
    row.jump_host_id = gw;
    row.proxy_type = "http";
    row.proxy_host = "p";
    row.proxy_port = 8080;
    row.term = "vt100";
    row.encoding = "big5";
    row.startup_command = "ls";
    row.sort_order = 1;
    return insert_host(db, row).value();
  });
  const bool json_form = GetParam() == "json";
  const fs::path file = dir_ / (json_form ? "round.json" : "round.conf");
  ASSERT_TRUE(export_to(file.string(), GetParam()));
  // The table is emptied so that the re-import is not skipped entirely as duplicates.
  ASSERT_TRUE(with_db([](Database& db) { return db.exec("DELETE FROM hosts"); }));

  auto counts = import_file(file.string());
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(counts->imported, 2);
  const Host back = host_named("app");
  EXPECT_EQ(back.address, "10.0.0.10");
  EXPECT_EQ(back.port, 2200);
  EXPECT_EQ(back.username, "ops");
  EXPECT_EQ(back.auth_type, "key");
  EXPECT_EQ(back.key_path, "/k/id");
  EXPECT_EQ(back.jump_host_id, host_named("gw").id);
  EXPECT_EQ(back.proxy_type, "none");
  EXPECT_EQ(back.proxy_port, 0);
  EXPECT_EQ(back.term, "");
  EXPECT_EQ(back.encoding, "utf-8");
  EXPECT_EQ(back.startup_command, "");
  EXPECT_EQ(host_named("gw").username, "me");
}

INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip, ::testing::Values("json", "sshConfig"));

// A blank path is refused before any rendering. A file in the place of a parent folder fails
// directory creation; only the message prefix is checked, since the system reason varies. A folder
// at the target path fails the write. The prefix test is rfind(..., 0) == 0.
TEST_F(HostExchangeTest, ExportFailuresNameThePlace) {
  add("a", "x");
  write("blocker", "a file where a folder should be");
  fs::create_directories(dir_ / "taken.json");
  EXPECT_EQ(export_to("  ", "json").error().display(), "参数错误: 导出路径不能为空");
  EXPECT_EQ(export_to((dir_ / "blocker/sub/h.json").string(), "json").error().display().rfind(
                "参数错误: 无法创建目录 " + (dir_ / "blocker/sub").string() + ": ", 0),
            0u);
  EXPECT_EQ(export_to((dir_ / "taken.json").string(), "json").error().display(),
            "参数错误: 无法写入 " + (dir_ / "taken.json").string() + ": Is a directory");

  // An existing file is overwritten. After all these exports, no name containing ".tmp-" is left
  // in the folder.
  write("old.json", "old content");
  ASSERT_TRUE(export_to((dir_ / "old.json").string(), "json"));
  EXPECT_NE(read_text(dir_ / "old.json"), "old content");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  for (const auto& name : left) EXPECT_EQ(name.string().find(".tmp-"), std::string::npos) << name;
}

}  // namespace
}  // namespace vorpex::store
