// Live-session benchmark: what a user's clicks run, end to end. This build's `vorpex --serve`
// is driven over its WebSocket with the launch's token, as the page drives it: the rig's sshd
// saved as a password host, `connect_host` with its terminal open, and then
//   transfers  `sftp_download` / `sftp_upload` of one large file and of a tree through the
//              transfer service (part files, progress), done when `list_transfers` says so,
//              against OpenSSH's `sftp` / `sftp -r` and node ssh2 (each a fresh process,
//              connect included; ours runs in the session that is already open), each to a
//              new file once the disk has written what came before
//   forwards   `forward_start`, then 256 MiB each way through it against `ssh -L`, with the
//              CPU time each whole process spent
//   listing    `list_hosts` of 10 000 hosts, from the call to its reply's text
// Rounds are interleaved; medians are compared.
// Usage: [VORPEX_BIN=other/vorpex] live_bench [rounds [section...]]  (sections: file tree forward listing;
// default: all)
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "forward_target.hpp"
#include "host_catalogue.hpp"
#include "page_client.hpp"
#include "rig/rig.hpp"
#include "sftp_peers.hpp"
#include "store/schema.hpp"

namespace {

using namespace vorpex;
using bench::die;
using bench::median;
using bench::must;
using bench::Page;
using bench::seconds_since;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kFileBytes = std::size_t{512} << 20;
constexpr int kDefaultRounds = 5;
constexpr int kTreeDirs = 20;
constexpr int kTreeFilesPerDir = 100;
constexpr int kTreeFiles = kTreeDirs * kTreeFilesPerDir;
constexpr int kListings = 15;
const std::string kSession = "live";

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// Small files of random sizes: per-file round trips dominate, not bulk throughput.
void write_random_tree(const fs::path& root) {
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<std::size_t> size(1024, 8192);
  for (int d = 0; d < kTreeDirs; ++d) {
    const auto dir = root / fmt::format("dir{:02}", d);
    fs::create_directories(dir);
    for (int f = 0; f < kTreeFilesPerDir; ++f) {
      std::string bytes(size(gen), '\0');
      for (auto& c : bytes) c = static_cast<char>(gen());
      std::ofstream(dir / fmt::format("file{:03}.bin", f), std::ios::binary) << bytes;
    }
  }
}

std::size_t files_in(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

void hand_to(const rig::TestUser& user, const fs::path& root) {
  const auto hand = [&](const fs::path& p) {
    if (::chown(p.c_str(), user.uid, user.gid) != 0) die("cannot hand " + p.string() + " to the user");
  };
  hand(root);
  if (fs::is_directory(root))
    for (const auto& e : fs::recursive_directory_iterator(root)) hand(e.path());
}

// This build's binary (or VORPEX_BIN's, to compare two builds in one run) serving on a
// free port, its data in `dir`; the page's address and token come from the first line it
// prints.
struct Served {
  rig::Process process;
  std::uint16_t port = 0;
  std::string token;
};

Served serve(const fs::path& dir) {
  const auto log = dir / "vorpex.log";
  const char* chosen = std::getenv("VORPEX_BIN");
  const std::string binary = chosen != nullptr ? chosen : VORPEX_BENCH_BIN;
  auto process = must(rig::Process::spawn({{binary, "--serve", "--port", "0"},
                                           {"VORPEX_DATA_DIR=" + (dir / "data").string(),
                                            "XDG_CONFIG_HOME=" + (dir / "config").string()},
                                           log}));
  static const std::regex url(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9A-Za-z_-]+))");
  const auto deadline = Clock::now() + 20s;
  for (;;) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::smatch m; std::regex_search(text, m, url)) {
      return {std::move(process), static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
    }
    if (Clock::now() > deadline || !process.running()) die("vorpex did not start serving: " + text);
    std::this_thread::sleep_for(20ms);
  }
}

