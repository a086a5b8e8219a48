// SFTP benchmark: a 512 MiB file through our client's streams against OpenSSH's `sftp` and
// node ssh2's fastGet/fastPut, and a tree of 2 000 small files through our transfers against
// `sftp -r`, all with default options on one rig sshd, interleaved, timed from connect to the
// end. Prints the medians and our ratio to each peer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bench_support.hpp"
#include "sftp_peers.hpp"
#include "rig/rig.hpp"
#include "sftp/browse.hpp"
#include "sftp/slot.hpp"
#include "sftp/stream.hpp"
#include "ssh/establish.hpp"
#include "transfer/transfers.hpp"

namespace {

using vorpex::bench::die;
using vorpex::bench::same_content;
using vorpex::bench::seconds_since;
using vorpex::bench::must;
using vorpex::bench::median;
using vorpex::bench::negotiated_ciphers;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorpex::Bytes;
using vorpex::Result;

// 512 MiB, that is 536 870 912 bytes; the whole-file uploads check the confirmed byte count
// against this same value.
constexpr std::size_t kBytes = std::size_t{512} << 20;
constexpr int kDefaultRounds = 5;
// Many small files: per-file round trips dominate, not bulk throughput.
constexpr int kTreeDirs = 20;
// 20 directories of 100 files give the 2 000 files that the tree rates divide by.
constexpr int kTreeFilesPerDir = 100;
// Each file size is drawn uniformly from 1 024 to 8 192 bytes inclusive, so a file averages about
// 4.6 KiB and the tree comes to roughly 9 MB.
constexpr std::size_t kTreeFileMin = 1024;
constexpr std::size_t kTreeFileMax = 8192;

// Returns the tree's total size in bytes.
std::size_t write_random_tree(const fs::path& root) {
  // The fixed seed makes the tree the same on every run. Each byte is the low byte of one 64-bit
  // draw.
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<std::size_t> size(kTreeFileMin, kTreeFileMax);
  std::size_t total = 0;
  for (int d = 0; d < kTreeDirs; ++d) {
    const auto dir = root / fmt::format("dir{:02}", d);
    fs::create_directories(dir);
    for (int f = 0; f < kTreeFilesPerDir; ++f) {
      std::string bytes(size(gen), '\0');
      for (auto& c : bytes) c = static_cast<char>(gen());
      // The temporary stream is flushed and closed at the end of this statement, before the next
      // file is written.
      std::ofstream(dir / fmt::format("file{:03}.bin", f), std::ios::binary) << bytes;
      total += bytes.size();
    }
  }
  return total;
}

// Local file work, run on the worker pool as the transfers do it.
asio::awaitable<bool> write_chunk(int fd, Bytes chunk) {
  // A short or failed write returns false, and the download loop then stops with a transfer error.
  co_return ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
}
asio::awaitable<Bytes> read_chunk(int fd) {
  // Reads at most one SFTP chunk per call. The caller keeps calling until it gets an empty chunk.
  Bytes chunk(vorpex::sftp::kChunkBytes);
  const auto n = ::read(fd, chunk.data(), chunk.size());
  // Both end of file (0) and a read error (-1) give an empty chunk, and the upload loop stops on
  // either.
  chunk.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  co_return chunk;
}

struct Ours {
  asio::io_context& io;
  asio::thread_pool& pool;
  vorpex::ssh::ConnectParams params;

  // Every download, upload, tree transfer and latency run opens its own connection through this,
  // so each timing includes the SSH handshake.
  asio::awaitable<Result<std::shared_ptr<vorpex::sftp::Client>>> connect() {
    auto established = co_await vorpex::ssh::establish_connection(io.get_executor(), params);
    if (!established) co_return tl::unexpected(established.error());
    // A connection object that is null despite success is reported as an untrusted host key, since
    // the only key offered is the rig's.
    if (!established->connection) co_return vorpex::errors::host_key("the rig's host key was not trusted");
    co_return co_await vorpex::sftp::open_client(established->connection);
  }

