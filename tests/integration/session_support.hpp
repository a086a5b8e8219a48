// What the session tests share: a real store holding rig hosts, a session manager on its
// own I/O threads, and pages built on the bridge's own channel (window and order as the
// real page sees them) that record every frame and acknowledge at once or on demand.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bridge/stream_channel.hpp"
#include "core/crypto.hpp"
#include "rig/gtest.hpp"
#include "session/session_manager.hpp"
#include "store/hosts.hpp"
#include "store/known_hosts.hpp"
#include "store/schema.hpp"
#include "store/settings.hpp"

namespace vorpex::session::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Frame {
  FrameType type;
  std::string payload;
};

// A page's output channel: frames arrive through a real bridge::StreamChannel, so data frames wait for
// window space exactly as they do behind a socket.
class TestPage {
 public:
  explicit TestPage(asio::any_io_executor ex, bool acknowledge_at_once = true)
      : strand_(asio::make_strand(ex)), acknowledge_at_once_(acknowledge_at_once) {
    channel_ = std::make_shared<bridge::StreamChannel>(next_id_++, strand_, [this](Bytes message) { receive(message); });
  }
  ~TestPage() { close(); }

  std::shared_ptr<OutputChannel> output_channel() { return std::make_shared<Adapter>(channel_); }

  // Waits until `done` holds for the frames so far; false after `limit`.
  bool wait_for(const std::function<bool(const std::vector<Frame>&)>& done, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(frames_); });
  }
  bool wait_output(const std::string& text, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    std::size_t from = 0;  // what was searched already, so a flood costs linear time
    return changed_.wait_for(lock, limit, [&] {
      if (output_.find(text, from) != std::string::npos) return true;
      from = output_.size() >= text.size() ? output_.size() - text.size() + 1 : 0;
      return false;
    });
  }
  bool wait_end(std::chrono::milliseconds limit = 20s) {
    return wait_for([](const std::vector<Frame>& f) { return !f.empty() && f.back().type == FrameType::end; }, limit);
  }
  // Waits until at least `bytes` of data arrived unacknowledged (pages built not to
  // acknowledge at once).
  bool wait_unacknowledged(std::uint64_t bytes, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return unacknowledged_ >= bytes; });
  }
  bool wait_notice(const std::string& json, std::chrono::milliseconds limit = 20s) {
    return wait_for([&](const std::vector<Frame>& f) { return count_notice(f, json) > 0; }, limit);
  }

  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::vector<std::string> notices() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& f : frames_)
      if (f.type == FrameType::notice) out.push_back(f.payload);
    return out;
  }
  std::uint64_t unacknowledged() {
    std::lock_guard lock(mutex_);
    return unacknowledged_;
  }

  // Acknowledges up to `bytes` of what arrived and was not acknowledged yet.
  void acknowledge(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      bytes = std::min(bytes, unacknowledged_);
      unacknowledged_ -= bytes;
    }
    asio::dispatch(strand_, [ch = channel_, bytes] { ch->acknowledge(bytes); });
  }
  void acknowledge_all() { acknowledge(UINT64_MAX); }
  // The page drops the channel, as a closing socket does.
  void close() {
    auto done = asio::dispatch(strand_, asio::use_future([ch = channel_] { ch->close(); }));
    done.wait();
  }

  static std::string output_of(const std::vector<Frame>& frames) {
    std::string out;
    for (const auto& f : frames)
      if (f.type == FrameType::data) out += f.payload;
    return out;
  }
  static int count_notice(const std::vector<Frame>& frames, const std::string& json) {
    int n = 0;
    for (const auto& f : frames) n += f.type == FrameType::notice && f.payload == json;
    return n;
  }

 private:
  class Adapter final : public OutputChannel {
   public:
    explicit Adapter(std::shared_ptr<bridge::StreamChannel> ch) : ch_(std::move(ch)) {}
    asio::awaitable<bool> send(Bytes frame, bool is_data) override { return ch_->send(std::move(frame), is_data); }
    void on_close(std::function<void()> handler) override { ch_->on_close(std::move(handler)); }

   private:
    std::shared_ptr<bridge::StreamChannel> ch_;
  };

  // On the channel's strand.
  void receive(const Bytes& message) {
    Frame frame{static_cast<FrameType>(message.at(4)), std::string(message.begin() + 5, message.end())};
    const std::size_t payload = frame.payload.size();
    {
      std::lock_guard lock(mutex_);
      if (frame.type == FrameType::data) {
        output_ += frame.payload;
        if (!acknowledge_at_once_) unacknowledged_ += payload;
      }
      frames_.push_back(std::move(frame));
    }
    if (acknowledge_at_once_) channel_->acknowledge(payload);
    changed_.notify_all();
  }

  static inline std::atomic<std::uint64_t> next_id_{1};
  Strand strand_;
  bool acknowledge_at_once_;
  std::shared_ptr<bridge::StreamChannel> channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::string output_;  // every data payload so far, in order
  std::uint64_t unacknowledged_ = 0;
};

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorpex-session-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline store::Database open_migrated(const std::filesystem::path& file) {
  auto db = store::Database::open(file);
  if (!db) throw std::runtime_error(db.error().display());
  if (auto s = store::open_and_migrate(*db); !s) throw std::runtime_error(s.error().display());
  return std::move(*db);
}

