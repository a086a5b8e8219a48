// The transfer registry with a hand-driven clock: ids, the one-way finish, cancellation,
// the minute a finished record stays listed, the JSON shape; display names and the
// overwrite policy read from a real settings table.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/locked.hpp"
#include "store/database.hpp"
#include "store/schema.hpp"
#include "store/settings.hpp"
#include "transfer/overwrite_policy.hpp"
#include "transfer/registry.hpp"
#include "transfer/remote_digest.hpp"

namespace vorpex::transfer {
namespace {

using namespace std::chrono_literals;

// The transfer registry is driven by a clock the fixture owns. The clock starts at a fixed tick
// count and each test moves it forward by hand, so pruning at the 60-second retention can be
// pinned to the millisecond. Records come from register_transfer through add(), change state
// through their own finish_* methods, and are observed as list() snapshots. The registry's cancel,
// resumable_session and register_resumption act only on ids it still holds. The free tests check
// name derivation, the remote digest command and the overwrite policy read from a freshly migrated
// database.
class RegistryTest : public ::testing::Test {
 protected:
  // Tests only ever add to this value, so only differences from the start matter.
  Clock::time_point now{Clock::duration(1'000'000'000'000)};
  // The lambda captures this rather than a copy of now, so each registry call sees the latest
  // value. The 60s is the retention window that the minute test measures.
  TransferRegistry registry{[this] { return now; }, 60s};

  // With the default name, this registers an upload from /tmp/a.txt to /srv/a.txt.
  std::shared_ptr<TransferRecord> add(std::string name = "a.txt") {
    return registry.register_transfer(TransferDirection::upload, "/tmp/" + name, "/srv/" + name);
  }
  // Ids are kept in list() order; the expectations below rely on that order being ascending by id.
  std::vector<std::uint64_t> listed_ids() const {
    std::vector<std::uint64_t> ids;
    for (const auto& s : registry.list()) ids.push_back(s.id);
    return ids;
  }
};

// Record 1 finishes at t0 and record 2 is added at t0+60s, which prunes record 1. The new record
// still gets id 2, so the counter is not reset by pruning.
TEST_F(RegistryTest, IdsStartAtOneAndAreNeverReusedAfterPruning) {
  auto first = add();
  EXPECT_EQ(first->id, 1u);
  first->finish_completed();
  // Exactly the retention, which the next test shows is the first moment pruning applies.
  now += 60s;
  auto second = add();
  EXPECT_EQ(second->id, 2u);
  EXPECT_EQ(listed_ids(), std::vector<std::uint64_t>{2});
}

// Record 1 fails at t0. At t0+59.999s, adding record 3 keeps record 1. At t0+60s, list() alone
// still shows record 1. Adding record 4 then drops record 1 but keeps the still-running record 2.
TEST_F(RegistryTest, FinishedRecordStaysListedForJustUnderAMinute) {
  auto done = add();
  auto running = add();
  done->finish_failed("写入远端失败: Permission denied");

  // This is 1ms short of the window, so the add below must not drop record 1.
  now += 59s + 999ms;
  add();
  EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{1, 2, 3}));

  now += 1ms;
  EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{1, 2, 3})) << "listing never prunes";
  add();
  EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{2, 3, 4})) << "a running record is never pruned";
  EXPECT_EQ(running->state(), TransferState::running);
}

// The first finish fixes the state, the error and finished_at. The clock moves 5s before the later
// finish calls, so if they stamped again, finished_at would differ and the final check would fail.
TEST_F(RegistryTest, RecordLeavesRunningOnceAndKeepsItsFirstOutcome) {
  auto record = add();
  record->finish_failed("读取远端失败: SFTP 客户端已关闭");
  const auto finished = record->finished_at();
  now += 5s;
  record->finish_completed();
  record->finish_cancelled();
  const auto s = record->snapshot();
  EXPECT_EQ(s.state, TransferState::failed);
  EXPECT_EQ(s.error, "读取远端失败: SFTP 客户端已关闭");
  EXPECT_EQ(record->finished_at(), finished);
}

// cancel returns false for an id the registry does not hold. For a running record it returns true,
// but it only raises cancel_requested; the task owning the record must call finish_cancelled.
// After that, and for an already completed record, cancel returns false and sets no flag.
TEST_F(RegistryTest, CancelOnlyReachesRunningRecords) {
  auto record = add();
  EXPECT_FALSE(registry.cancel(99));
  EXPECT_TRUE(registry.cancel(record->id));
  EXPECT_TRUE(record->cancel_requested());
  EXPECT_EQ(record->state(), TransferState::running) << "the task finishes the record itself";
  record->finish_cancelled();
  EXPECT_FALSE(registry.cancel(record->id));

  auto finished = add();
  finished->finish_completed();
  EXPECT_FALSE(registry.cancel(finished->id));
  EXPECT_FALSE(finished->cancel_requested());
}

