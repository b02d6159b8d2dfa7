// Reading a namespace file's figures for the statistics: the lock-free read
// of the file alone is taken only where the file holds all its content and
// stays unchanged, and every file, whatever its state, counts exactly.
#include "db/namespace_figures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "db/namespace_db.h"
#include "platform/sqlite/sqlite.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One dashboard, three cards (two metrics, one status), two placements.
const NamespaceFigures kFilled{1, 3, 2, {{"metric", 2}, {"status", 1}}};

void Fill(NamespaceDB& db) {
  int64_t d = *db.CreateDashboard("d", "midnight", 0);
  int64_t m1 = *db.CreateCard("metric", "m", "{}", 0);
  (void)*db.CreateCard("metric", "m", "{}", 0);
  int64_t s = *db.CreateCard("status", "s", "{}", 0);
  ASSERT_TRUE(db.AttachCard(d, m1, 0, "1x1"));
  ASSERT_TRUE(db.AttachCard(d, s, 1, "1x1"));
}

// Closes every kept handle, which folds each WAL into its file and leaves
// the WAL empty.
void CloseAll() {
  NamespaceDB::SetIdleConnectionLimit(0);
  NamespaceDB::SetIdleConnectionLimit(32);
}

void Backdate(const std::string& path) { fs::last_write_time(path, fs::file_time_type::clock::now() - 60s); }

// Bytes in the WAL beside path; 0 when there is none.
uintmax_t WALBytes(const std::string& path) {
  std::error_code ec;
  uintmax_t n = fs::file_size(path + "-wal", ec);
  return ec ? 0 : n;
}

void RunSQL(const std::string& path, const std::string& sql) {
  auto c = sqlite::Connection::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c) << c.error().message();
  auto s = c->Exec(sql);
  ASSERT_TRUE(s) << s.error().message();
}

class NamespaceFiguresTest : public ::testing::Test {
 public:  // for the cases' set-up
  std::string data() const { return dir_.Join("data"); }
  std::string path(const std::string& ns) const { return data() + "/namespaces/" + ns + ".db"; }

  // A filled namespace, closed and last written a minute ago.
  void Quiet(const std::string& ns) {
    {
      auto db = NewNamespaceDB(data(), ns);
      ASSERT_TRUE(db) << db.error().message();
      Fill(*db);
    }
    CloseAll();
    Backdate(path(ns));
  }

  testutil::TempDir dir_;
  std::optional<NamespaceDB> held_;  // a handle a case keeps open
};

struct Case {
  const char* name;
  std::string ns;
  std::function<void(NamespaceFiguresTest&)> prepare;
  std::function<void(NamespaceFiguresTest&)> afterStamp;  // may be empty
  NamespaceFigures want;
  FiguresSource source;
};