  asio::awaitable<vorpex::Status> download(std::string remote, std::string local) {
    auto client = co_await connect();
    if (!client) co_return tl::unexpected(client.error());
    auto handle = co_await (*client)->open(remote, vorpex::sftp::open_flag::read);
    if (!handle) co_return tl::unexpected(handle.error());
    auto attrs = co_await (*client)->fstat(*handle);
    if (!attrs) co_return tl::unexpected(attrs.error());
    // Uses a raw descriptor so the chunk writes can run on the pool threads as plain write calls.
    const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) co_return vorpex::errors::transfer("cannot create " + local);
    vorpex::Status outcome;
    {
      // The inner block ends the reader's life before the descriptor and the remote handle are
      // closed.
      vorpex::sftp::FileReader reader(*client, *handle, attrs->size);
      for (;;) {
        auto chunk = co_await reader.next();
        if (!chunk) {
          outcome = tl::unexpected(chunk.error());
          break;
        }
        // An empty chunk marks the end of the remote file.
        if (chunk->empty()) break;
        // Each chunk is written on a pool thread and awaited before the next read, so writes
        // happen one at a time and in file order.
        if (!co_await asio::co_spawn(pool, write_chunk(fd, std::move(*chunk)), asio::use_awaitable)) {
          outcome = vorpex::errors::transfer("local write failed");
          break;
        }
      }
    }
    ::close(fd);
    // The remote handle is closed only when the copy succeeded; otherwise the first error is
    // returned.
    if (!outcome) co_return outcome;
    co_return co_await (*client)->close(*handle);
  }

  asio::awaitable<vorpex::Status> upload(std::string local, std::string remote) {
    auto client = co_await connect();
    if (!client) co_return tl::unexpected(client.error());
    namespace flag = vorpex::sftp::open_flag;
    auto handle = co_await (*client)->open(remote, flag::write | flag::create | flag::truncate);
    if (!handle) co_return tl::unexpected(handle.error());
    const int fd = ::open(local.c_str(), O_RDONLY);
    if (fd < 0) co_return vorpex::errors::transfer("cannot open " + local);
    std::uint64_t confirmed = 0;
    vorpex::Status outcome;
    {
      // The callback adds up the byte counts that the writer reports as confirmed; the check after
      // the loop compares that total with the file size.
      vorpex::sftp::FileWriter writer(*client, *handle, [&](std::uint64_t n) { confirmed += n; });
      for (;;) {
        auto chunk = co_await asio::co_spawn(pool, read_chunk(fd), asio::use_awaitable);
        if (chunk.empty()) break;
        outcome = co_await writer.write(chunk);
        if (!outcome) break;
      }
      // Finishing is skipped after a failed write so that the write error is what gets returned.
      if (outcome) outcome = co_await writer.finish();
    }
    ::close(fd);
    if (!outcome) co_return outcome;
    // The local source is always the 512 MiB file, so any other total means bytes were lost or
    // counted twice.
    if (confirmed != kBytes) co_return vorpex::errors::transfer(fmt::format("{} bytes confirmed", confirmed));
    co_return co_await (*client)->close(*handle);
  }

  // Connects and starts a tree transfer in `transfers`; returns its id.
  asio::awaitable<Result<std::uint64_t>> start_tree(vorpex::transfer::Transfers& transfers, bool upload,
                                                    std::string from, std::string to) {
    auto client = co_await connect();
    if (!client) co_return tl::unexpected(client.error());
    constexpr auto policy = vorpex::transfer::OverwritePolicy::overwrite;
    vorpex::transfer::TransferOrigin origin;
    // Both directions use the overwrite policy, and the caller empties the target before each
    // round. The returned id is what the caller polls the registry with.
    if (upload) co_return co_await transfers.upload(*client, from, to, policy, std::move(origin));
    co_return co_await transfers.download(*client, from, to, policy, std::move(origin));
  }
};

// Listings of a small directory, one every 100 ms while a download runs on the same
// client: how long a browsing request waits behind the bulk data.
struct Latency {
  asio::io_context& io;
  Ours& ours;
  std::vector<double> listing_ms;

