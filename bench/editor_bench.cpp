// Editor benchmark: editor_open followed by editor_save of a 2 MiB and an 8 MiB file
// through the command table on a connected session, every check included (realpath, stat,
// scan, hash, Base64, the save's re-read and conflict check, temporary file, backup and
// renames), against OpenSSH's `sftp` get + put of the same file on the same rig sshd,
// interleaved. The sftp peer reuses one master connection, so neither side pays for
// connecting in the timed part. Goal: at most 1.5x sftp's time.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "app/commands.hpp"
#include "bench_support.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "rig/rig_host.hpp"
#include "session/output_channel.hpp"
#include "session/session_manager.hpp"
#include "store/schema.hpp"
#include "transfer/transfers.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace vorpex;
using bench::must;
using Clock = std::chrono::steady_clock;

// Used when no round count is given; with an argument, atoi turns anything unparsable or below one
// into one round (for example "0" or "x" gives 1).
constexpr int kDefaultRounds = 7;

// An output channel that accepts and discards every send, so the session's terminal output goes
// nowhere and never holds the session back.
class NullPage final : public session::OutputChannel {
 public:
  asio::awaitable<bool> send(Bytes, bool) override { co_return true; }
  void on_close(std::function<void()>) override {}
};

// A text file of `bytes` bytes: lines of printable characters, as a large configuration.
std::string text_of(std::size_t bytes) {
  // Each line is "key_", eight digits, " = value ", 32 hex digits and a newline, 54 bytes; the
  // digits come from the size so far, so no two lines repeat.
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) out += fmt::format("key_{:08} = value {:032x}\n", out.size(), out.size() * 2654435761u);
  // The loop overshoots by up to one line; for 100 bytes it builds 108 (lines at 0 and 54) and
  // cuts back to 100.
  out.resize(bytes);
  // The cut can fall mid-line, so the last byte is forced to a newline and the file still ends as
  // a text file should.
  out.back() = '\n';
  return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs registered commands from the main thread and blocks on their futures while io runs on its
// own thread; calling it from io's thread would wait on work that thread must do.
struct Editor {
  asio::io_context& io;
  bridge::CommandTable& table;

  json::value run(std::string_view name, json::object args, const bridge::RawRequest* raw = nullptr) {
    const auto* command = table.find(name);
    // The coroutine is spawned on io and its future waited for here, so each call is timed whole,
    // reply included.
    auto reply = asio::co_spawn(io, command->run_async(bridge::Call{.command = name, .raw = raw}, std::move(args)),
                                asio::use_future)
                     .get();
    // Any error reply stops the benchmark with the command name and the serialized error.
    if (!reply) bench::die(std::string(name) + ": " + json::serialize(reply.error()));
    return *reply;
  }

  // One open and one save of the whole content, changed by one byte so the write is real.
  double round(const std::string& path) {
    const auto start = Clock::now();
    auto file = run("editor_open", json::object{{"sessionId", "bench"}, {"path", path}});
    auto content = base64::decode(file.at("contentBase64").as_string()).value();
    // The file starts with "key_", so rounds alternate 'K' and 'k' and every save differs from
    // what is on disk.
    content[0] = content[0] == 'k' ? 'K' : 'k';
    // The baseline from editor_open with force false makes editor_save run its conflict check
    // against the file as it was opened.
    const json::object meta{{"sessionId", "bench"}, {"path", path}, {"baseline", file.at("baseline")},
                            {"force", false}, {"elevation", nullptr}};
    // The save's metadata travels Base64-encoded beside the raw body, as the page sends it.
    bridge::RawRequest raw{base64::encode(as_bytes(json::serialize(meta))), "application/octet-stream",
                           std::string(as_text(content))};
    auto saved = run("editor_save", {}, &raw);
    // Any status other than "saved" stops the run, so a failed save is never timed as a success.
    if (saved.at("status") != "saved") bench::die("editor_save: " + json::serialize(saved));
    return seconds_since(start);
  }
};

}  // namespace