TEST_F(NamespaceFiguresTest, EveryFileStateCountsExactly) {
  const NamespaceFigures withWAL{1, 4, 2, {{"metric", 2}, {"quote", 1}, {"status", 1}}};
  std::vector<Case> cases = {
      {"settled file with an empty WAL", "quiet", [](auto& t) { t.Quiet("quiet"); }, {}, kFilled,
       FiguresSource::kFileOnly},
      {"name with URI syntax", "a?b#c%d e&vfs=x", [](auto& t) { t.Quiet("a?b#c%d e&vfs=x"); }, {}, kFilled,
       FiguresSource::kFileOnly},
      {"committed rows still only in the WAL", "wal",
       [](auto& t) {
         t.Quiet("wal");
         auto db = NewNamespaceDB(t.data(), "wal");
         ASSERT_TRUE(db);
         ASSERT_TRUE(db->CreateCard("quote", "q", "{}", 0));
         t.held_ = std::move(*db);  // an open handle: no checkpoint yet
         ASSERT_GT(WALBytes(t.path("wal")), 0u);
         Backdate(t.path("wal"));
         Backdate(t.path("wal") + "-wal");
       },
       {}, withWAL, FiguresSource::kLocked},
      {"written moments ago", "fresh",
       [](auto& t) {
         t.Quiet("fresh");
         fs::last_write_time(t.path("fresh"), fs::file_time_type::clock::now());
       },
       {}, kFilled, FiguresSource::kLocked},
      {"written and checkpointed after its stamp", "moved",
       [](auto& t) { t.Quiet("moved"); },
       [](auto& t) {
         RunSQL(t.path("moved"),
                "INSERT INTO cards (type, title, data_json) VALUES ('quote', 'q', '{}');"
                "PRAGMA wal_checkpoint(TRUNCATE)");
         ASSERT_EQ(WALBytes(t.path("moved")), 0u);
       },
       withWAL, FiguresSource::kLocked},
      {"a rollback journal beside it", "journal",
       [](auto& t) {
         t.Quiet("journal");
         std::ofstream(t.path("journal") + "-journal") << std::string(512, '\0');
         Backdate(t.path("journal") + "-journal");
       },
       {}, kFilled, FiguresSource::kLocked},
      {"not a database", "broken",
       [](auto& t) {
         fs::create_directories(t.data() + "/namespaces");
         std::ofstream(t.path("broken")) << "this is not a database file, not at all";
         Backdate(t.path("broken"));
       },
       {}, NamespaceFigures{}, FiguresSource::kLocked},
      {"only some of the tables", "partial",
       [](auto& t) {
         fs::create_directories(t.data() + "/namespaces");
         RunSQL(t.path("partial"), "CREATE TABLE dashboards (id INTEGER); INSERT INTO dashboards VALUES (1), (2)");
         Backdate(t.path("partial"));
       },
       {}, NamespaceFigures{2, 0, 0, {}}, FiguresSource::kLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    if (HasFatalFailure()) return;
    // What a read adds beside the file is visible only without the files a
    // closed handle leaves behind.
    if (c.source == FiguresSource::kFileOnly) {
      fs::remove(path(c.ns) + "-wal");
      fs::remove(path(c.ns) + "-shm");
    }
    auto dir = NamespaceDir::Open(data() + "/namespaces");
    ASSERT_TRUE(dir) << dir.error().message();
    auto before = dir->Stamp(c.ns + ".db");
    ASSERT_TRUE(before);
    if (c.afterStamp) c.afterStamp(*this);
    FileFigures got = dir->Read(c.ns + ".db", before);
    ASSERT_TRUE(got.figures);
    EXPECT_EQ(*got.figures, c.want);
    EXPECT_EQ(got.source, c.source);
    if (c.source == FiguresSource::kFileOnly) {
      EXPECT_FALSE(fs::exists(path(c.ns) + "-wal"));
      EXPECT_FALSE(fs::exists(path(c.ns) + "-shm"));
    }
    held_.reset();
  }
  CloseAll();
}

TEST_F(NamespaceFiguresTest, MissingFileDoesNotOpen) {
  fs::create_directories(data() + "/namespaces");
  auto dir = NamespaceDir::Open(data() + "/namespaces");
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->Stamp("gone.db"));
  EXPECT_FALSE(dir->Read("gone.db", std::nullopt).figures);
  EXPECT_FALSE(fs::exists(path("gone")));
}

TEST(FileURI, EncodesWhatAURIWouldRead) {
  EXPECT_EQ(FileURI("/data/ns/a-b_c.~1.db", "immutable=1"), "file:/data/ns/a-b_c.~1.db?immutable=1");
  EXPECT_EQ(FileURI("/d/a?b#c%d e&f=g.db", "x=1"), "file:/d/a%3Fb%23c%25d%20e%26f%3Dg.db?x=1");
  EXPECT_EQ(FileURI("/d/\xC3\xA9.db", "x=1"), "file:/d/%C3%A9.db?x=1");
}

}  // namespace
}  // namespace quorvin::db