  asio::awaitable<vorpex::Status> measure(std::string remote, std::string dir) {
    using namespace asio::experimental::awaitable_operators;
    auto client = co_await ours.connect();
    if (!client) co_return tl::unexpected(client.error());
    auto handle = co_await (*client)->open(remote, vorpex::sftp::open_flag::read);
    if (!handle) co_return tl::unexpected(handle.error());
    bool reading = true;
    // Both coroutines run on this connection, and the && operator waits until both finish. They
    // share `reading`: the reader clears it when the file ends, and the lister stops at its next
    // check.
    co_await (drain(*client, *handle, reading) && browse(**client, dir, reading));
    co_return co_await (*client)->close(*handle);
  }

  asio::awaitable<void> drain(std::shared_ptr<vorpex::sftp::Client> client, std::string handle, bool& reading) {
    // Passes kBytes as the size instead of calling fstat, since `remote` is always the 512 MiB
    // source.
    vorpex::sftp::FileReader reader(client, handle, kBytes);
    while (reading) {
      auto chunk = co_await reader.next();
      if (!chunk || chunk->empty()) break;
    }
    reading = false;
  }

  asio::awaitable<void> browse(vorpex::sftp::Client& client, std::string dir, bool& reading) {
    asio::steady_timer pause(io);
    while (reading) {
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      const auto start = Clock::now();
      auto listing = co_await vorpex::sftp::list_directory(client, dir);
      if (!listing) die(listing.error().display());
      // A listing that ends after the download stopped is dropped, so every sample was taken while
      // bulk data was in flight.
      if (reading) listing_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
};

// Every file of `source` is in `copy` with the same bytes, and `copy` has no other file.
bool same_tree(const fs::path& source, const fs::path& copy) {
  std::set<fs::path> copied;
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    // Paths are stored relative to each root so that the two trees can be compared name by name.
    if (entry.is_regular_file()) copied.insert(fs::relative(entry.path(), copy));
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const auto relative = fs::relative(entry.path(), source);
    if (!copied.contains(relative) || !same_content(entry.path(), copy / relative)) return false;
  }
  // Each source file was found in the copy, so equal counts mean the copy holds no extra files.
  return files == copied.size();
}

void chown_tree(const fs::path& root, const vorpex::rig::TestUser& user) {
  const auto hand_over = [&](const fs::path& path) {
    // Any file that cannot be handed over stops the run, because the user's sessions must own the
    // tree.
    if (::chown(path.c_str(), user.uid, user.gid) != 0) die("cannot hand " + path.string() + " to the user");
  };
  hand_over(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) hand_over(entry.path());
}


// Uses decimal MB: 536 870 912 bytes in a median of 2.0 s gives 268.4 MB/s.
double mb_per_s(double seconds) { return static_cast<double>(kBytes) / seconds / 1e6; }

}  // namespace

