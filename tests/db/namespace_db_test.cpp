/*
 * Tests NamespaceDB, a handle on one SQLite file per namespace at "namespaces/<name>.db" that
 * holds dashboards, cards and their placements. Open creates or upgrades the schema and leaves the
 * file in WAL mode. A handle's connection is kept after the handle goes away and reused by a later
 * Open of the same namespace. The tests cover stored values and error texts, foreign-key cascades,
 * all-or-nothing reorder and duplicate, and attach with a limit, including from concurrent
 * handles. A raw connection to the same file inspects or alters rows behind the handle.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "db/connection_settings.h"
#include "db/namespace_db.h"
#include "platform/sqlite/sqlite.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

namespace fs = std::filesystem;

// Opens one namespace in a fresh temporary directory for each test; db_ is optional so it is
// filled only once Open has succeeded.
class NamespaceDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = NamespaceDB::Open(dir_.path(), "abcDEF123456");
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  // A plain connection to the same file, for looking behind the handle.
  sqlite::Connection Raw() {
    // Opens without CREATE, so the file must already exist. The busy timeout makes it wait for the
    // handle's locks instead of failing at once.
    auto c = sqlite::Connection::Open(dir_.Join("namespaces/abcDEF123456.db"), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(c);
    (void)c->SetBusyTimeout(5000);
    return std::move(*c);
  }
  // Runs a one-row query on a fresh raw connection and returns the first column as an integer.
  int64_t Scalar(const std::string& sql) {
    auto raw = Raw();
    auto st = raw.Prepare(sql);
    EXPECT_TRUE(st) << sql;
    EXPECT_TRUE(st->Step().value_or(false)) << sql;
    return st->ColumnInt(0);
  }
  int64_t NewCard(const std::string& title) {
    // value() ends the test if the create fails, so callers get a real id.
    return db_->CreateCard("metric", title, R"({"value":"1"})", 60).value();
  }
  // Card ids of a dashboard by position, as "id:position:size" texts.
  std::vector<std::string> Layout(int64_t dashboard) {
    std::vector<std::string> out;
    auto list = db_->GetDashboardCards(dashboard);
    EXPECT_TRUE(list);
    // An empty listing comes back as a success whose inner value is empty, so both levels are
    // checked before iterating.
    if (list && *list)
      for (auto& p : **list)
        out.push_back(std::to_string(p.CardID) + ":" + std::to_string(p.Position) + ":" + p.Size);
    return out;
  }
  testutil::TempDir dir_;
  std::optional<NamespaceDB> db_;
};

TEST_F(NamespaceDBTest, OpeningCreatesTheSchemaOnceAndReopeningChangesNothing) {
  EXPECT_TRUE(fs::exists(dir_.Join("namespaces/abcDEF123456.db")));
  const char* count = "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%'";
  EXPECT_EQ(Scalar(count), 9);  // five tables, four indexes
  EXPECT_EQ(Scalar("SELECT (SELECT COUNT(*) FROM dashboards) + (SELECT COUNT(*) FROM cards) + "
                   "(SELECT COUNT(*) FROM dashboard_cards)"),
            0);
  // A dashboard written before Close survives the reopen, which shows the schema step neither
  // recreates nor clears tables.
  int64_t id = db_->CreateDashboard("D", "midnight", 0).value();
  db_->Close();
  auto again = NamespaceDB::Open(dir_.path(), "abcDEF123456");
  ASSERT_TRUE(again);
  EXPECT_EQ(Scalar(count), 9);  // five tables, four indexes
  EXPECT_EQ(again->GetDashboard(id)->Name, "D");
  auto raw = Raw();
  auto mode = raw.Prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->Step().value());
  // The journal mode is stored in the file, so a plain connection also reports "wal".
  EXPECT_EQ(mode->ColumnText(0), "wal");
}

// Names that are empty, hold a slash, a backslash, ".." anywhere or an embedded NUL are refused
// with the same message. Nothing is created for them, not even the "namespaces" directory.
// Underscores are allowed.
TEST(NamespaceDBOpen, RefusesNamesThatLeaveTheDirectory) {
  testutil::TempDir dir;
  for (std::string ns : {std::string(""), std::string("../admin"), std::string("a/b"),
                         std::string("a\\b"), std::string(".."), std::string("x..y"),
                         std::string("nul\0x", 5)}) {
    auto db = NamespaceDB::Open(dir.Join("data"), ns);
    ASSERT_FALSE(db) << ns;
    EXPECT_EQ(db.error().message(), "invalid namespace");
  }
  EXPECT_FALSE(fs::exists(dir.Join("admin.db")));
  EXPECT_FALSE(fs::exists(dir.Join("data/namespaces")));
  EXPECT_TRUE(NamespaceDB::Open(dir.Join("data"), "_admin_"));
}

// Builds a file with only the older dashboards and cards tables and no refresh_interval. Open must
// add the column, reading 0 for existing rows, and create the placements table and its indexes.
TEST(NamespaceDBOpen, UpgradesFilesWithoutRefreshInterval) {
  testutil::TempDir dir;
  fs::create_directories(dir.Join("namespaces"));
  {
    auto c = sqlite::Connection::Open(dir.Join("namespaces/old.db"),
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Exec(
        "CREATE TABLE dashboards (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "bg_color TEXT DEFAULT 'midnight', created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
        "CREATE TABLE cards (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, title TEXT, "
        "data_json TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
        "INSERT INTO dashboards (name) VALUES ('Old one');"
        "INSERT INTO dashboards (name) VALUES ('Old two');"
        "INSERT INTO cards (type, title, data_json) VALUES ('users', 'U', '{}');"));
  }
  auto db = NamespaceDB::Open(dir.path(), "old");
  ASSERT_TRUE(db) << db.error().message();
  auto list = db->ListDashboards();
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 2u);
  for (auto& d : **list) EXPECT_EQ(d.RefreshInterval, 0);
  auto card = db->GetCard(1);
  ASSERT_TRUE(card) << card.error().message();
  EXPECT_EQ(card->RefreshInterval, 0);
  // The missing table and indexes were created too.
  ASSERT_TRUE(db->AttachCard(1, 1, 0, "1x1"));
  EXPECT_EQ(db->CountDashboardCards(1).value(), 1);
}

// An older cards table with no rows gets the column too, and a new card stores the interval it was
// given.
TEST(NamespaceDBOpen, UpgradesAnEmptyOlderTable) {
  testutil::TempDir dir;
  fs::create_directories(dir.Join("namespaces"));
  {
    auto c = sqlite::Connection::Open(dir.Join("namespaces/old.db"),
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Exec("CREATE TABLE cards (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, "
                        "title TEXT, data_json TEXT NOT NULL, created_at DATETIME DEFAULT "
                        "CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)"));
  }
  auto db = NamespaceDB::Open(dir.path(), "old");
  ASSERT_TRUE(db);
  int64_t id = db->CreateCard("quote", "Q", "{}", 30).value();
  EXPECT_EQ(db->GetCard(id)->RefreshInterval, 30);
}

TEST_F(NamespaceDBTest, Dashboards) {
  auto none = db_->ListDashboards();
  ASSERT_TRUE(none);
  // No dashboards at all is a success with an empty inner value, not an error.
  EXPECT_FALSE(*none);
  EXPECT_EQ(db_->GetDashboard(99).error().message(), "dashboard not found");
  int64_t a = db_->CreateDashboard("A", "midnight", 0).value();
  int64_t b = db_->CreateDashboard("B", "ocean", 30).value();
  auto raw = Raw();
  // Backdating A puts B first, since the listing goes from newest to oldest.
  ASSERT_TRUE(raw.Exec("UPDATE dashboards SET created_at = '2024-01-01 00:00:00', updated_at = "
                       "'2024-01-01 00:00:00' WHERE name = 'A'"));
  auto list = db_->ListDashboards();
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 2u);
  EXPECT_EQ((**list)[0].ID, b);
  EXPECT_EQ((**list)[1].ID, a);
  auto got = db_->GetDashboard(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->BgColor, "ocean");
  EXPECT_EQ(got->RefreshInterval, 30);
  // Timestamps read back with a zero offset.
  EXPECT_EQ(got->CreatedAt.offset, 0);
  // An empty name is accepted and stored as it is.
  ASSERT_TRUE(db_->UpdateDashboard(a, "", "forest", 15));
  auto updated = db_->GetDashboard(a);
  EXPECT_EQ(updated->Name, "");
  EXPECT_EQ(updated->BgColor, "forest");
  EXPECT_EQ(updated->RefreshInterval, 15);
  // The update sets updated_at to now, past the backdated created_at.
  EXPECT_GT(updated->UpdatedAt, updated->CreatedAt);
  // Updating an id that does not exist still succeeds.
  EXPECT_TRUE(db_->UpdateDashboard(99, "x", "y", 0));
  // A delete that finds no row succeeds but reports that it removed nothing.
  auto gone = db_->DeleteDashboard(99);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// Rows written behind the handle with a NULL bg_color or title cannot be read. A single read fails
// with an error other than "not found", and listings leave those rows out. Card 1 is the
// NULL-title card, so ListCards comes back empty.
TEST_F(NamespaceDBTest, UnreadableRowsFailSingleReadsAndAreSkippedInListings) {
  int64_t good = db_->CreateDashboard("good", "midnight", 0).value();
  auto raw = Raw();
  ASSERT_TRUE(raw.Exec("INSERT INTO dashboards (name, bg_color) VALUES ('bad', NULL)"));
  ASSERT_TRUE(raw.Exec("INSERT INTO cards (type, title, data_json) VALUES ('metric', NULL, '{}')"));
  auto bad = db_->GetDashboard(good + 1);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message(), "dashboard not found");
  auto list = db_->ListDashboards();
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 1u);
  EXPECT_EQ((**list)[0].ID, good);
  EXPECT_FALSE(db_->GetCard(1));
  auto cards = db_->ListCards();
  ASSERT_TRUE(cards);
  EXPECT_FALSE(*cards);
}

TEST_F(NamespaceDBTest, CardsAndCascades) {
  EXPECT_EQ(db_->GetCard(5).error().message(), "card not found");
  int64_t d1 = db_->CreateDashboard("one", "midnight", 0).value();
  int64_t d2 = db_->CreateDashboard("two", "midnight", 0).value();
  int64_t c1 = NewCard("c1");
  int64_t c2 = NewCard("c2");
  ASSERT_TRUE(db_->AttachCard(d1, c1, 0, "1x1"));
  ASSERT_TRUE(db_->AttachCard(d1, c2, 1, "2x1"));
  ASSERT_TRUE(db_->AttachCard(d2, c1, 0, "1x1"));
  // Deleting a card removes it from every dashboard.
  ASSERT_TRUE(db_->DeleteCard(c1));
  EXPECT_EQ(Layout(d1), std::vector<std::string>{std::to_string(c2) + ":1:2x1"});
  // c1's placement on d2 went with it as well.
  EXPECT_EQ(db_->CountDashboardCards(d2).value(), 0);
  // Deleting a dashboard removes its placements; the cards stay.
  auto deleted = db_->DeleteDashboard(d1);
  ASSERT_TRUE(deleted && *deleted);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM dashboard_cards"), 0);
  auto cards = db_->ListCards();
  ASSERT_TRUE(cards && *cards);
  ASSERT_EQ((*cards)->size(), 1u);
  EXPECT_EQ((**cards)[0].ID, c2);
  // Updates keep the type; the stored data text is kept as given.
  ASSERT_TRUE(db_->UpdateCard(c2, "renamed", R"({"value":"2"})", 15));
  auto c = db_->GetCard(c2);
  EXPECT_EQ(c->Type, "metric");
  EXPECT_EQ(c->Title, "renamed");
  EXPECT_EQ(c->DataJSON, R"({"value":"2"})");
  EXPECT_EQ(c->RefreshInterval, 15);
  // The card type changes only through UpdateCardTypeAndData.
  ASSERT_TRUE(db_->UpdateCardTypeAndData(c2, "progress", R"({"pct":5})"));
  EXPECT_EQ(db_->GetCard(c2)->Type, "progress");
  // Updating or deleting a card id that does not exist succeeds.
  EXPECT_TRUE(db_->UpdateCard(99, "x", "{}", 0));
  EXPECT_TRUE(db_->DeleteCard(99));
}

// Placements list in position order, so c2 at 1 comes before c1 at 5.
TEST_F(NamespaceDBTest, Placements) {
  int64_t d = db_->CreateDashboard("D", "midnight", 0).value();
  int64_t c1 = NewCard("c1"), c2 = NewCard("c2"), c3 = NewCard("c3");
  auto none = db_->GetDashboardCards(d);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(db_->CountDashboardCards(d).value(), 0);
  EXPECT_EQ(db_->CountDashboardCards(999).value(), 0);
  ASSERT_TRUE(db_->AttachCard(d, c1, 5, "1x1"));
  ASSERT_TRUE(db_->AttachCard(d, c2, 1, "2x2"));
  auto twice = db_->AttachCard(d, c1, 0, "1x1");
  ASSERT_FALSE(twice);
  // Constraint failures pass the engine's message through unchanged, for a duplicate pair and for
  // an unknown dashboard or card alike.
  EXPECT_EQ(twice.error().message(),
            "UNIQUE constraint failed: dashboard_cards.dashboard_id, dashboard_cards.card_id");
  auto noDashboard = db_->AttachCard(999, c3, 0, "1x1");
  ASSERT_FALSE(noDashboard);
  EXPECT_EQ(noDashboard.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(db_->AttachCard(d, 999, 0, "1x1").error().message(), "FOREIGN KEY constraint failed");
  auto list = db_->GetDashboardCards(d);
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 2u);
  EXPECT_EQ((**list)[0].CardID, c2);
  ASSERT_TRUE((**list)[0].Card);
  EXPECT_EQ((**list)[0].Card->Title, "c2");
  // Moving c1 to position 0 with an empty size puts it first and stores the empty size.
  ASSERT_TRUE(db_->UpdateDashboardCard(d, c1, 0, ""));
  EXPECT_EQ(Layout(d), (std::vector<std::string>{std::to_string(c1) + ":0:", std::to_string(c2) + ":1:2x2"}));
  EXPECT_TRUE(db_->UpdateDashboardCard(d, c3, 4, "1x1"));  // no such placement: nothing changes
  ASSERT_TRUE(db_->DetachCard(d, c1));
  // Detaching a card that is not placed succeeds too.
  EXPECT_TRUE(db_->DetachCard(d, c1));
  EXPECT_EQ(db_->CountDashboardCards(d).value(), 1);
  // INSERT OR IGNORE leaves an existing placement as it is.
  ASSERT_TRUE(db_->AttachCardOrIgnore(d, c2, 9, "1x1"));
  ASSERT_TRUE(db_->AttachCardOrIgnore(d, c3, 2, "1x1"));
  EXPECT_EQ(Layout(d), (std::vector<std::string>{std::to_string(c2) + ":1:2x2", std::to_string(c3) + ":2:1x1"}));
}

// The copy takes the new name, the source's colour and interval, and the same placements. It
// points at the same cards, so the card count stays at 3.
TEST_F(NamespaceDBTest, DuplicateCopiesPlacementsAndSharesCards) {
  int64_t src = db_->CreateDashboard("Sales", "ocean", 30).value();
  int64_t c1 = NewCard("c1"), c2 = NewCard("c2"), c3 = NewCard("c3");
  ASSERT_TRUE(db_->AttachCard(src, c1, 0, "1x1"));
  ASSERT_TRUE(db_->AttachCard(src, c2, 1, "2x1"));
  ASSERT_TRUE(db_->AttachCard(src, c3, 2, "2x2"));
  auto copy = db_->DuplicateDashboard(src, "Sales Copy");
  ASSERT_TRUE(copy) << copy.error().message();
  auto d = db_->GetDashboard(*copy);
  EXPECT_EQ(d->Name, "Sales Copy");
  EXPECT_EQ(d->BgColor, "ocean");
  EXPECT_EQ(d->RefreshInterval, 30);
  EXPECT_EQ(Layout(*copy), Layout(src));
  EXPECT_EQ(Layout(src).size(), 3u);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cards"), 3);
  // A missing source fails and creates nothing.
  auto missing = db_->DuplicateDashboard(999, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "dashboard not found");
  // Only the source and its copy exist; the failed call added no dashboard.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM dashboards"), 2);
}

TEST_F(NamespaceDBTest, FailedDuplicateLeavesTheFileUnchanged) {
  int64_t src = db_->CreateDashboard("Sales", "midnight", 0).value();
  ASSERT_TRUE(db_->AttachCard(src, NewCard("c"), 0, "1x1"));
  auto raw = Raw();
  ASSERT_TRUE(raw.Exec("CREATE TRIGGER no_copies BEFORE INSERT ON dashboard_cards "
                       "BEGIN SELECT RAISE(ABORT, 'copy refused'); END"));
  // The trigger fails the placement insert. The dashboard row inserted before it is undone as
  // well, so the count stays at 1.
  auto copy = db_->DuplicateDashboard(src, "Copy");
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().message(), "copy refused");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM dashboards"), 1);
  // The handle is usable afterwards: no transaction was left open.
  EXPECT_TRUE(db_->CreateDashboard("next", "midnight", 0));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM dashboards"), 2);
}

TEST_F(NamespaceDBTest, ReorderKeepsSizesAndIgnoresUnplacedCards) {
  int64_t d = db_->CreateDashboard("D", "midnight", 0).value();
  int64_t c1 = NewCard("c1"), c2 = NewCard("c2"), c3 = NewCard("c3");
  ASSERT_TRUE(db_->AttachCard(d, c1, 0, "2x1"));
  ASSERT_TRUE(db_->AttachCard(d, c2, 1, "1x1"));
  // c1 at 3 with an empty size keeps its "2x1". c3 has no placement, so it is ignored rather than
  // added. c2 takes position 2 and size "2x2".
  auto s = db_->ReorderDashboardCards(d, {{c1, 3, ""}, {c3, 0, "1x1"}, {c2, 2, "2x2"}});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(Layout(d), (std::vector<std::string>{std::to_string(c2) + ":2:2x2", std::to_string(c1) + ":3:2x1"}));
  EXPECT_EQ(db_->CountDashboardCards(d).value(), 2);
}

TEST_F(NamespaceDBTest, FailedReorderAppliesNoEntry) {
  int64_t d = db_->CreateDashboard("D", "midnight", 0).value();
  int64_t c1 = NewCard("c1"), c2 = NewCard("c2");
  ASSERT_TRUE(db_->AttachCard(d, c1, 0, "1x1"));
  ASSERT_TRUE(db_->AttachCard(d, c2, 1, "1x1"));
  auto raw = Raw();
  ASSERT_TRUE(raw.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON dashboard_cards WHEN NEW.card_id = " +
                       std::to_string(c2) + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // c1's entry comes first and succeeds, but the trigger aborts c2's entry, and c1's change is
  // undone with it.
  auto s = db_->ReorderDashboardCards(d, {{c1, 7, "2x2"}, {c2, 8, ""}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "refused");
  EXPECT_EQ(Layout(d), (std::vector<std::string>{std::to_string(c1) + ":0:1x1", std::to_string(c2) + ":1:1x1"}));
}

// A size lookup that fails must undo the reorder, not write an empty size:
// the placements are served through a view whose size column fails to read
// for the second card, while updates reach the real table.
TEST_F(NamespaceDBTest, FailedSizeLookupAppliesNoEntry) {
  int64_t d = db_->CreateDashboard("D", "midnight", 0).value();
  int64_t c1 = NewCard("c1"), c2 = NewCard("c2");
  ASSERT_TRUE(db_->AttachCard(d, c1, 0, "1x1"));
  ASSERT_TRUE(db_->AttachCard(d, c2, 1, "2x1"));
  auto raw = Raw();
  // For c2 the size expression evaluates abs() of the smallest 64-bit integer (0 minus
  // 9223372036854775807 minus 1), which SQLite rejects with "integer overflow". c1's size reads
  // normally. The INSTEAD OF trigger forwards updates to the renamed table.
  ASSERT_TRUE(raw.Exec(
      "ALTER TABLE dashboard_cards RENAME TO placements;"
      "CREATE VIEW dashboard_cards AS SELECT dashboard_id, card_id, position, CASE WHEN card_id = " +
      std::to_string(c2) +
      " THEN abs(card_id - card_id - 9223372036854775807 - 1) ELSE size END AS size FROM placements;"
      "CREATE TRIGGER through INSTEAD OF UPDATE ON dashboard_cards BEGIN UPDATE placements "
      "SET position = NEW.position, size = NEW.size WHERE dashboard_id = OLD.dashboard_id AND "
      "card_id = OLD.card_id; END;"));
  auto s = db_->ReorderDashboardCards(d, {{c1, 7, "2x2"}, {c2, 8, ""}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "integer overflow");
  // Reads the real table directly: both rows keep their old position and size, so c1's update was
  // rolled back too.
  auto st = raw.Prepare("SELECT card_id || ':' || position || ':' || size FROM placements ORDER BY card_id");
  ASSERT_TRUE(st);
  std::vector<std::string> stored;
  while (st->Step().value_or(false)) stored.push_back(st->ColumnText(0));
  EXPECT_EQ(stored, (std::vector<std::string>{std::to_string(c1) + ":0:1x1", std::to_string(c2) + ":1:2x1"}));
}

TEST_F(NamespaceDBTest, AttachWithLimit) {
  int64_t d = db_->CreateDashboard("D", "midnight", 0).value();
  int64_t c1 = NewCard("c1"), c2 = NewCard("c2"), c3 = NewCard("c3");
  auto first = db_->AttachCardWithLimit(d, c1, std::nullopt, "1x1", 2);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->LimitReached);
  auto second = db_->AttachCardWithLimit(d, c2, std::nullopt, "2x1", 2);
  ASSERT_TRUE(second);
  // Count reports the placements before this insert, so the second attach sees 1.
  EXPECT_EQ(second->Count, 1);
  // nullopt places at the end: position = count before the insert.
  EXPECT_EQ(Layout(d), (std::vector<std::string>{std::to_string(c1) + ":0:1x1", std::to_string(c2) + ":1:2x1"}));
  auto third = db_->AttachCardWithLimit(d, c3, 0, "1x1", 2);
  ASSERT_TRUE(third);
  // At the limit nothing is inserted, and Count reports the 2 that already exist.
  EXPECT_TRUE(third->LimitReached);
  EXPECT_EQ(third->Count, 2);
  EXPECT_EQ(db_->CountDashboardCards(d).value(), 2);
  // No limit; and a failing insert passes the engine's error on.
  EXPECT_FALSE(db_->AttachCardWithLimit(d, c3, 5, "1x1", -1)->LimitReached);
  auto dup = db_->AttachCardWithLimit(d, c3, 5, "1x1", -1);
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_TRUE(db_->CreateCard("quote", "after", "{}", 0));  // no transaction left open
}

// 14 cards are placed and the limit is 16. Eight threads, each with its own handle, try to add one
// card at the end. Exactly 2 succeed and 6 are refused only if the count and the insert act as one
// step across connections.
TEST_F(NamespaceDBTest, ConcurrentPlacementsNeverExceedTheLimit) {
  int64_t d = db_->CreateDashboard("D", "midnight", 0).value();
  std::vector<int64_t> cards;
  for (int i = 0; i < 22; ++i) cards.push_back(NewCard("c" + std::to_string(i)));
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(db_->AttachCard(d, cards[i], i, "1x1"));
  std::atomic<int> placed{0}, refused{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto db = NamespaceDB::Open(dir_.path(), "abcDEF123456");  // one handle per request
      if (!db) { ++failures; return; }
      auto r = db->AttachCardWithLimit(d, cards[14 + t], std::nullopt, "1x1", 16);
      if (!r) ++failures;
      else if (r->LimitReached) ++refused;
      else ++placed;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(placed.load(), 2);
  EXPECT_EQ(refused.load(), 6);
  EXPECT_EQ(db_->CountDashboardCards(d).value(), 16);
}

// QueryInt and QueryTextCounts run the SQL they are given, and rows come back in the query's
// order.
TEST_F(NamespaceDBTest, AggregateQueries) {
  NewCard("a");
  NewCard("b");
  ASSERT_TRUE(db_->CreateCard("quote", "q", "{}", 0));
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM cards").value(), 3);
  auto types = db_->QueryTextCounts("SELECT type, COUNT(*) FROM cards GROUP BY type ORDER BY type");
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ((*types)[0], (std::pair<std::string, int64_t>("metric", 2)));
  EXPECT_EQ((*types)[1], (std::pair<std::string, int64_t>("quote", 1)));
}

// After Close every call fails, reads and writes alike.
TEST_F(NamespaceDBTest, ClosedHandleFails) {
  db_->Close();
  EXPECT_FALSE(db_->ListDashboards());
  EXPECT_FALSE(db_->CreateDashboard("x", "midnight", 0));
}

}  // namespace
}  // namespace quorvin::db

namespace quorvin::db {
namespace {

// The first handle's connection is kept after its scope ends. Deleting the file with its -wal and
// -shm and opening again must give a new, empty database, not the old data.
TEST(NamespaceDBReuse, AReplacedFileIsNeverServedByAKeptConnection) {
  testutil::TempDir dir;
  {
    auto db = NamespaceDB::Open(dir.path(), "ns");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->CreateDashboard("old file", "midnight", 0));
  }  // the connection is now kept for reuse
  for (const char* suffix : {".db", ".db-wal", ".db-shm"}) fs::remove(dir.Join(std::string("namespaces/ns") + suffix));
  auto db = NamespaceDB::Open(dir.path(), "ns");
  ASSERT_TRUE(db) << db.error().message();
  auto list = db->ListDashboards();
  ASSERT_TRUE(list);
  EXPECT_FALSE(*list);
  EXPECT_TRUE(fs::exists(dir.Join("namespaces/ns.db")));
}

TEST(NamespaceDBReuse, AKeptConnectionSeesOtherHandlesWrites) {
  testutil::TempDir dir;
  auto writer = NamespaceDB::Open(dir.path(), "ns");
  ASSERT_TRUE(writer);
  { auto r = NamespaceDB::Open(dir.path(), "ns"); ASSERT_TRUE(r); EXPECT_FALSE(*r->ListDashboards()); }
  ASSERT_TRUE(writer->CreateDashboard("new", "midnight", 0));
  // The reused connection must see the writer's dashboard, not its earlier empty view.
  auto reader = NamespaceDB::Open(dir.path(), "ns");  // takes the kept connection
  ASSERT_TRUE(reader);
  auto list = reader->ListDashboards();
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((**list)[0].Name, "new");
  // Foreign keys stay on for a reused connection.
  EXPECT_EQ(reader->AttachCard(99, 99, 0, "1x1").error().message(), "FOREIGN KEY constraint failed");
}

// An open file's write-ahead log keeps its length after a checkpoint and is
// written over from the start (not cut and grown again), within its bound;
// once the last connection closes it is emptied.
TEST(NamespaceDBWAL, ReusedWhileOpenEmptiedOnLastClose) {
  testutil::TempDir dir;
  const std::string wal = dir.Join("namespaces/ns.db-wal");
  {
    auto db = NamespaceDB::Open(dir.path(), "ns");
    ASSERT_TRUE(db);
    auto card = db->CreateCard("metric", "Load", R"({"label":"L","value":"0"})", 60);
    ASSERT_TRUE(card);
    std::string data(3000, 'x');  // a page or two per write
    // Past the first checkpoint (1,000 pages), well short of a full second log.
    for (int i = 0; i < 1200; ++i) ASSERT_TRUE(db->UpdateCard(*card, "Load " + std::to_string(i), data, 60));
    EXPECT_GT(fs::file_size(wal), 3500u << 10);  // the full first log's length
    // kWALSizeLimit bounds the log even though it is reused rather than truncated.
    EXPECT_LE(fs::file_size(wal), static_cast<uintmax_t>(kWALSizeLimit));
  }
  NamespaceDB::SetIdleConnectionLimit(0);  // closes the kept connection
  NamespaceDB::SetIdleConnectionLimit(32);
  // Once the last connection has closed, the WAL file has zero length.
  EXPECT_EQ(fs::file_size(wal), 0u);
}

}  // namespace
}  // namespace quorvin::db