// The key order in the expected strings is part of what is checked. Both directions take name from
// the remote path ("app.tar", "syslog"). error is null while running, and cancellable is true only
// while running. total and transferred stay 0 unless set.
TEST_F(RegistryTest, SnapshotJsonHasItsKeysInOrder) {
  auto up = add("app.tar");
  up->total = 10;
  up->transferred = 4;
  auto down = registry.register_transfer(TransferDirection::download, "C:\\dl\\x", "/var/log/syslog");
  down->finish_failed("打开远端文件失败: No such file");

  const auto list = registry.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(json::serialize(json::value_from(list[0])),
            R"({"id":1,"direction":"upload","name":"app.tar","localPath":"/tmp/app.tar","remotePath":"/srv/app.tar",)"
            R"("total":10,"transferred":4,"state":"running","error":null,"cancellable":true,"resumable":false,)"
            R"("resumedFrom":null,"restarted":false})");
  EXPECT_EQ(json::serialize(json::value_from(list[1])),
            R"({"id":2,"direction":"download","name":"syslog","localPath":"C:\\dl\\x","remotePath":"/var/log/syslog",)"
            R"("total":0,"transferred":0,"state":"failed","error":"打开远端文件失败: No such file","cancellable":false,)"
            R"("resumable":false,"resumedFrom":null,"restarted":false})");

  // A remote path and an error message that are not valid UTF-8. Each invalid byte is expected to
  // come out as the three-byte U+FFFD replacement character. As a result, the name built from the
  // path is that character alone.
  auto odd = registry.register_transfer(TransferDirection::download, "/tmp/x", "/srv/\xff");
  odd->finish_failed("读取远端目录失败: 不安全的文件名 \"..\xfe\"");
  // back() is this third record, since the list is in id order.
  const auto json = json::value_from(registry.list().back()).as_object();
  EXPECT_EQ(json.at("error").as_string(), "读取远端目录失败: 不安全的文件名 \"..\xEF\xBF\xBD\"");
  EXPECT_EQ(json.at("name").as_string(), "\xEF\xBF\xBD");
}

// A failed transfer that reached a source file is continued once, by a new record with its
// paths, its session and the stamps its attempts saw; files the later attempt did not reach
// keep the earlier attempt's stamps.
TEST_F(RegistryTest, AFailedTransferIsContinuedOnceWithItsStamps) {
  // The fourth argument is the session id that a resumption inherits.
  auto first = registry.register_transfer(TransferDirection::download, "/tmp/d", "/srv/d", "tab-7");
  // Returns the stamp an earlier attempt saw for the path; this is the first attempt, so there is
  // none.
  EXPECT_EQ(first->remember_source("/tmp/d/a", {10, 1}), std::nullopt);
  EXPECT_EQ(first->remember_source("/tmp/d/b", {20, 2}), std::nullopt);
  EXPECT_FALSE(registry.resumable_session(first->id)) << "still running";
  EXPECT_FALSE(registry.register_resumption(first->id));
  // Resumption needs a failed record that had reached at least one source; a running one is
  // refused above.
  first->finish_failed("读取远端失败: 连接已断开");
  EXPECT_EQ(registry.resumable_session(first->id), "tab-7");

  auto second = registry.register_resumption(first->id);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->local_path, "/tmp/d");
  EXPECT_EQ((*second)->session_id, "tab-7");
  EXPECT_TRUE((*second)->continues_earlier());
  // Each failed record can be continued only once, so a second register_resumption returns an
  // error.
  EXPECT_FALSE(registry.resumable_session(first->id)) << "continued once only";
  auto again = registry.register_resumption(first->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "文件传输错误: 该传输无法继续");

  // The new stamp {11,1} is stored, and the call returns the first attempt's {10,1} so the caller
  // can compare them.
  EXPECT_EQ((*second)->remember_source("/tmp/d/a", {11, 1}), (SourceStamp{10, 1}));
  (*second)->note_kept(0);
  (*second)->note_restarted();
  (*second)->finish_failed("读取远端失败: 连接已断开");
  // note_kept(0) shows as resumedFrom 0 and note_restarted as restarted. The record is resumable
  // because it failed after reaching a source.
  const auto s = (*second)->snapshot();
  EXPECT_TRUE(s.resumable);
  EXPECT_EQ(s.resumed_from, 0u);
  EXPECT_TRUE(s.restarted);
  // The third attempt sees "a" with the second attempt's stamp. It sees "b", which the second
  // attempt never reached, with the first attempt's {20,2}.
  auto third = registry.register_resumption((*second)->id);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->remember_source("/tmp/d/a", {11, 1}), (SourceStamp{11, 1}));
  EXPECT_EQ((*third)->remember_source("/tmp/d/b", {20, 2}), (SourceStamp{20, 2}));

  // Not resumable: a cancelled record even with a stamp, a failure that reached no source, and id
  // 99, which was never issued.
  auto cancelled = add();
  cancelled->remember_source("/srv/a.txt", {1, 1});
  cancelled->finish_cancelled();
  auto unreached = add();
  unreached->finish_failed("读取本地文件属性失败: No such file or directory");
  for (const auto id : {cancelled->id, unreached->id, std::uint64_t{99}}) {
    EXPECT_FALSE(registry.register_resumption(id)) << id;
  }
}