// The rig's sshd as the host editor saves it, its key trusted as the dialog does.
std::int64_t save_rig_host(Page& page, const rig::Sshd& sshd) {
  const json::object input{{"alias", "live bench"}, {"address", sshd.host}, {"port", sshd.port},
                           {"username", sshd.user}, {"authType", "password"}, {"password", sshd.password}};
  const auto id = page.call("save_host", {{"input", input}, {"id", nullptr}}).as_int64();
  page.call("trust_host_key",
            {{"host", sshd.host}, {"port", sshd.port}, {"algo", "ssh-ed25519"}, {"fingerprint", sshd.fingerprint()}});
  return id;
}

// Starts a transfer and polls its record until it completes; seconds from the call.
double run_transfer(Page& page, const char* command, json::object args) {
  const auto start = Clock::now();
  const auto id = page.call(command, std::move(args)).as_int64();
  for (;;) {
    const auto records = page.call("list_transfers");
    for (const auto& v : records.as_array()) {
      const auto& record = v.as_object();
      if (record.at("id").as_int64() != id) continue;
      const auto state = record.at("state").as_string();
      if (state == "completed") return seconds_since(start);
      if (state != "running") die(fmt::format("{} ended {}: {}", command, state, json::serialize(record.at("error"))));
    }
    // Finer than the file panel's 500 ms, so that the poll does not decide the figure.
    std::this_thread::sleep_for(5ms);
  }
}

// Seconds from sending `list_hosts` to the arrival of its reply's text.
double time_listing(Page& page) {
  const auto start = Clock::now();
  const auto id = page.send_call("list_hosts", {{"search", nullptr}});
  const auto prefix = fmt::format(R"({{"op":"reply","id":{},"ok":true,)", id);
  for (;;) {
    auto m = page.next();
    if (!m.binary && m.data.starts_with(prefix)) {
      const double seconds = seconds_since(start);
      if (json::parse(m.data).at("value").as_array().size() < static_cast<std::size_t>(bench::kHosts))
        die("list_hosts returned fewer hosts than the catalogue holds");
      return seconds;
    }
  }
}

struct Figures {
  std::vector<double> ours, theirs, ssh2;
};

void report(const char* what, const char* peer, double ours, double theirs, const char* unit, const char* goal) {
  fmt::print("{:<22} vorpex {:8.1f} {}   {:<8} {:8.1f} {}   ratio {:.2f}x  (goal {})\n", what, ours, unit, peer,
             theirs, unit, ours / theirs, goal);
}

// Times `transfer` to a `target` that does not exist yet, once what earlier transfers wrote is
// on the disk. Each round would otherwise replace the last round's 512 MiB file, and the file
// system's work for that (freeing and discarding the old blocks; ext4 also starts writing out
// a file renamed over another at the rename) and the write-back of the transfers before fell
// on whoever came next.
template <class F>
double settled(const std::string& target, F&& transfer) {
  fs::remove(target);
  ::sync();
  return transfer();
}

double mb(double seconds, std::size_t bytes) { return static_cast<double>(bytes) / seconds / 1e6; }

