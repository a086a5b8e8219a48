// Fifty terminals printing counter streams and ten transfers at once, through the bridge as
// the page drives them, for a short while: every stream arrives whole and in order, every
// copy has its source's SHA-256, memory stays bounded, and once everything has ended this
// process holds no descriptor or thread more than before. The two-minute run with its
// figures is bench/load_bench.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "command_support.hpp"
#include "load_run.hpp"

namespace vorpex::load::test {
namespace {

constexpr int kSessions = 50;
constexpr int kTransfers = 10;

std::string difference(const Holdings& before, const Holdings& after) {
  std::vector<std::string> descriptors, threads;
  std::ranges::set_difference(after.descriptors, before.descriptors, std::back_inserter(descriptors));
  std::ranges::set_difference(after.threads, before.threads, std::back_inserter(threads));
  return fmt::format("threads added: {}; descriptors added: {}", fmt::join(threads, ", "), fmt::join(descriptors, ", "));
}

class LoadTest : public rig::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped()) return;
    auto user = rig::test_user();
    ASSERT_TRUE(user) << user.error();
    user_ = *user;
    std::string dir = (fs::temp_directory_path() / "vorpex-load-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "local");
    remote_ = user_.home / fmt::format("load-{}", ::getpid());
    auto made = rig::make_user_directories(user_, remote_);
    ASSERT_TRUE(made) << made.error();
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
    if (!remote_.empty()) fs::remove_all(remote_);
  }

  rig::TestUser user_;
  fs::path dir_, remote_;
};

TEST_F(LoadTest, EveryStreamAndCopyArrivesWholeAndNothingIsLeftBehind) {
  // sshd's defaults would drop handshakes beyond ten at once.
  VORPEX_RIG_START(sshd, rig::Sshd::start({.extra_config = {"MaxStartups 100"}}));
  const Options options{.sessions = kSessions,
                        .transfers = kTransfers,
                        .file_bytes = std::size_t{8} << 20,
                        .duration = std::chrono::seconds(15),
                        .lines_per_tick = 20};
  // Two loops at least, so that the sessions spread over threads even where the program
  // would run them on one.
  App app(dir_ / "app", std::max(app::io_thread_count(), 2u));
  LoadRun run(app, sshd, user_, dir_ / "local", remote_, options);
  run.warm_up();
  const auto before = holdings();
  const auto report = run.run();
  EXPECT_TRUE(report.faults.empty()) << fmt::format("{}", fmt::join(report.faults, "\n"));
  EXPECT_EQ(report.streams_complete, kSessions);
  EXPECT_GE(report.copies_checked, kTransfers);
  EXPECT_GT(report.counter_lines, std::uint64_t{kSessions} * 1000);
  // Bounded memory levels off once every buffer on the way is full. The sanitizer build's
  // allocator also keeps up to 256 MiB of freed memory in quarantine, so the first half of
  // the run is its warm-up and the growth after it must stay within what the quarantine
  // explains. The release build's sizes are the benchmark's figures.
  EXPECT_LT(report.rss_peak_mib - report.rss_halfway_mib, 256.0)
      << report.rss_start_mib << " MiB at the start, " << report.rss_halfway_mib << " MiB halfway, "
      << report.rss_peak_mib << " MiB at the peak";
  // Sessions end on their strands a moment after their disconnect was answered.
  Holdings after;
  const bool settled = app::test::eventually([&] { return (after = holdings()).within(before); }, 30s);
  EXPECT_TRUE(settled) << difference(before, after);
}

}  // namespace
}  // namespace vorpex::load::test
