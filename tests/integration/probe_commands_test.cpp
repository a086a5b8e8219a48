// The status bar's commands as the interface calls them, on a session connected to the
// rig's sshd through the session registry: sessions unknown, live and ended, and the byte
// counters against what the page actually received and what was typed.
#include "command_support.hpp"

namespace vorpex::app::test {
namespace {

class ProbeCommandsTest : public CommandTest {
 protected:
  std::string probe(std::string_view name, const std::string& session_id) {
    return call(name, json::object{{"sessionId", session_id}});
  }

  // The counters once the terminal has gone quiet, so they can be compared with the page.
  json::object settled_counters(const std::string& session_id) {
    std::string last;
    for (int quiet = 0, i = 0; quiet < 3 && i < 100; ++i) {
      std::this_thread::sleep_for(100ms);
      auto now = probe("session_net_stats", session_id);
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return json::parse(last).as_object();
  }
};

TEST_F(ProbeCommandsTest, ALiveSessionAnswersEveryProbe) {
  VORPEX_RIG_START(sshd, rig::Sshd::start());
  connect(add_host(sshd), "tab-1");
  if (HasFatalFailure()) return;

  EXPECT_EQ(probe("session_current_user", "tab-1"), fmt::format(R"("{}")", sshd.user));
  const auto metrics = probe("session_host_metrics", "tab-1");
  EXPECT_TRUE(metrics.starts_with(R"({"hostname":")")) << metrics;
  const auto mounts = probe("session_disk_usage", "tab-1");
  EXPECT_NE(mounts.find(R"({"mount":"/","totalKb":)"), std::string::npos) << mounts;

  // Only the login's output so far, all of it delivered; nothing typed, and the probes'
  // own channels count for nothing.
  auto counters = settled_counters("tab-1");
  EXPECT_GT(counters.at("rxBytes").to_number<std::uint64_t>(), 0u);
  EXPECT_EQ(counters.at("rxBytes").to_number<std::uint64_t>(), page_->output().size());
  EXPECT_EQ(counters.at("txBytes").to_number<std::uint64_t>(), 0u);

  auto written = io_.run(state_->sessions->write("tab-1", Bytes{'e', 'c', 'h', 'o', ' ', 'h', 'i', '\n'}));
  ASSERT_TRUE(written) << written.error().display();
  counters = settled_counters("tab-1");
  EXPECT_EQ(counters.at("txBytes").to_number<std::uint64_t>(), 8u);
  EXPECT_EQ(counters.at("rxBytes").to_number<std::uint64_t>(), page_->output().size());

  // An ended session is an unknown one.
  state_->sessions->disconnect("tab-1");
  EXPECT_EQ(probe("session_net_stats", "tab-1"), "error: 未找到: 会话 tab-1 不存在");
}

TEST_F(ProbeCommandsTest, UnknownSessionsAndBadArguments) {
  for (const char* name : {"session_host_metrics", "session_disk_usage", "session_current_user", "session_net_stats"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(probe(name, "nope"), "error: 未找到: 会话 nope 不存在");
    const auto* command = table_.find(name);
    ASSERT_NE(command, nullptr);
    auto reply = io_.run(command->run_async(bridge::Call{.command = name}, json::object{}));
    ASSERT_FALSE(reply);
    EXPECT_NE(std::string_view(reply.error().as_string()).find("sessionId"), std::string::npos) << reply.error();
  }
}

}  // namespace
}  // namespace vorpex::app::test