void bench_file(Page& page, const bench::SftpPeers& peers, const fs::path& remote_dir, const fs::path& local_dir,
                int rounds) {
  const auto source = remote_dir / "source";
  const auto down = [&](const char* who) { return (local_dir / fmt::format("down-{}", who)).string(); };
  const auto up = [&](const char* who) { return (remote_dir / fmt::format("up-{}", who)).string(); };
  Figures d, u;
  for (int round = 0; round < rounds; ++round) {
    d.ours.push_back(settled(down("ours"), [&] {
      return run_transfer(page, "sftp_download",
                          {{"sessionId", kSession}, {"remotePath", source.string()}, {"localPath", down("ours")}});
    }));
    d.theirs.push_back(
        settled(down("sftp"), [&] { return peers.openssh(fmt::format("get {} {}", source.string(), down("sftp"))); }));
    d.ssh2.push_back(settled(down("ssh2"), [&] { return peers.ssh2("get", source.string(), down("ssh2")); }));
    u.ours.push_back(settled(up("ours"), [&] {
      return run_transfer(page, "sftp_upload",
                          {{"sessionId", kSession}, {"localPath", source.string()}, {"remotePath", up("ours")}});
    }));
    u.theirs.push_back(
        settled(up("sftp"), [&] { return peers.openssh(fmt::format("put {} {}", source.string(), up("sftp"))); }));
    u.ssh2.push_back(settled(up("ssh2"), [&] { return peers.ssh2("put", up("ssh2"), source.string()); }));
    // Each round's figures, as this machine's disk and scheduling swing widely between rounds.
    const auto last = [](const std::vector<double>& v) { return mb(v.back(), kFileBytes); };
    fmt::print("round {}: download vorpex {:.1f}, sftp {:.1f}, ssh2 {:.1f}; upload vorpex {:.1f}, sftp {:.1f}, "
               "ssh2 {:.1f} MB/s\n",
               round + 1, last(d.ours), last(d.theirs), last(d.ssh2), last(u.ours), last(u.theirs), last(u.ssh2));
    if (round > 0) continue;
    for (const auto& copy : {down("ours"), down("sftp"), down("ssh2"), up("ours"), up("sftp"), up("ssh2")})
      if (!bench::same_content(source, copy)) die(copy + " differs from the source");
  }
  fmt::print("file of {} MiB, {} interleaved rounds; peers connect in their time, ours is in the open session\n",
             kFileBytes >> 20, rounds);
  const auto rate = [](const std::vector<double>& v) { return mb(median(v), kFileBytes); };
  report("download", "sftp", rate(d.ours), rate(d.theirs), "MB/s", ">= 1.2x");
  report("upload", "sftp", rate(u.ours), rate(u.theirs), "MB/s", ">= 1.2x");
  report("download", "ssh2", rate(d.ours), rate(d.ssh2), "MB/s", ">= 2x");
  report("upload", "ssh2", rate(u.ours), rate(u.ssh2), "MB/s", ">= 2x");
}

void bench_tree(Page& page, const bench::SftpPeers& peers, const rig::TestUser& user, const fs::path& remote_dir,
                const fs::path& local_dir, int rounds) {
  const auto tree = remote_dir / "tree";
  write_random_tree(tree);
  hand_to(user, tree);
  const auto fresh = [](const fs::path& target) {
    fs::remove_all(target);
    return target.string();
  };
  Figures d, u;
  for (int round = 0; round < rounds; ++round) {
    d.ours.push_back(run_transfer(page, "sftp_download", {{"sessionId", kSession}, {"remotePath", tree.string()},
                                                          {"localPath", fresh(local_dir / "tree-down-ours")}}));
    d.theirs.push_back(peers.openssh(fmt::format("get -r {} {}", tree.string(), fresh(local_dir / "tree-down-sftp"))));
    u.ours.push_back(run_transfer(page, "sftp_upload", {{"sessionId", kSession}, {"localPath", tree.string()},
                                                        {"remotePath", fresh(remote_dir / "tree-up-ours")}}));
    u.theirs.push_back(peers.openssh(fmt::format("put -r {} {}", tree.string(), fresh(remote_dir / "tree-up-sftp"))));
    if (round > 0) continue;
    for (const auto& copy : {local_dir / "tree-down-ours", remote_dir / "tree-up-ours"})
      if (files_in(copy) != kTreeFiles) die(copy.string() + " lacks files of the tree");
  }
  fmt::print("tree of {} small files in {} directories, {} interleaved rounds\n", kTreeFiles, kTreeDirs, rounds);
  const auto rate = [](const std::vector<double>& v) { return kTreeFiles / median(v); };
  report("tree download", "sftp -r", rate(d.ours), rate(d.theirs), "files/s", ">= 1.0x");
  report("tree upload", "sftp -r", rate(u.ours), rate(u.theirs), "files/s", ">= 1.0x");
}

