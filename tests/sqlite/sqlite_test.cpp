#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/sqlite/pool.h"
#include "platform/sqlite/sqlite.h"
#include "testutil/temp_dir.h"

namespace quorvin::sqlite {
namespace {

constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::Open(dir_.Join("t.db"), kFlags);
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_.Exec("CREATE TABLE t (x INTEGER UNIQUE, r REAL, s TEXT)"));
  }
  int64_t Count() {
    auto st = conn_.Prepare("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->Step().value());
    return st->ColumnInt(0);
  }
  testutil::TempDir dir_;
  Connection conn_;
};

TEST_F(SqliteTest, OpenFailurePassesEngineMessage) {
  auto c = Connection::Open(dir_.Join("missing/dir/x.db"), kFlags);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "unable to open database file");
}

TEST_F(SqliteTest, BindAndReadEveryKind) {
  ASSERT_TRUE(conn_.Run("INSERT INTO t VALUES (?, ?, ?)", {int64_t{-7}, 2.5, std::string("")}));
  ASSERT_TRUE(conn_.Run("INSERT INTO t VALUES (?, ?, ?)", {nullptr, nullptr, nullptr}));
  EXPECT_EQ(conn_.LastInsertRowID(), 2);
  auto st = conn_.Prepare("SELECT x, r, s, s IS NULL FROM t ORDER BY rowid");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->Step().value());
  EXPECT_EQ(st->ColumnInt(0), -7);
  EXPECT_EQ(st->ColumnDouble(1), 2.5);
  EXPECT_FALSE(st->IsNull(2));  // empty text is stored as '', not NULL
  EXPECT_EQ(st->ColumnText(2), "");
  ASSERT_TRUE(st->Step().value());
  EXPECT_TRUE(st->IsNull(0));
  EXPECT_TRUE(st->IsNull(2));
  EXPECT_EQ(st->ColumnInt(3), 1);
  EXPECT_FALSE(st->Step().value());
  // Reset runs the statement again from the start.
  ASSERT_TRUE(st->Reset());
  EXPECT_TRUE(st->Step().value());
}

TEST_F(SqliteTest, EngineErrorTextsPassUnchanged) {
  ASSERT_TRUE(conn_.Run("INSERT INTO t (x) VALUES (?)", {int64_t{1}}));
  auto dup = conn_.Run("INSERT INTO t (x) VALUES (?)", {int64_t{1}});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: t.x");
  auto bad = conn_.Prepare("SELECT * FROM nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "no such table: nope");
  auto batch = conn_.Exec("CREATE TABLE u (a); CREATE TABLE u (a)");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "table u already exists");
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::Begin(conn_, Transaction::Mode::kImmediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn_.Run("INSERT INTO t (x) VALUES (1)"));
  }  // no commit
  EXPECT_EQ(Count(), 0);
  {
    auto tx = Transaction::Begin(conn_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn_.Run("INSERT INTO t (x) VALUES (2)"));
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(Count(), 1);
  // The connection is usable again: no transaction was left open.
  EXPECT_TRUE(conn_.Exec("BEGIN; COMMIT"));
}

TEST_F(SqliteTest, ClosedConnectionFails) {
  conn_.Close();
  EXPECT_FALSE(conn_.Exec("SELECT 1"));
  EXPECT_FALSE(conn_.Prepare("SELECT 1"));
}

TEST(SqlitePool, ReusesConnectionsAndRefusesAfterClose) {
  testutil::TempDir dir;
  int opened = 0;
  Pool pool(dir.Join("p.db"), kFlags, [&](Connection&) -> Status { ++opened; return {}; }, 2);
  {
    auto a = pool.Acquire();
    auto b = pool.Acquire();
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)->raw(), (*b)->raw());
  }
  { auto c = pool.Acquire(); ASSERT_TRUE(c); }
  EXPECT_EQ(opened, 2);
  pool.Close();
  auto d = pool.Acquire();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "database is closed");
}

}  // namespace
}  // namespace quorvin::sqlite
