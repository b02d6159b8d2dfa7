// Group commit: writes of many threads on one file, each with its own
// result, committed together and durable.
#include "db/write_group.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/connection_settings.h"
#include "db/namespace_db.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

sqlite::Connection OpenFile(const std::string& path) {
  auto conn = sqlite::Connection::Open(path, kOpenFlags);
  EXPECT_TRUE(conn) << conn.error().message();
  EXPECT_TRUE(conn->Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL"));
  EXPECT_TRUE(conn->SetBusyTimeout(kBusyTimeoutMs));
  return std::move(*conn);
}

int64_t Count(sqlite::Connection& conn, const std::string& sql) {
  auto st = conn.Prepare(sql);
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->Step().value_or(false));
  return st->ColumnInt(0);
}

// One thread holds the writer until every other thread has queued its write;
// those then go in together: two commits in all, whatever the thread count.
TEST(WriteGroupTest, QueuedWritesShareOneCommitAndKeepTheirOwnResults) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "/group.db";
  {
    sqlite::Connection setup = OpenFile(path);
    ASSERT_TRUE(setup.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)"));
  }
  constexpr int kThreads = 8;
  constexpr int kFailing = 3;  // writes a row, then fails: its row must not stay
  std::vector<sqlite::Connection> conns;
  std::atomic<int> commits = 0;
  for (int i = 0; i < kThreads; ++i) {
    conns.push_back(OpenFile(path));
    sqlite3_commit_hook(
        conns.back().raw(), [](void* n) { return ++*static_cast<std::atomic<int>*>(n), 0; }, &commits);
  }
  auto group = WriteGroup::For(path);
  ASSERT_EQ(group, WriteGroup::For(path));  // one writer per file

  std::vector<Status> results(kThreads);
  std::vector<std::thread> threads;
  std::atomic<bool> holding = false;
  threads.emplace_back([&] {
    results[0] = group->Run(conns[0], [&](sqlite::Connection& c) -> Status {
      holding = true;
      while (group->Queued() < kThreads - 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return c.Run("INSERT INTO t VALUES (0, 'first')");
    });
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 1; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      results[i] = group->Run(conns[i], [i](sqlite::Connection& c) -> Status {
        if (auto s = c.Run("INSERT INTO t VALUES (?, 'row')", {int64_t{i}}); !s) return s;
        if (i == kFailing) return Fail(Error::InvalidArgument("write " + std::to_string(i) + " refused"));
        return {};
      });
    });
  }
  for (auto& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) {
    if (i == kFailing) {
      ASSERT_FALSE(results[i]);
      EXPECT_EQ(results[i].error().message(), "write 3 refused");
      EXPECT_TRUE(results[i].error().IsInvalidArgument());
    } else {
      EXPECT_TRUE(results[i]) << i << ": " << results[i].error().message();
    }
  }
  EXPECT_EQ(commits.load(), 2);
  conns.clear();

  // Durable: a new connection after every handle closed sees each success.
  sqlite::Connection reopened = OpenFile(path);
  EXPECT_EQ(Count(reopened, "SELECT COUNT(*) FROM t"), kThreads - 1);
  EXPECT_EQ(Count(reopened, "SELECT COUNT(*) FROM t WHERE k = " + std::to_string(kFailing)), 0);
}

// A failing statement inside a write undoes the write's earlier statements
// and leaves the transaction usable for the writes after it.
TEST(WriteGroupTest, AFailedWriteUndoesOnlyItsOwnStatements) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "/undo.db";
  sqlite::Connection conn = OpenFile(path);
  ASSERT_TRUE(conn.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY)"));
  auto group = WriteGroup::For(path);
  auto failed = group->Run(conn, [](sqlite::Connection& c) -> Status {
    if (auto s = c.Run("INSERT INTO t VALUES (1)"); !s) return s;
    return c.Run("INSERT INTO t VALUES (1)");  // taken: a constraint error
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().IsAlreadyExists()) << failed.error().ToString();
  EXPECT_EQ(Count(conn, "SELECT COUNT(*) FROM t"), 0);
  EXPECT_EQ(sqlite3_get_autocommit(conn.raw()), 1);  // no transaction left open
  ASSERT_TRUE(group->Run(conn, [](sqlite::Connection& c) { return c.Run("INSERT INTO t VALUES (1)"); }));
  EXPECT_EQ(Count(conn, "SELECT COUNT(*) FROM t"), 1);
}

// Handles of many threads write the same namespace file through every kind
// of write; each call gets its own answer and the file ends as if they had
// run one after another.
TEST(WriteGroupTest, NamespaceWritesOfManyHandlesEachGetTheirOwnResult) {
  testutil::TempDir dir;
  const std::string ns = "groupNS12345";
  auto first = NamespaceDB::Open(dir.path(), ns);
  ASSERT_TRUE(first) << first.error().message();
  int64_t dash = first->CreateDashboard("D", "midnight", 0).value();
  constexpr int kWriters = 6, kRounds = 20;
  std::vector<int64_t> cards;
  for (int i = 0; i < kWriters; ++i) cards.push_back(first->CreateCard("metric", "T", R"({"value":"0"})", 60).value());
  first->Close();

  std::atomic<int> wrong = 0;
  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      auto ndb = NamespaceDB::Open(dir.path(), ns);
      if (!ndb) return (void)++wrong;
      for (int r = 0; r < kRounds; ++r) {
        auto rev = ndb->GetCardWithRevision(cards[w]);
        if (!rev) return (void)++wrong;
        // A stale revision is refused; the current one is written.
        auto stale = ndb->WriteCards({{.ID = cards[w], .Title = "stale", .IfRevision = rev->second - 1}});
        if (!stale || !stale->Refused || stale->Refused->What != WriteRefusal::Kind::kConflict) ++wrong;
        auto ok = ndb->WriteCards({{.ID = cards[w], .Title = "r" + std::to_string(r), .Value = double(r),
                                    .IfRevision = rev->second}});
        if (!ok || ok->Refused || ok->Revisions != std::vector<int64_t>{rev->second + 1}) ++wrong;
        // Placing on a dashboard that does not exist fails alone.
        if (ndb->AttachCard(999, cards[w], 0, "1x1")) ++wrong;
        auto copy = ndb->DuplicateDashboard(dash, "copy");
        if (!copy || !ndb->DeleteDashboard(*copy).value_or(false)) ++wrong;
        if (auto missing = ndb->DuplicateDashboard(12345, "none"); missing || !missing.error().IsNotFound()) ++wrong;
      }
      if (!ndb->AttachCard(dash, cards[w], w, "1x1")) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);

  auto after = NamespaceDB::Open(dir.path(), ns);
  ASSERT_TRUE(after);
  for (int w = 0; w < kWriters; ++w) {
    auto [card, revision] = after->GetCardWithRevision(cards[w]).value();
    EXPECT_EQ(card.Title, "r" + std::to_string(kRounds - 1));
    EXPECT_EQ(revision, kRounds);
    EXPECT_EQ(after->CardHistory(cards[w], 0, INT64_MAX / 2, kHistoryPerCard).value().size(),
              static_cast<size_t>(kRounds));
  }
  EXPECT_EQ(after->CountDashboardCards(dash).value(), kWriters);
  EXPECT_EQ(after->ListDashboards().value()->size(), 1u);
}

}  // namespace
}  // namespace quorvin::db
