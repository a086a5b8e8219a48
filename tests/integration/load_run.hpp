// The load run shared by the load test and its benchmark: the application's back end in this
// process (store, session registry, transfer service, the sessions' loops and the bridge's thread), one
// page on its WebSocket, and against the rig's sshd at once
//   - `sessions` terminals, each printing a counter stream ("BEGIN", 1, 2, ... "END n") for
//     `duration`, every line checked in order as it arrives;
//   - `transfers` transfers of `file_bytes` each (even slots download, odd ones upload), each
//     restarted when it completes while the duration lasts, every copy's SHA-256 checked;
//   - `list_hosts` every 100 ms, its round trip timed, and the resident size sampled.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/commands.hpp"
#include "app/io_loops.hpp"
#include "app/state.hpp"
#include "bridge/server.hpp"
#include "core/crypto.hpp"
#include "rig/page_client.hpp"
#include "rig/rig.hpp"
#include "rig/rig_host.hpp"
#include "session/session_manager.hpp"
#include "store/hosts.hpp"
#include "store/known_hosts.hpp"
#include "store/schema.hpp"
#include "transfer/transfers.hpp"

namespace vorpex::load {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int sessions = 50;
  int transfers = 10;
  std::size_t file_bytes = std::size_t{64} << 20;
  std::chrono::seconds duration{120};
  int lines_per_tick = 100;  // counter lines per 10 ms and session
};

struct Report {
  std::vector<std::string> faults;  // empty when every stream and copy was right
  int streams_complete = 0;
  std::uint64_t counter_lines = 0;
  int copies_checked = 0;
  std::vector<double> listing_ms;
  double rss_start_mib = 0, rss_peak_mib = 0;
  double rss_halfway_mib = 0;  // the peak so far at the first sample after half the duration
};

inline double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// What this process holds open: its descriptors (by what they point to) and its threads (by
// name).
struct Holdings {
  std::multiset<std::string> descriptors;
  std::multiset<std::string> threads;
  // Nothing here that `before` did not hold.
  bool within(const Holdings& before) const {
    return std::ranges::includes(before.descriptors, descriptors) && std::ranges::includes(before.threads, threads);
  }
};

inline Holdings holdings() {
  Holdings h;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(e.path(), ec);
    // The listing's own descriptor is gone by the time it is read.
    if (!ec) h.descriptors.insert(target.string());
  }
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    h.threads.insert(name);
  }
  return h;
}

// The back end as the program runs it: a loop per I/O thread (by default as many as the
// program would run here), the bridge's own thread, a small blocking pool.
class App {
 public:
  explicit App(const fs::path& dir, unsigned loops = app::io_thread_count()) : loops_(loops) {
    auto db = store::Database::open(dir / "vorpex.db");
    if (!db || !store::open_and_migrate(*db)) throw std::runtime_error("cannot open the database");
    state_.emplace(std::move(*db), store::DataKey(crypto::random_bytes(crypto::kKeySize)), dir);
    state_->sessions =
        std::make_shared<session::SessionManager>(state_->db, state_->vault, loops_.executors(), pool_.get_executor());
    state_->transfers = std::make_shared<transfer::Transfers>();
    app::register_session_commands(table_, *state_);
    app::register_host_commands(table_, *state_);
    app::register_sftp_commands(table_, *state_);
    app::register_transfer_commands(table_, *state_);
    server_.emplace(bridge_io_.get_executor(), pool_.get_executor(), table_, bridge::ServerOptions{});
    if (!server_->start()) throw std::runtime_error("cannot start the bridge");
    loops_.start(threads_, false);
    threads_.emplace_back([this] { bridge_io_.run(); });
  }
  ~App() {
    state_->sessions->disconnect_all();
    server_->stop();
    loops_.stop();
    bridge_work_.reset();
    bridge_io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
  }

  app::AppState& state() { return *state_; }
  std::uint16_t port() const { return server_->port(); }
  unsigned loop_count() const { return loops_.size(); }
  std::string token() const { return server_->token(); }

 private:
  // Handlers still parked in the context when it goes may hold sessions, which refer to
  // the state and run on the pool: both outlive the context. The sessions' channels hold the
  // page's strand: the bridge's context outlives theirs.
  asio::thread_pool pool_{2};
  std::optional<app::AppState> state_;
  asio::io_context bridge_io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> bridge_work_ = asio::make_work_guard(bridge_io_);
  app::IoLoops loops_;
  bridge::CommandTable table_;
  std::optional<bridge::Server> server_;
  std::vector<std::thread> threads_;
};