// Usage: editor_bench [rounds]
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  if (auto why = rig::unavailable()) bench::die(*why);
  auto sshd = must(rig::Sshd::start({.name = "editor-bench"}));
  const auto user = must(rig::test_user());
  const fs::path remote_dir = user.home / "editor-bench";
  const fs::path local_dir = sshd.dir / "local";
  fs::remove_all(remote_dir);
  must(rig::make_user_directories(user, remote_dir));
  fs::create_directories(local_dir);

  asio::io_context io;
  // The work guard keeps io.run from returning while nothing is queued between calls.
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  asio::thread_pool blocking(1);
  auto db = store::Database::open(local_dir / "vorpex.db");
  if (!db || !store::open_and_migrate(*db)) bench::die("cannot open the database");
  // A fresh random data key and a new database in local_dir on each run.
  app::AppState state(std::move(*db), store::DataKey(crypto::random_bytes(crypto::kKeySize)), local_dir);
  state.sessions = std::make_shared<session::SessionManager>(state.db, state.vault, io.get_executor(),
                                                             blocking.get_executor());
  state.transfers = std::make_shared<transfer::Transfers>();
  bridge::CommandTable table;
  app::register_editor_commands(table, state);

  // The "bench" session id here is the one every editor round sends.
  const auto host_id = rig::save_rig_host(state, sshd, "bench");
  auto connected = asio::co_spawn(io, state.sessions->connect(host_id, "bench", std::make_shared<NullPage>(),
                                                              [](std::string_view, json::value) {}),
                                  asio::use_future)
                       .get();
  if (!connected) bench::die("connect: " + connected.error().display());

  const auto control = (local_dir / "cm").string();
  // -F /dev/null ignores the user's configuration; ControlPersist keeps the master connection
  // alive for 300 s after the first sftp, so the timed ones reuse it.
  const std::vector<std::string> ssh_options = {
      "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
      "-o", "ControlMaster=auto", "-o", "ControlPath=" + control, "-o", "ControlPersist=300",
      "-i", sshd.keys.ed25519.private_key.string()};
  const auto sftp = [&](const std::string& batch_text) {
    const fs::path batch = local_dir / "batch";
    // The batch file is rewritten on every call, before the clock starts.
    std::ofstream(batch) << batch_text;
    std::vector<std::string> argv{"/usr/bin/sftp", "-q"};
    argv.insert(argv.end(), ssh_options.begin(), ssh_options.end());
    argv.insert(argv.end(), {"-P", std::to_string(sshd.port), "-b", batch.string(), sshd.user + "@" + sshd.host});
    const auto start = Clock::now();
    const auto ran = must(rig::run_command(argv));
    if (ran.exit_code != 0) bench::die("sftp failed: " + ran.output);
    return seconds_since(start);
  };

  Editor editor{io, table};
  fmt::print("editor_open + editor_save vs sftp get + put (master connection reused), {} interleaved rounds\n",
             rounds);
  for (const std::size_t mib : {2, 8}) {
    const auto file = remote_dir / fmt::format("conf-{}m.txt", mib);
    {
      // The inner scope closes the stream, so the whole file is written before it is handed over.
      std::ofstream(file, std::ios::binary) << text_of(mib * 1024 * 1024);
    }
    // The rig's user must own the file for the session and sftp to read and replace it.
    if (::chown(file.c_str(), user.uid, user.gid) != 0) bench::die("cannot hand the file to the user");
    const auto local = local_dir / "copy";
    // Get copies the file out and put writes the same bytes back, so sftp reads and writes the
    // whole file as the editor does.
    const auto batch = fmt::format("get {} {}\nput {} {}\n", file.string(), local.string(), local.string(), file.string());
    sftp(batch);  // opens the master connection outside the timed rounds
    std::vector<double> ours, theirs;
    // Alternating the two sides lets drift on a shared machine touch both alike.
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(editor.round(file.string()));
      theirs.push_back(sftp(batch));
    }
    const double us = bench::median(ours);
    const double them = bench::median(theirs);
    // A ratio above one means the editor is slower; 30 ms against 25 ms prints 1.20x.
    fmt::print("{} MiB   vorpex {:7.1f} ms   sftp {:7.1f} ms   ratio {:.2f}x (goal <= 1.50x)\n", mib, us * 1e3,
               them * 1e3, us / them);
  }

  std::vector<std::string> stop{"/usr/bin/ssh"};
  stop.insert(stop.end(), ssh_options.begin(), ssh_options.end());
  stop.insert(stop.end(), {"-p", std::to_string(sshd.port), "-O", "exit", sshd.user + "@" + sshd.host});
  // Ends the master connection; its result is ignored, as the figures are already printed.
  rig::run_command(stop);
  // Sessions close while io still runs; only then is the guard dropped, io stopped and its thread
  // joined.
  state.sessions->disconnect_all();
  work.reset();
  io.stop();
  io_thread.join();
  fs::remove_all(remote_dir);
  return 0;
}
