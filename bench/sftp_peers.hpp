// What the SFTP benchmarks share: the source file, comparing copies, and the peers they
// race: OpenSSH's `sftp` with no configuration of its own and its default request size and
// count, and node ssh2's fastGet/fastPut, as Electron-based clients use it; each a fresh
// process per transfer, timed from its start (connect included) to its end.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "rig/rig.hpp"

namespace vorpex::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void write_random_file(const std::filesystem::path& path, std::size_t bytes) {
  std::mt19937_64 gen(42);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
    for (auto& w : block) w = gen();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  if (!out) die("could not write " + path.string());
}

inline bool same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

// The program's absolute path found in PATH, as run_command needs it.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const auto end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  die(name + " is not in PATH");
}

struct SftpPeers {
  const rig::Sshd& sshd;
  std::filesystem::path workdir;  // for sftp's batch file

  // Seconds for one sftp batch command ("get a b", "put -r a b").
  double openssh(const std::string& command) const {
    const auto batch = workdir / "batch";
    std::ofstream(batch) << command << "\n";
    const auto start = Clock::now();
    const auto ran = must(rig::run_command(
        {"/usr/bin/sftp", "-q", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
         "UserKnownHostsFile=/dev/null", "-i", sshd.keys.ed25519.private_key.string(), "-P", std::to_string(sshd.port),
         "-b", batch.string(), fmt::format("{}@{}", sshd.user, sshd.host)}));
    if (ran.exit_code != 0) die("sftp failed: " + ran.output);
    return seconds_since(start);
  }

  // Seconds for one ssh2 transfer; `mode` is "get" (remote to local) or "put" (local to remote).
  double ssh2(const char* mode, const std::string& remote, const std::string& local) const {
    const std::filesystem::path node_dir = VORPEX_BENCH_NODE_DIR;
    if (!std::filesystem::exists(node_dir / "node_modules" / "ssh2")) die("bench/node has no node_modules: run npm ci there");
    static const auto node = find_program("node");
    const auto start = Clock::now();
    const auto ran = must(rig::run_command({node, (node_dir / "ssh2_transfer.mjs").string(), mode, sshd.host,
                                            std::to_string(sshd.port), sshd.user,
                                            sshd.keys.ed25519.private_key.string(), remote, local}));
    if (ran.exit_code != 0) die("ssh2 failed: " + ran.output);
    return seconds_since(start);
  }
};

}  // namespace vorpex::bench