// One terminal's counter stream, checked line by line as its frames arrive.
class CounterCheck {
 public:
  void feed(std::string_view text) {
    pending_.append(text);
    std::size_t start = 0;
    for (auto end = pending_.find('\n', start); end != std::string::npos; end = pending_.find('\n', start)) {
      std::string_view line(pending_.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      take(line);
      start = end + 1;
    }
    pending_.erase(0, start);
  }
  bool ended() const { return ended_ || !fault_.empty(); }
  const std::string& fault() const { return fault_; }
  std::uint64_t last() const { return last_; }

 private:
  void take(std::string_view line) {
    if (ended_ || !fault_.empty()) return;
    if (!begun_) {
      // The shell may switch a terminal mode just before the program's first line.
      begun_ = line.ends_with("BEGIN");
      return;
    }
    if (line == fmt::format("END {}", last_)) {
      ended_ = true;
      return;
    }
    if (line != std::to_string(last_ + 1)) {
      fault_ = fmt::format("after {} came \"{}\"", last_, line.substr(0, 40));
      return;
    }
    ++last_;
  }
  std::string pending_;
  bool begun_ = false, ended_ = false;
  std::uint64_t last_ = 0;
  std::string fault_;
};

inline std::string counter_command(std::chrono::seconds duration, int lines_per_tick) {
  // The words are split in the source so that the shell's echo of the line cannot pass for them.
  return fmt::format(
      "perl -e '$e=time+{}; print \"BE\",\"GIN\\n\"; $i=0; while(time<$e){{for(1..{}){{$i++; print \"$i\\n\"}} "
      "select(undef,undef,undef,0.01)}} print \"EN\",\"D $i\\n\"'\r",
      duration.count(), lines_per_tick);
}

// In steps of 1 MiB, so that checking a copy does not add the copy's size to the resident
// size being measured.
inline std::string sha256_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(in.gcount()));
  std::uint8_t digest[32];
  EVP_DigestFinal_ex(ctx.get(), digest, nullptr);
  return crypto::hex(ByteView(digest, sizeof digest));
}

inline void write_random_file(const fs::path& path, std::size_t bytes, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
    for (auto& w : block) w = gen();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
  }
}

// A transfer slot: its source, where its copy goes, and the running transfer's id.
struct Slot {
  std::string session;
  bool download = false;
  fs::path source, copy;
  std::string hash;
  std::int64_t running = 0;
};

class LoadRun {
 public:
  LoadRun(App& app, const rig::Sshd& sshd, const rig::TestUser& user, const fs::path& local, const fs::path& remote,
      Options options)
      : page_(app.port(), app.token()), loops_(app.loop_count()), options_(options) {
    page_.on_data([this](std::int64_t channel, std::string_view payload) {
      if (auto it = counters_.find(channel); it != counters_.end() && !payload.empty()) it->second.feed(payload);
    });
    host_ = rig::save_rig_host(app.state(), sshd, "load");
    prepare_slots(user, local, remote);
  }

  // What the page does when it opens (it lists the hosts), and a session opened and closed on
  // each of the sessions' loops (they are taken in turn), so that what a loop starts once on
  // first use (its reactor, the resolver's thread) is there before the load starts.
  void warm_up() {
    page_.call("list_hosts", {{"search", nullptr}});
    for (unsigned i = 0; i < loops_; ++i) {
      const auto id = fmt::format("warm-up-{}", i);
      const auto channel = page_.open_channel();
      page_.call("connect_host", {{"hostId", host_}, {"sessionId", id}, {"channel", channel}});
      page_.call("disconnect_host", {{"sessionId", id}});
    }
  }

  Report run() {
    connect_all();
    for (int i = 0; i < options_.sessions; ++i) page_.write(session(i), counter_command(options_.duration, options_.lines_per_tick));
    report_.rss_start_mib = rss_mib();
    const auto end = Clock::now() + options_.duration;
    const auto halfway = Clock::now() + options_.duration / 2;
    const auto give_up = end + options_.duration + 120s;
    for (auto& slot : slots_) start(slot);
    auto next_poll = Clock::now();
    while (!finished(Clock::now() > end)) {
      if (Clock::now() > give_up) {
        report_.faults.push_back("the load did not finish in time");
        break;
      }
      time_listing();
      report_.rss_peak_mib = std::max(report_.rss_peak_mib, rss_mib());
      if (report_.rss_halfway_mib == 0 && Clock::now() >= halfway) report_.rss_halfway_mib = report_.rss_peak_mib;
      if (Clock::now() >= next_poll) {
        poll_transfers(Clock::now() < end);
        next_poll = Clock::now() + 500ms;
      }
      page_.pump_until(Clock::now() + 100ms);
    }
    tally();
    disconnect_all();
    return report_;
  }

 private:
  static std::string session(int i) { return fmt::format("load-{}", i); }

