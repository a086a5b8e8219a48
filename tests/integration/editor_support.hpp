// What the editor command tests share: the command fixture with the editor registered,
// files written as any owner with any mode, the raw-body call of editor_save, and the
// root-owned directory that only sudo can write.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "command_support.hpp"
#include "core/base64.hpp"

namespace vorpex::app::test {

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const fs::path& p, std::string_view bytes, uid_t uid, gid_t gid, mode_t mode) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_EQ(::chown(p.c_str(), uid, gid), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

inline std::string b64(std::string_view s) { return base64::encode(as_bytes(s)); }

class EditorTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    register_editor_commands(table_, *state_);
    root_dir_ = fmt::format("/srv/vorpex-editor-{}", ::getpid());
    fs::remove_all(root_dir_);
    fs::create_directories(root_dir_);
    fs::permissions(root_dir_, fs::perms(0755));
  }
  void TearDown() override {
    CommandTest::TearDown();
    if (!root_dir_.empty()) fs::remove_all(root_dir_);
  }

  // A host logging in as `user` on the rig's server.
  std::int64_t add_host_as(const rig::Sshd& sshd, const rig::TestUser& user) {
    store::HostInput input;
    input.alias = user.name;
    input.address = sshd.host;
    input.port = sshd.port;
    input.username = user.name;
    input.auth_type = "password";
    input.password = user.password;
    auto host_id = store::save_host(state_->db, state_->vault, input, std::nullopt);
    EXPECT_TRUE(host_id) << host_id.error().display();
    auto db = state_->db.lock().value();
    EXPECT_TRUE(store::trust_host_key(*db, sshd.host, input.port, "ssh-ed25519", sshd.fingerprint()));
    return host_id.value_or(0);
  }

  json::object open_args(const std::string& path, const std::string& session = "tab-1") {
    return json::object{{"sessionId", session}, {"path", path}};
  }

  // editor_open's reply parsed, or a null value with the error recorded.
  json::value open(const std::string& path, const std::string& session = "tab-1") {
    const auto reply = call("editor_open", open_args(path, session));
    if (reply.starts_with("error: ")) {
      ADD_FAILURE() << path << ": " << reply;
      return nullptr;
    }
    return json::parse(reply);
  }

  // editor_save through its raw-body form, with the metadata header given as is.
  std::string save_raw(std::optional<std::string> header, std::string body, std::string content_type = "application/octet-stream") {
    bridge::RawRequest raw{std::move(header), std::move(content_type), std::move(body)};
    const auto* command = table_.find("editor_save");
    if (command == nullptr) return "no such command";
    auto reply = io_.run(command->run_async(bridge::Call{.command = "editor_save", .raw = &raw}, {}));
    return reply ? json::serialize(*reply) : "error: " + std::string(reply.error().as_string());
  }

  std::string save(const json::value& baseline, const std::string& path, std::string body, bool force = false,
                   json::value elevation = nullptr, const std::string& session = "tab-1") {
    const json::object meta{{"sessionId", session}, {"path", path},    {"baseline", baseline},
                            {"force", force},       {"elevation", elevation}};
    return save_raw(b64(json::serialize(meta)), std::move(body));
  }

  fs::path root_dir_;
};

}  // namespace vorpex::app::test
