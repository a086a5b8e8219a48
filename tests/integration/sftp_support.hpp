// What the SFTP integration tests share: the rig's sshd, a connection and a client on it,
// and a fresh directory in the test user's home that the user owns, removed afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "sftp/slot.hpp"
#include "ssh_support.hpp"

namespace vorpex::sftp::test {

namespace asio = boost::asio;
using ssh::test::IoThread;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SftpRigTest : public rig::RigTest {
 protected:
  void SetUp() override {
    rig::RigTest::SetUp();
    if (IsSkipped()) return;
    auto started = rig::Sshd::start();
    ASSERT_TRUE(started) << started.error();
    sshd.emplace(std::move(*started));
    auto user = rig::test_user();
    ASSERT_TRUE(user) << user.error();
    owner = *user;
    auto connected = io.connect(ssh::test::params_for(*sshd));
    ASSERT_TRUE(connected && connected->connection) << (connected ? "no connection" : connected.error().display());
    connection = connected->connection;
    auto opened = io.run(open_client(connection));
    ASSERT_TRUE(opened) << opened.error().display();
    client = *opened;
    static int serial = 0;
    dir = owner.home / ("sftp-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir);
    make_dir(dir);
  }

  void TearDown() override {
    client.reset();
    connection.reset();
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  // Local files made as root and handed to the test user, so that the server (running as
  // that user) may change them.
  void own(const fs::path& p) const { ASSERT_EQ(::lchown(p.c_str(), owner.uid, owner.gid), 0) << p; }
  // Every directory it creates on the way is the user's too.
  void make_dir(const fs::path& p) const {
    if (fs::exists(p)) return;
    make_dir(p.parent_path());
    fs::create_directory(p);
    own(p);
  }
  void make_file(const fs::path& p, std::string_view content) const {
    std::ofstream(p, std::ios::binary) << content;
    own(p);
  }
  void make_link(const fs::path& target, const fs::path& link) const {
    fs::create_symlink(target, link);
    own(link);
  }
  static std::string read_local(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  template <class T>
  static std::string outcome(const Result<T>& r) {
    return r ? "ok" : r.error().display();
  }

  IoThread io;
  std::optional<rig::Sshd> sshd;
  rig::TestUser owner;
  std::shared_ptr<ssh::Connection> connection;
  std::shared_ptr<Client> client;
  fs::path dir;
};

}  // namespace vorpex::sftp::test