void bench_forward(Page& page, const rig::Sshd& sshd, pid_t ours_pid, int rounds) {
  bench::Target target;
  const auto ours = must(rig::free_port());
  page.call("forward_start",
            {{"sessionId", kSession}, {"localPort", ours}, {"remoteHost", "127.0.0.1"}, {"remotePort", target.port()}});
  const auto theirs = must(rig::free_port());
  auto ssh_l = bench::start_ssh_l(sshd, theirs, target.port());
  fmt::print("forward of {} MiB each way, {} interleaved rounds; CPU of each whole process\n",
             bench::kForwardBytes >> 20, rounds);
  for (const bool download : {true, false}) {
    Figures time, cpu;
    for (int round = 0; round < rounds; ++round) {
      for (const auto& [port, pid, t, c] : {std::tuple(ours, ours_pid, &time.ours, &cpu.ours),
                                            std::tuple(theirs, ssh_l.pid(), &time.theirs, &cpu.theirs)}) {
        const double before = bench::process_cpu(pid);
        t->push_back(bench::transfer(port, download));
        c->push_back(bench::process_cpu(pid) - before);
      }
    }
    const auto rate = [](const std::vector<double>& v) { return mb(median(v), bench::kForwardBytes); };
    report(download ? "forward download" : "forward upload", "ssh -L", rate(time.ours), rate(time.theirs), "MB/s",
           ">= 1.0x");
    fmt::print("{:<22} vorpex {:8.2f} s CPU  ssh -L   {:8.2f} s CPU  ratio {:.2f}x  (goal <= 1.5x)\n", "  CPU per run",
               median(cpu.ours), median(cpu.theirs), median(cpu.ours) / median(cpu.theirs));
  }
  page.call("forward_stop", {{"sessionId", kSession}, {"localPort", ours}});
  ssh_l.stop();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  const std::set<std::string> chosen(argv + std::min(argc, 2), argv + argc);
  for (const auto& name : chosen)
    if (!std::set<std::string>{"file", "tree", "forward", "listing"}.contains(name)) die("unknown section " + name);
  const auto wanted = [&](const char* section) { return chosen.empty() || chosen.contains(section); };
  if (auto why = rig::unavailable()) die(*why);
  fmt::print("load average at start: {}\n", load_average());
  auto sshd = must(rig::Sshd::start({.name = "live-bench", .extra_config = {"LogLevel DEBUG1"}}));
  const auto user = must(rig::test_user());
  const fs::path remote_dir = user.home / "live-bench";
  const fs::path local_dir = sshd.dir / "local";
  fs::remove_all(remote_dir);
  must(rig::make_user_directories(user, remote_dir));
  fs::create_directories(local_dir);
  if (wanted("file")) {
    bench::write_random_file(remote_dir / "source", kFileBytes);
    hand_to(user, remote_dir / "source");
  }

  // The catalogue is in the database before the program opens it.
  fs::create_directories(sshd.dir / "vorpex" / "data");
  {
    auto db = must(store::Database::open(sshd.dir / "vorpex" / "data" / "vorpex.db"));
    must(store::open_and_migrate(db));
    bench::fill_catalogue(db);
  }
  auto served = serve(sshd.dir / "vorpex");
  Page page(served.port, served.token);
  const auto host = save_rig_host(page, sshd);
  const auto channel = page.open_channel();
  const auto connected = page.call("connect_host", {{"hostId", host}, {"sessionId", kSession}, {"channel", channel}});
  if (connected.at("status") != "connected") die(json::serialize(connected));

  const bench::SftpPeers peers{sshd, local_dir};
  if (wanted("file")) bench_file(page, peers, remote_dir, local_dir, rounds);
  if (wanted("tree")) bench_tree(page, peers, user, remote_dir, local_dir, rounds);
  if (wanted("forward")) bench_forward(page, sshd, served.process.pid(), rounds);

  if (wanted("listing")) {
    std::vector<double> listings;
    for (int i = 0; i < kListings; ++i) listings.push_back(time_listing(page) * 1e3);
    fmt::print("{:<22} vorpex {:8.1f} ms for {} hosts, call to reply text (goal < 50 ms)\n", "list_hosts",
               median(listings), bench::kHosts);
  }
  fmt::print("ciphers: {}; load average at the end: {}\n", fmt::join(bench::negotiated_ciphers(sshd), ", "),
             load_average());

  page.call("disconnect_host", {{"sessionId", kSession}});
  served.process.stop();
  fs::remove_all(remote_dir);
  fs::remove_all(local_dir);
  return 0;
}