  void prepare_slots(const rig::TestUser& user, const fs::path& local, const fs::path& remote) {
    for (int k = 0; k < options_.transfers; ++k) {
      Slot slot{session(k % options_.sessions), k % 2 == 0};
      slot.source = (slot.download ? remote : local) / fmt::format("source-{}", k);
      slot.copy = (slot.download ? local : remote) / fmt::format("copy-{}", k);
      write_random_file(slot.source, options_.file_bytes, static_cast<std::uint64_t>(k) + 1);
      if (slot.download && ::chown(slot.source.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("cannot hand the source to the test user");
      slot.hash = sha256_of(slot.source);
      slots_.push_back(std::move(slot));
    }
  }

  // Every channel first, then the connects in groups, so that the server sees a burst but
  // not all fifty handshakes at the same instant.
  void connect_all() {
    std::vector<std::int64_t> channels;
    for (int i = 0; i < options_.sessions; ++i) {
      channels.push_back(page_.open_channel());
      counters_[channels.back()];
    }
    for (int first = 0; first < options_.sessions; first += 10) {
      std::vector<std::int64_t> calls;
      for (int i = first; i < std::min(first + 10, options_.sessions); ++i)
        calls.push_back(page_.send_call("connect_host", {{"hostId", host_}, {"sessionId", session(i)}, {"channel", channels[i]}}));
      for (const auto id : calls) {
        auto reply = page_.wait_reply(id);
        if (!reply.ok || reply.value.at("status") != "connected")
          throw std::runtime_error("connect_host: " + (reply.ok ? json::serialize(reply.value) : reply.error));
      }
    }
  }

  void start(Slot& slot) {
    std::error_code ec;
    fs::remove(slot.copy, ec);
    const json::object args{{"sessionId", slot.session},
                            {"remotePath", (slot.download ? slot.source : slot.copy).string()},
                            {"localPath", (slot.download ? slot.copy : slot.source).string()}};
    auto reply = page_.wait_reply(page_.send_call(slot.download ? "sftp_download" : "sftp_upload", args));
    if (!reply.ok) throw std::runtime_error("transfer: " + reply.error);
    slot.running = reply.value.as_int64();
  }

  void poll_transfers(bool again) {
    auto reply = page_.wait_reply(page_.send_call("list_transfers", {}));
    if (!reply.ok) throw std::runtime_error("list_transfers: " + reply.error);
    std::map<std::int64_t, json::object> records;
    for (const auto& v : reply.value.as_array()) records[v.at("id").as_int64()] = v.as_object();
    for (auto& slot : slots_) {
      if (slot.running == 0 || !records.contains(slot.running)) continue;
      const auto& record = records[slot.running];
      const auto state = record.at("state").as_string();
      if (state == "running") continue;
      slot.running = 0;
      if (state != "completed") {
        report_.faults.push_back(fmt::format("{} ended {}: {}", slot.copy.string(), state.c_str(), json::serialize(record)));
        continue;
      }
      ++report_.copies_checked;
      if (sha256_of(slot.copy) != slot.hash) report_.faults.push_back(slot.copy.string() + " differs from its source");
      if (again) start(slot);
    }
  }

  bool finished(bool time_up) {
    const bool streams = std::ranges::all_of(counters_, [](const auto& c) { return c.second.ended(); });
    const bool transfers = std::ranges::all_of(slots_, [](const Slot& s) { return s.running == 0; });
    return time_up && streams && transfers;
  }

  // From the call to its whole reply received; the client's parsing of the reply (a few
  // megabytes of JSON) is its own work, not the back end's, and is left out.
  void time_listing() {
    const auto start = Clock::now();
    const auto text = page_.wait_reply_text(page_.send_call("list_hosts", {{"search", nullptr}}));
    report_.listing_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const auto reply = json::parse(text).as_object();
    if (reply.at("ok") != true) throw std::runtime_error("list_hosts: " + json::serialize(reply.at("error")));
  }

  void tally() {
    for (const auto& [channel, counter] : counters_) {
      if (!counter.fault().empty()) report_.faults.push_back(fmt::format("channel {}: {}", channel, counter.fault()));
      else if (counter.ended()) ++report_.streams_complete;
      report_.counter_lines += counter.last();
    }
  }

  void disconnect_all() {
    std::vector<std::int64_t> calls;
    for (int i = 0; i < options_.sessions; ++i) calls.push_back(page_.send_call("disconnect_host", {{"sessionId", session(i)}}));
    for (const auto id : calls) page_.wait_reply(id);
  }

  rig::Page page_;
  unsigned loops_;
  Options options_;
  std::int64_t host_ = 0;
  std::map<std::int64_t, CounterCheck> counters_;
  std::vector<Slot> slots_;
  Report report_;
};

}  // namespace vorpex::load
