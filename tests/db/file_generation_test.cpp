// The generation of a database file: raised around every commit of a
// watched connection, never by reads, and the engine's own checkpoints kept.
#include "db/file_generation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/connection_settings.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

sqlite::Connection OpenWatched(const std::string& path) {
  auto conn = sqlite::Connection::Open(path, kOpenFlags);
  EXPECT_TRUE(conn) << conn.error().message();
  EXPECT_TRUE(conn->Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL"));
  WatchGeneration(*conn, path);
  return std::move(*conn);
}

// A commit raises the generation twice (as it starts and once it is done),
// so a reader that saw the first raise still sees the number move after the
// commit lands. Reads and rolled-back writes leave it where it is.
TEST(FileGenerationTest, CommitsRaiseItTwiceReadsNever) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "/gen.db";
  sqlite::Connection writer = OpenWatched(path);
  sqlite::Connection reader = OpenWatched(path);
  const auto& gen = FileGeneration(path);
  ASSERT_TRUE(writer.Exec("CREATE TABLE t (v INTEGER)"));

  struct Step {
    const char* what;
    sqlite::Connection* conn;
    const char* sql;
    uint64_t raised;
  };
  const Step steps[] = {
      {"autocommit insert", &writer, "INSERT INTO t VALUES (1)", 2},
      {"transaction of two inserts", &writer, "BEGIN; INSERT INTO t VALUES (2); INSERT INTO t VALUES (3); COMMIT", 2},
      {"insert on the other connection", &reader, "INSERT INTO t VALUES (4)", 2},
      {"read", &reader, "SELECT * FROM t", 0},
      {"read transaction", &reader, "BEGIN; SELECT * FROM t; COMMIT", 0},
      {"rolled back insert", &writer, "BEGIN; INSERT INTO t VALUES (5); ROLLBACK", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    uint64_t before = gen.load();
    ASSERT_TRUE(s.conn->Exec(s.sql));
    EXPECT_EQ(gen.load() - before, s.raised);
  }
  // Another file has its own counter; the same path gives the same one.
  EXPECT_NE(&FileGeneration(dir.path() + "/other.db"), &gen);
  EXPECT_EQ(&FileGeneration(path), &gen);
}

// Watching replaces the engine's automatic checkpoint hook; the WAL must
// still be checkpointed and reused instead of growing with every commit.
TEST(FileGenerationTest, WalIsStillCheckpointed) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "/big.db";
  sqlite::Connection conn = OpenWatched(path);
  ASSERT_TRUE(conn.Exec("CREATE TABLE t (b BLOB)"));
  // 40 commits of about 100 pages each: 4,000 pages, 16 MB of WAL unless
  // checkpoints (every 1,000 pages) let the log start over.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(conn.Exec("INSERT INTO t VALUES (randomblob(400000))"));
  auto wal = std::filesystem::file_size(path + "-wal");
  EXPECT_LT(wal, 8u << 20) << "WAL of " << wal << " bytes";
}

}  // namespace
}  // namespace quorvin::db