// The store, the threads and the manager of one test; a rig sshd is started by SetUp.
class SessionTest : public rig::RigTest {
 protected:
  SessionTest()
      : dir_(make_temp_dir()),
        db_(open_migrated(dir_ / "vorpex.db"), "数据库锁被占用"),
        key_(store::DataKey(crypto::random_bytes(crypto::kKeySize)), "保险库锁被占用"),
        vault_(db_, key_),
        work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] {
        io_.run();
        ++drained_;
      });
    }
    sessions = std::make_shared<SessionManager>(db_, vault_, io_.get_executor(), pool_.get_executor());
  }
  ~SessionTest() override {
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Once every session has ended, nothing may be left running on the I/O threads: no
  // read loop, batcher, writer, supervisor, listener or relay outlives its session.
  void TearDown() override {
    sessions->disconnect_all();
    sessions.reset();
    work_.reset();
    const auto limit = std::chrono::steady_clock::now() + 15s;
    while (drained_ < threads_.size() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(drained_.load(), threads_.size()) << "tasks outlived their sessions";
  }

  void SetUp() override {
    rig::RigTest::SetUp();
    if (IsSkipped()) return;
    auto started = rig::Sshd::start(sshd_options());
    ASSERT_TRUE(started) << started.error();
    sshd.emplace(std::move(*started));
  }
  virtual rig::SshdOptions sshd_options() { return {}; }

  asio::any_io_executor executor() { return io_.get_executor(); }

  // Returns once the blocking work already handed to the pool has run: each job ends by
  // posting to the executor that asked for it, which must outlive that post.
  void finish_blocking_work() {
    std::promise<void> done;
    asio::post(pool_, [&done] { done.set_value(); });
    done.get_future().wait();
  }
  const std::filesystem::path& dir() const { return dir_; }

  // A password host for the rig's sshd (or `port` on loopback, e.g. a relay).
  std::int64_t add_host(const std::function<void(store::HostInput&)>& adjust = {}, bool trust = true,
                        std::optional<std::uint16_t> port = std::nullopt) {
    store::HostInput in;
    in.alias = "rig";
    in.address = sshd->host;
    in.port = port.value_or(sshd->port);
    in.username = sshd->user;
    in.auth_type = "password";
    in.password = sshd->password;
    if (adjust) adjust(in);
    auto id = store::save_host(db_, vault_, in, std::nullopt);
    EXPECT_TRUE(id) << id.error().display();
    if (trust) trust_key(in.address, in.port, sshd->fingerprint());
    return id.value_or(0);
  }
  void trust_key(const std::string& host, std::int64_t port, const std::string& fingerprint) {
    auto guard = db_.lock().value();
    auto ok = store::trust_host_key(*guard, host, port, "ssh-ed25519", fingerprint);
    EXPECT_TRUE(ok) << ok.error().display();
  }
  void set_setting(std::string_view key, std::string_view value) {
    auto guard = db_.lock().value();
    EXPECT_TRUE(store::set_setting(*guard, key, value));
  }

  Locked<store::Database>::Guard db_lock() { return db_.lock().value(); }

  template <class T>
  T run(asio::awaitable<T> op, std::chrono::seconds limit = 60s) {
    auto future = asio::co_spawn(io_, std::move(op), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the operation did not finish within " << limit.count() << " s";
      std::abort();
    }
    return future.get();
  }

  Result<json::value> connect(std::int64_t host_id, const std::string& id, TestPage& page) {
    return run(sessions->connect(host_id, id, page.output_channel(), {}));
  }
  // Connects and fails the test unless the result is "connected".
  void connect_ok(std::int64_t host_id, const std::string& id, TestPage& page) {
    auto r = connect(host_id, id, page);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(json::serialize(*r), R"({"status":"connected"})");
  }
  Status type(const std::string& id, std::string_view text) {
    return run(sessions->write(id, Bytes(text.begin(), text.end())));
  }

  std::optional<rig::Sshd> sshd;
  std::shared_ptr<SessionManager> sessions;

 private:
  std::filesystem::path dir_;
  Locked<store::Database> db_;
  Locked<store::DataKey> key_;

 protected:
  store::Vault vault_;

 private:
  asio::thread_pool pool_{1};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> drained_{0};
};

}  // namespace vorpex::session::test
