#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>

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

// The engine's memory statistics take a process-wide mutex on every
// allocation; they must stay off so that threads reading databases do not
// queue on it. With them on, an open connection shows memory in use.
TEST_F(SqliteTest, MemoryStatisticsAreOff) {
  sqlite3_int64 used = -1, highwater = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highwater, 0), SQLITE_OK);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(Count(), 0);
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

// The engine's failures carry the kind of their result code, so code can
// tell a taken value from a busy file or a broken disk.
TEST_F(SqliteTest, EngineErrorsHaveTheirKind) {
  ASSERT_TRUE(conn_.Exec("CREATE TABLE p (id INTEGER PRIMARY KEY); "
                         "CREATE TABLE c (p INTEGER NOT NULL REFERENCES p(id)); PRAGMA foreign_keys = ON"));
  ASSERT_TRUE(conn_.Run("INSERT INTO t (x) VALUES (1)"));
  ASSERT_TRUE(conn_.Run("INSERT INTO p (id) VALUES (1)"));
  struct Row {
    std::string sql;
    ErrorCode want;
  };
  const Row rows[] = {
      {"INSERT INTO t (x) VALUES (1)", ErrorCode::kAlreadyExists},
      {"INSERT INTO p (id) VALUES (1)", ErrorCode::kAlreadyExists},
      {"INSERT INTO c (p) VALUES (9)", ErrorCode::kFailedPrecondition},
      {"INSERT INTO c (p) VALUES (NULL)", ErrorCode::kFailedPrecondition},
      {"SELECT abs(-9223372036854775807 - 1)", ErrorCode::kInternal},
  };
  for (const Row& row : rows) {
    auto s = conn_.Run(row.sql);
    ASSERT_FALSE(s) << row.sql;
    EXPECT_EQ(s.error().code(), row.want) << row.sql << ": " << s.error().ToString();
  }
  // A write that meets another connection's write lock is busy.
  auto other = Connection::Open(dir_.Join("t.db"), kFlags);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Exec("BEGIN IMMEDIATE"));
  auto busy = conn_.Run("INSERT INTO t (x) VALUES (5)");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().IsUnavailable()) << busy.error().ToString();
  ASSERT_TRUE(other->Exec("ROLLBACK"));
  // A file that is not a database, and calls on a closed handle.
  ASSERT_TRUE(conn_.Exec("SELECT 1"));
  {
    std::FILE* f = std::fopen(dir_.Join("junk.db").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 64; ++i) std::fputs("this is not a database file.\n", f);
    std::fclose(f);
  }
  auto junk = Connection::Open(dir_.Join("junk.db"), kFlags);
  ASSERT_TRUE(junk);
  auto read = junk->Exec("SELECT * FROM sqlite_master");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().IsIO()) << read.error().ToString();
  conn_.Close();
  EXPECT_TRUE(conn_.Exec("SELECT 1").error().IsFailedPrecondition());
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

// Compiled statements live on the connection: the statements of one text.
int CompiledStatements(const Connection& conn) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.raw(), nullptr); s != nullptr; s = sqlite3_next_stmt(conn.raw(), s)) ++n;
  return n;
}

// A text compiled once is lent again, rewound and without its old values;
// a text in use at the same time gets a statement of its own.
TEST_F(SqliteTest, KeptStatementsAreReusedClean) {
  ASSERT_TRUE(conn_.Run("INSERT INTO t (x, s) VALUES (1, 'a'), (2, 'b')"));
  int before = CompiledStatements(conn_);
  for (int i = 0; i < 5; ++i) {
    auto st = conn_.Prepare("SELECT s FROM t WHERE x = ?");
    ASSERT_TRUE(st);
    if (i == 0) {
      ASSERT_TRUE(st->BindInt(1, 2));  // later uses bind nothing: NULL matches no row
    }
    EXPECT_EQ(st->Step().value(), i == 0) << "use " << i;
    if (i == 0) {
      EXPECT_EQ(st->ColumnText(0), "b");
    }
  }
  EXPECT_EQ(CompiledStatements(conn_), before + 1);

  auto outer = conn_.Prepare("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->Step().value());
  auto inner = conn_.Prepare("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(inner);
  ASSERT_TRUE(inner->Step().value());
  ASSERT_TRUE(inner->Step().value());
  EXPECT_EQ(inner->ColumnInt(0), 2);
  EXPECT_EQ(outer->ColumnInt(0), 1);  // not moved by the other
}

// A kept statement given back mid-read holds no snapshot: another
// connection's later write is seen by the next use.
TEST_F(SqliteTest, KeptStatementHoldsNoReadSnapshot) {
  ASSERT_TRUE(conn_.Exec("PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(conn_.Run("INSERT INTO t (x) VALUES (1), (2)"));
  auto other = Connection::Open(dir_.Join("t.db"), kFlags);
  ASSERT_TRUE(other);
  {
    auto st = conn_.Prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(st->Step().value());
    EXPECT_EQ(st->ColumnInt(0), 2);
  }  // given back after one row, not stepped to its end
  EXPECT_NE(sqlite3_get_autocommit(conn_.raw()), 0);
  ASSERT_TRUE(other->Run("INSERT INTO t (x) VALUES (3)"));
  EXPECT_EQ(Count(), 3);
}

// More texts than the cache keeps still work, and statements still lent when
// their connection closes are finalized by their holders.
TEST_F(SqliteTest, CacheBoundAndCloseWithLentStatements) {
  for (size_t i = 0; i < Connection::kCachedStatements + 20; ++i) {
    auto st = conn_.Prepare("SELECT " + std::to_string(i));
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->Step().value());
    EXPECT_EQ(st->ColumnInt(0), static_cast<int64_t>(i));
  }
  EXPECT_LE(CompiledStatements(conn_), static_cast<int>(Connection::kCachedStatements) + 1);
  auto lent = conn_.Prepare("SELECT 0");
  ASSERT_TRUE(lent);
  conn_.Close();
  EXPECT_FALSE(conn_.Prepare("SELECT 0"));
  lent->Finalize();  // the closed connection's statement goes with it
}

}  // namespace
}  // namespace quorvin::sqlite