// The path is wrapped in single quotes, and each embedded quote becomes '\'', so $(...) and
// backticks stay literal. The "--" keeps head from reading a path like "-n" as an option.
TEST(RemoteDigest, ThePathIsDataInSingleQuotes) {
  EXPECT_EQ(prefix_digest_command("/srv/it's $(rm -rf ~) `x`.bin", 65536),
            R"(head -c 65536 -- '/srv/it'\''s $(rm -rf ~) `x`.bin' | sha256sum)");
  EXPECT_EQ(prefix_digest_command("-n", 1), "head -c 1 -- '-n' | sha256sum");
}

// Four threads register 50 records each, and the test expects 200 listed records with ids running
// from 1 to 200.
TEST_F(RegistryTest, ConcurrentRegistrationsGetDistinctIds) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 50; ++i) registry.register_transfer(TransferDirection::download, "l", "r");
    });
  }
  for (auto& t : threads) t.join();
  const auto ids = listed_ids();
  ASSERT_EQ(ids.size(), 200u);
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids.back(), 200u);
}

TEST(TransferName, LastNonEmptyPieceOfEitherSeparator) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/srv/app.tar", "app.tar"},       {"C:\\data\\report.pdf", "report.pdf"}, {"/var/log/", "log"},
      {"C:\\data\\logs\\\\", "logs"},    {"mixed/dir\\file", "file"},            {"plain", "plain"},
      {"", "file"},                      {"/", "file"},                          {"\\/\\", "file"},
      {"/home/用户/文档.txt", "文档.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_name(c.path), c.name) << c.path;
}

TEST(OverwritePolicy, OnlyExactSkipSkips) {
  // The process id in the directory name keeps concurrent test runs from sharing a database.
  const auto dir = std::filesystem::temp_directory_path() / ("vorpex-policy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto opened = store::Database::open(dir / "vorpex.db");
  ASSERT_TRUE(opened);
  ASSERT_TRUE(store::open_and_migrate(*opened));
  // The message given here becomes the error text once the lock is broken, as checked at the end.
  Locked<store::Database> db(std::move(*opened), "数据库锁被占用");

  // A fresh database has no transfer.overwrite row, which reads as overwrite.
  EXPECT_EQ(read_overwrite_policy(db), OverwritePolicy::overwrite) << "no row";
  const struct {
    const char* value;
    OverwritePolicy policy;
  } cases[] = {{"skip", OverwritePolicy::skip},
               {"overwrite", OverwritePolicy::overwrite},
               {"Skip", OverwritePolicy::overwrite},
               {" skip", OverwritePolicy::overwrite},
               {"", OverwritePolicy::overwrite}};
  // The setting is compared exactly. Only "skip" maps to skip; other case, a leading space or an
  // empty value all map to overwrite.
  for (const auto& c : cases) {
    ASSERT_TRUE(store::set_setting(**db.lock(), "transfer.overwrite", c.value));
    EXPECT_EQ(read_overwrite_policy(db), c.policy) << '"' << c.value << '"';
  }
  // A database error passed to overwrite_policy also falls back to overwrite.
  EXPECT_EQ(overwrite_policy(errors::database("disk I/O error")), OverwritePolicy::overwrite);

  // Destroying a guard while an exception unwinds leaves the Locked broken. Later reads then fail
  // with an internal error instead of returning a policy.
  try {
    auto guard = db.lock();
    throw std::runtime_error("a holder unwinds");
  } catch (const std::runtime_error&) {
  }
  auto broken = read_overwrite_policy(db);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), (AppError{AppError::Kind::internal, "数据库锁被占用"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorpex::transfer