// Usage: sftp_bench [rounds]
int main(int argc, char** argv) {
  using namespace vorpex;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  if (auto why = rig::unavailable()) die(*why);
  auto sshd = must(rig::Sshd::start({.name = "sftp-bench", .extra_config = {"LogLevel DEBUG1"}}));
  const auto user = must(rig::test_user());

  const fs::path remote_dir = user.home / "sftp-bench";
  const fs::path local_dir = sshd.dir / "local";
  fs::remove_all(remote_dir);
  must(rig::make_user_directories(user, remote_dir));
  fs::create_directories(local_dir);
  const fs::path source = remote_dir / "source";
  vorpex::bench::write_random_file(source, kBytes);
  // The bench wrote the file, so it is handed to the test user whose sessions read it.
  if (::chown(source.c_str(), user.uid, user.gid) != 0) die("cannot hand the source to the user");

  asio::io_context io;
  // Keeps io.run() from returning while it has nothing to do between spawned operations.
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  // Two worker threads do the local file reads and writes, off the thread that drives the
  // connection.
  asio::thread_pool pool(2);
  Ours ours{io, pool, {}};
  ours.params.address = sshd.host;
  ours.params.port = sshd.port;
  ours.params.username = sshd.user;
  ours.params.private_key = must(ssh::load_private_key(sshd.keys.ed25519.private_key.string(), std::nullopt));
  ours.params.known_hosts = std::make_shared<const std::vector<ssh::KnownHostEntry>>(
      std::vector<ssh::KnownHostEntry>{{sshd.host, "ssh-ed25519", sshd.port, sshd.fingerprint()}});
  ours.params.connect_timeout = 30;

  vorpex::bench::SftpPeers peers{sshd, local_dir};
  auto openssh = [&](const std::string& command) { return peers.openssh(command); };
  auto run_ours = [&](asio::awaitable<Status> op) {
    const auto start = Clock::now();
    // The main thread blocks on the future until the coroutine finishes on the io thread, and any
    // error stops the run.
    must(asio::co_spawn(io, std::move(op), asio::use_future).get());
    return seconds_since(start);
  };
  auto ssh2 = [&](const char* mode, const std::string& remote, const std::string& local) {
    return peers.ssh2(mode, remote, local);
  };
  // Our transfer service, as the file panel drives it; done when its record leaves `running`.
  transfer::Transfers transfers;
  // The tree transfer runs inside the service, so completion is found by polling the registry
  // every millisecond. A record that disappears, or that is in any state other than running or
  // completed, stops the run.
  auto run_ours_tree = [&](bool upload, const fs::path& from, const fs::path& to) {
    const auto start = Clock::now();
    const auto id =
        must(asio::co_spawn(io, ours.start_tree(transfers, upload, from.string(), to.string()), asio::use_future).get());
    for (;;) {
      const auto records = transfers.registry().list();
      const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == id; });
      if (record == records.end()) die("the transfer record is gone");
      if (record->state == transfer::TransferState::completed) return seconds_since(start);
      if (record->state != transfer::TransferState::running) die("tree transfer failed: " + record->error.value_or(""));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };

  const auto down_ours = (local_dir / "down-ours").string();
  const auto down_theirs = (local_dir / "down-theirs").string();
  const auto up_ours = (remote_dir / "up-ours").string();
  const auto up_theirs = (remote_dir / "up-theirs").string();
  const auto down_ssh2 = (local_dir / "down-ssh2").string();
  const auto up_ssh2 = (remote_dir / "up-ssh2").string();
  std::vector<double> ours_down, theirs_down, ssh2_down, ours_up, theirs_up, ssh2_up;
  // The peers take turns within each round, so any drift in the machine's load affects all of them
  // alike.
  for (int round = 0; round < rounds; ++round) {
    ours_down.push_back(run_ours(ours.download(source.string(), down_ours)));
    theirs_down.push_back(openssh(fmt::format("get {} {}", source.string(), down_theirs)));
    ssh2_down.push_back(ssh2("get", source.string(), down_ssh2));
    ours_up.push_back(run_ours(ours.upload(source.string(), up_ours)));
    theirs_up.push_back(openssh(fmt::format("put {} {}", source.string(), up_theirs)));
    ssh2_up.push_back(ssh2("put", up_ssh2, source.string()));
    // Only the first round's copies are compared with the source. Later rounds overwrite the same
    // paths and are only timed.
    if (round == 0) {
      for (const auto& copy : {down_ours, down_theirs, down_ssh2, up_ours, up_theirs, up_ssh2}) {
        if (!same_content(source, copy)) die(copy + " differs from the source");
      }
    }
  }

  fmt::print("sftp of {} MiB, {} interleaved rounds, connect included; ciphers: {}\n", kBytes >> 20,
             rounds, fmt::join(negotiated_ciphers(sshd), ", "));
  const auto report = [](const char* what, const char* peer, const std::vector<double>& a,
                          const std::vector<double>& b) {
    const double us = mb_per_s(median(a));
    const double them = mb_per_s(median(b));
    // Ratios above 1 mean vorpex moved data faster: 300 against 200 MB/s prints 1.50x.
    fmt::print("{:<8}  vorpex {:7.1f} MB/s   {} {:7.1f} MB/s   ratio {:.2f}x\n", what, us, peer, them, us / them);
  };
  report("download", "sftp", ours_down, theirs_down);
  report("upload", "sftp", ours_up, theirs_up);
  report("download", "ssh2", ours_down, ssh2_down);
  report("upload", "ssh2", ours_up, ssh2_up);
  for (const auto& copy : {down_ours, down_theirs, down_ssh2, up_ours, up_theirs, up_ssh2}) fs::remove(copy);

  // The tree lives in the user's home and is the source of both directions, as the file is.
  const fs::path tree = remote_dir / "tree";
  const auto tree_bytes = write_random_tree(tree);
  chown_tree(tree, user);
  const auto tree_down_ours = local_dir / "tree-down-ours";
  const auto tree_down_theirs = local_dir / "tree-down-theirs";
  const auto tree_up_ours = remote_dir / "tree-up-ours";
  const auto tree_up_theirs = remote_dir / "tree-up-theirs";
  // Empties the target before each transfer, so no round starts with files left from the one
  // before.
  const auto fresh = [](const fs::path& target) {
    fs::remove_all(target);
    return target;
  };
  std::vector<double> ours_tree_down, theirs_tree_down, ours_tree_up, theirs_tree_up;
  for (int round = 0; round < rounds; ++round) {
    ours_tree_down.push_back(run_ours_tree(false, tree, fresh(tree_down_ours)));
    theirs_tree_down.push_back(openssh(fmt::format("get -r {} {}", tree.string(), fresh(tree_down_theirs).string())));
    ours_tree_up.push_back(run_ours_tree(true, tree, fresh(tree_up_ours)));
    theirs_tree_up.push_back(openssh(fmt::format("put -r {} {}", tree.string(), fresh(tree_up_theirs).string())));
    if (round == 0) {
      for (const auto& copy : {tree_down_ours, tree_down_theirs, tree_up_ours, tree_up_theirs}) {
        if (!same_tree(tree, copy)) die(copy.string() + " differs from the source tree");
      }
    }
  }
  constexpr int kTreeFiles = kTreeDirs * kTreeFilesPerDir;
  fmt::print("tree of {} files ({:.1f} MiB) in {} directories, {} interleaved rounds, connect included\n", kTreeFiles,
             static_cast<double>(tree_bytes) / (1 << 20), kTreeDirs, rounds);
  const auto report_tree = [](const char* what, const std::vector<double>& a, const std::vector<double>& b) {
    // Files per second is 2 000 over the median time, so a 4 s median gives 500 files/s.
    const double us = kTreeFiles / median(a);
    const double them = kTreeFiles / median(b);
    fmt::print("{:<8}  vorpex {:7.1f} files/s   sftp -r {:7.1f} files/s   ratio {:.2f}x\n", what, us, them,
               us / them);
  };
  report_tree("download", ours_tree_down, theirs_tree_down);
  report_tree("upload", ours_tree_up, theirs_tree_up);
  for (const auto& copy : {tree, tree_down_ours, tree_down_theirs, tree_up_ours, tree_up_theirs}) fs::remove_all(copy);

  // Runs after the tree phase, so the listed directory is small again by then.
  Latency latency{io, ours, {}};
  must(asio::co_spawn(io, latency.measure(source.string(), remote_dir.string()), asio::use_future).get());
  // No sample means the download ended before the first 100 ms pause had finished.
  if (latency.listing_ms.empty()) die("no listing finished during the download");
  const double slowest = *std::max_element(latency.listing_ms.begin(), latency.listing_ms.end());
  fmt::print("listing during a download: median {:.1f} ms, slowest {:.1f} ms of {}\n", median(latency.listing_ms),
             slowest, latency.listing_ms.size());

  fs::remove_all(remote_dir);
  fs::remove_all(local_dir);
  // Dropping the guard lets io.run() return once the queued work has drained, so the join does not
  // hang.
  work.reset();
  io_thread.join();
  pool.join();
  return 0;
}
