// Conditional card writes in one transaction and the per-card value history.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/history_tail.h"
#include "db/namespace_db.h"
#include "testutil/legacy_namespace.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

class CardWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = NamespaceDB::Open(dir_.path(), "feedFEED1234");
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  int64_t NewCard(const std::string& data = R"({"label":"L","value":"1"})") {
    return db_->CreateCard("metric", "T", data, 60).value();
  }
  int64_t Revision(int64_t id) { return db_->GetCardWithRevision(id).value().second; }
  std::vector<double> Values(int64_t id) {
    std::vector<double> out;
    auto points = db_->CardHistory(id, 0, INT64_MAX / 2, kHistoryPerCard).value();
    for (const auto& p : points) out.push_back(p.Value);
    return out;
  }
  // Entries stored for the card (or for all cards with 0): rows of
  // card_history and entries waiting in tail rows, read or not.
  int64_t StoredEntries(int64_t id = 0) {
    return db_
        ->QueryInt("SELECT (SELECT COUNT(*) FROM card_history WHERE ?1 IN (0, card_id)) + (SELECT "
                   "COALESCE(SUM(length(entries) / 16), 0) FROM card_history_tail WHERE ?1 IN (0, card_id))",
                   {id})
        .value();
  }
  int64_t MovedEntries(int64_t id) {
    return db_->QueryInt("SELECT COUNT(*) FROM card_history WHERE card_id = ?", {id}).value();
  }

  testutil::TempDir dir_;
  std::optional<NamespaceDB> db_;
};

TEST_F(CardWritesTest, EveryWriteRaisesTheRevisionAndAbsentMembersKeepTheStoredOnes) {
  int64_t id = NewCard();
  EXPECT_EQ(Revision(id), 0);
  ASSERT_TRUE(db_->UpdateCard(id, "T2", R"({"label":"L","value":"2"})", 30));
  EXPECT_EQ(Revision(id), 1);
  auto written = db_->WriteCards({{.ID = id, .DataJSON = R"({"label":"L","value":"3"})"}});
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_FALSE(written->Refused);
  EXPECT_EQ(written->Revisions, std::vector<int64_t>{2});
  auto [card, revision] = db_->GetCardWithRevision(id).value();
  EXPECT_EQ(revision, 2);
  EXPECT_EQ(card.Title, "T2");
  EXPECT_EQ(card.RefreshInterval, 30);
  EXPECT_EQ(card.DataJSON, R"({"label":"L","value":"3"})");
}

TEST_F(CardWritesTest, ARefusedWriteLeavesEveryCardOfTheBatchAsItWas) {
  int64_t a = NewCard(), b = NewCard();
  ASSERT_TRUE(db_->UpdateCard(b, "T", R"({"label":"L","value":"1"})", 60));  // b at revision 1
  struct Case {
    const char* name;
    std::vector<CardWrite> writes;
    WriteRefusal::Kind kind;
    size_t index;
  } cases[] = {
      {"stale revision", {{.ID = a, .Title = "new", .Value = 5}, {.ID = b, .Title = "new", .IfRevision = 0}},
       WriteRefusal::Kind::kConflict, 1},
      {"missing card", {{.ID = a, .Title = "new", .Value = 5}, {.ID = 999, .Title = "new"}},
       WriteRefusal::Kind::kMissing, 1},
  };
  for (const Case& c : cases) {
    auto written = db_->WriteCards(c.writes);
    ASSERT_TRUE(written) << c.name;
    ASSERT_TRUE(written->Refused) << c.name;
    EXPECT_EQ(written->Refused->What, c.kind) << c.name;
    EXPECT_EQ(written->Refused->Index, c.index) << c.name;
    EXPECT_EQ(db_->GetCard(a)->Title, "T") << c.name;
    EXPECT_EQ(Revision(a), 0) << c.name;
    EXPECT_EQ(StoredEntries(), 0) << c.name;
  }
  auto applied = db_->WriteCards({{.ID = a, .Title = "new"}, {.ID = b, .Title = "new", .IfRevision = 1}});
  ASSERT_TRUE(applied && !applied->Refused);
  EXPECT_EQ(applied->Revisions, (std::vector<int64_t>{1, 2}));
  // Read together, in the order asked, a missing card as a gap.
  auto both = db_->GetCardStates({b, 999, a}).value();
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0]->Revision, 2);
  EXPECT_FALSE(both[1]);
  EXPECT_EQ(both[2]->Revision, 1);
  EXPECT_EQ(both[2]->Type, "metric");
  EXPECT_EQ(db_->GetCard(b)->Title, "new");
  EXPECT_EQ(Revision(b), 2);
}

TEST_F(CardWritesTest, HistoryRecordsChangesOnlyAndKeepsTheNewestEntries) {
  int64_t id = NewCard();
  for (double v : {1.0, 1.0, 2.0, 2.0, 1.0}) ASSERT_TRUE(db_->WriteCards({{.ID = id, .Value = v}}));
  EXPECT_EQ(Values(id), (std::vector<double>{1, 2, 1}));

  int64_t other = NewCard();
  ASSERT_TRUE(db_->RecordValue(other, 7));
  std::vector<CardWrite> many;  // one transaction: 1005 commits would take seconds
  for (int i = 0; i < kHistoryPerCard + 5; ++i) many.push_back({.ID = id, .Value = 100.0 + i});
  auto written = db_->WriteCards(many);
  ASSERT_TRUE(written);
  // A card written again in the same call goes on from its own last write.
  ASSERT_EQ(written->Revisions.size(), many.size());
  EXPECT_EQ(written->Revisions.back(), written->Revisions.front() + kHistoryPerCard + 4);
  EXPECT_EQ(Revision(id), written->Revisions.back());
  auto values = Values(id);
  ASSERT_EQ(values.size(), static_cast<size_t>(kHistoryPerCard));
  EXPECT_EQ(values.front(), 105);  // the oldest kept
  EXPECT_EQ(values.back(), 100 + kHistoryPerCard + 4);
  EXPECT_EQ(Values(other), (std::vector<double>{7}));  // another card's entries stay
  // Entries no longer read leave when the tail next moves: never more than
  // a tail's worth beyond the bound are stored.
  EXPECT_LT(StoredEntries(id), kHistoryPerCard + TailCapacity(id));
  auto newest = db_->CardHistory(id, 0, INT64_MAX / 2, 3).value();
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest.back().Value, values.back());
  EXPECT_LE(newest.front().AtMillis, newest.back().AtMillis);
}

TEST_F(CardWritesTest, HistoryGoesWithItsCard) {
  int64_t id = NewCard(), other = NewCard();
  for (int i = 0; i < TailCapacity(id) + 2; ++i) ASSERT_TRUE(db_->RecordValue(id, i));  // some moved, some waiting
  ASSERT_TRUE(db_->RecordValue(other, 2));
  ASSERT_GT(MovedEntries(id), 0);
  ASSERT_TRUE(db_->DeleteCard(id));
  EXPECT_EQ(StoredEntries(id), 0);
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM card_history_tail WHERE card_id = ?", {id}).value(), 0);
  EXPECT_EQ(StoredEntries(), 1);
}

// The newest entries wait in the card's tail row and move to card_history
// together once the tail is full; reads see one history across both.
TEST_F(CardWritesTest, AFullTailMovesAndReadsSpanBoth) {
  int64_t id = NewCard();
  int64_t capacity = TailCapacity(id);
  EXPECT_GE(capacity, kTailBase);
  EXPECT_LT(capacity, 2 * kTailBase);
  std::vector<double> written;
  for (int i = 0; i < capacity + 3; ++i) {
    written.push_back(0.5 * i);
    ASSERT_TRUE(db_->WriteCards({{.ID = id, .Value = written.back()}}));
    EXPECT_EQ(MovedEntries(id), i + 1 < capacity ? 0 : capacity) << "after entry " << i + 1;
  }
  EXPECT_EQ(Values(id), written);
  EXPECT_EQ(StoredEntries(id), capacity + 3);
  // Numbers go on without a gap from card_history into the tail.
  EXPECT_EQ(db_->QueryInt("SELECT MAX(seq) FROM card_history WHERE card_id = ?", {id}).value(), capacity);
  EXPECT_EQ(db_->QueryInt("SELECT first_seq FROM card_history_tail WHERE card_id = ?", {id}).value(), capacity + 1);

  auto newest = db_->CardHistory(id, 0, INT64_MAX / 2, 5).value();  // 3 waiting, 2 moved
  ASSERT_EQ(newest.size(), 5u);
  EXPECT_EQ(newest.front().Value, written[written.size() - 5]);
  EXPECT_EQ(newest.back().Value, written.back());
  auto last = db_->ValueAt(id, INT64_MAX / 2).value();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Value, written.back());
  // The same value again records nothing, whether it waits or has moved.
  ASSERT_TRUE(db_->WriteCards({{.ID = id, .Value = written.back()}}));
  EXPECT_EQ(StoredEntries(id), capacity + 3);
}

// A version without tails, run on the file in between, numbers its entries
// in card_history on from there, over the waiting tail's numbers.
TEST_F(CardWritesTest, ATailFollowsEntriesAnOlderVersionAdded) {
  int64_t id = NewCard();
  ASSERT_TRUE(db_->WriteCards({{.ID = id, .Value = 1}}));
  ASSERT_TRUE(db_->WriteCards({{.ID = id, .Value = 2}}));
  db_->Close();
  // That version's entries 1..1003: the two waiting ones now follow them.
  testutil::ExecOnNamespace(dir_.path(), "feedFEED1234",
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1003) "
                            "INSERT INTO card_history (card_id, value, seq, at_ms) SELECT " +
                                std::to_string(id) + ", 10 * i, i, i FROM n");
  db_.emplace(NamespaceDB::Open(dir_.path(), "feedFEED1234").value());
  auto read = Values(id);  // still the newest kHistoryPerCard
  ASSERT_EQ(read.size(), static_cast<size_t>(kHistoryPerCard));
  EXPECT_EQ(read.front(), 60);
  EXPECT_EQ(read.back(), 2);
  // Entries 1..5 are beyond the bound: no time range reaches them.
  EXPECT_TRUE(db_->CardHistory(id, 0, 5, kHistoryPerCard).value().empty());
  EXPECT_FALSE(db_->ValueAt(id, 5).value());
  for (int i = 0; i < TailCapacity(id); ++i) {
    auto written = db_->WriteCards({{.ID = id, .Value = 100.0 + i}});
    ASSERT_TRUE(written) << written.error().message();
  }
  EXPECT_GT(MovedEntries(id), 0);
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(DISTINCT seq) = COUNT(*) FROM card_history WHERE card_id = ?", {id}).value(), 1);
  auto values = Values(id);
  ASSERT_EQ(values.size(), static_cast<size_t>(kHistoryPerCard));
  EXPECT_EQ(values.back(), 100.0 + TailCapacity(id) - 1);
}

TEST_F(CardWritesTest, ValueAtGivesTheNewestEntryNotAfterTheTime) {
  int64_t id = NewCard();
  db_->Close();
  testutil::ExecOnNamespace(dir_.path(), "feedFEED1234",
                            "INSERT INTO card_history (card_id, value, at_ms, seq) VALUES (" + std::to_string(id) +
                                ", 10, 1000, 1), (" + std::to_string(id) + ", 20, 2000, 2)");
  db_.emplace(NamespaceDB::Open(dir_.path(), "feedFEED1234").value());
  EXPECT_FALSE(db_->ValueAt(id, 999).value());
  EXPECT_EQ(db_->ValueAt(id, 1000).value()->Value, 10);
  EXPECT_EQ(db_->ValueAt(id, 1999).value()->Value, 10);
  EXPECT_EQ(db_->ValueAt(id, 5000).value()->Value, 20);
  auto range = db_->CardHistory(id, 1500, 2500, 10).value();
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(range[0].AtMillis, 2000);
}

TEST(CardWritesUpgrade, AnOlderFileGainsRevisionsAndHistoryInPlace) {
  testutil::TempDir dir;
  testutil::MakeNamespaceFile(dir.path(), "olderFILE123", testutil::NamespaceSchema::kCurrent);
  int64_t id = testutil::InsertCard(dir.path(), "olderFILE123", "metric", "Old", R"({"label":"L","value":"4"})");
  auto db = NamespaceDB::Open(dir.path(), "olderFILE123");
  ASSERT_TRUE(db) << db.error().message();
  auto card = db->GetCardWithRevision(id);
  ASSERT_TRUE(card) << card.error().message();
  EXPECT_EQ(card->second, 0);
  EXPECT_EQ(card->first.Title, "Old");
  auto written = db->WriteCards({{.ID = id, .DataJSON = R"({"label":"L","value":"5"})", .Value = 5, .IfRevision = 0}});
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_FALSE(written->Refused);
  EXPECT_EQ(db->CardHistory(id, 0, INT64_MAX / 2, 10).value().size(), 1u);
  EXPECT_EQ(db->GetCardWithRevision(id)->second, 1);
}

}  // namespace
}  // namespace quorvin::db

namespace quorvin::db {
namespace {

// A file whose history entries were kept without numbers: opening numbers
// each card's entries in order, and the bound then counts them.
TEST(CardWritesUpgrade, HistoryOfAnOlderFileIsNumberedAndStillBounded) {
  testutil::TempDir dir;
  const std::string ns = "olderHIST123";
  testutil::MakeNamespaceFile(dir.path(), ns, testutil::NamespaceSchema::kCurrent);
  int64_t full = testutil::InsertCard(dir.path(), ns, "metric", "Full", R"({"label":"L","value":"1"})");
  int64_t few = testutil::InsertCard(dir.path(), ns, "metric", "Few", R"({"label":"L","value":"1"})");
  testutil::ExecOnNamespace(dir.path(), ns, "ALTER TABLE cards ADD COLUMN revision INTEGER NOT NULL DEFAULT 0");
  testutil::ExecOnNamespace(dir.path(), ns,
                            "CREATE TABLE card_history (id INTEGER PRIMARY KEY AUTOINCREMENT, card_id INTEGER NOT NULL, "
                            "value REAL NOT NULL, at_ms INTEGER NOT NULL, FOREIGN KEY (card_id) REFERENCES cards(id) "
                            "ON DELETE CASCADE)");
  testutil::ExecOnNamespace(dir.path(), ns, "CREATE INDEX idx_history_card ON card_history(card_id, id)");
  // The two cards' entries interleaved: full gets 1..1000, few gets 1..3.
  testutil::ExecOnNamespace(
      dir.path(), ns,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO card_history (card_id, value, at_ms) SELECT CASE WHEN i % 2 = 0 AND i <= 6 THEN " +
          std::to_string(few) + " ELSE " + std::to_string(full) + " END, i, i FROM n");
  testutil::ExecOnNamespace(dir.path(), ns,
                            "WITH RECURSIVE n(i) AS (SELECT 1001 UNION ALL SELECT i + 1 FROM n WHERE i < 1003) "
                            "INSERT INTO card_history (card_id, value, at_ms) SELECT " +
                                std::to_string(full) + ", i, i FROM n");
  testutil::ExecOnNamespace(dir.path(), ns, "PRAGMA user_version = 2");

  auto db = NamespaceDB::Open(dir.path(), ns);
  ASSERT_TRUE(db) << db.error().message();
  // Each entry's number is its rank among its card's entries by age.
  EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM card_history WHERE seq <> (SELECT COUNT(*) FROM card_history h "
                         "WHERE h.card_id = card_history.card_id AND h.id <= card_history.id)")
                .value(),
            0);
  EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM card_history WHERE card_id = ?", {full}).value(), 1000);
  EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM card_history WHERE card_id = ?", {few}).value(), 3);

  ASSERT_TRUE(db->WriteCards({{.ID = full, .Value = -1}, {.ID = few, .Value = -1}}));
  auto kept = db->CardHistory(full, 0, INT64_MAX / 2, kHistoryPerCard).value();
  ASSERT_EQ(kept.size(), static_cast<size_t>(kHistoryPerCard));
  EXPECT_EQ(kept.back().Value, -1);
  EXPECT_EQ(kept.front().Value, 3);  // the oldest entry (1) went, the next one stayed
  auto fewKept = db->CardHistory(few, 0, INT64_MAX / 2, kHistoryPerCard).value();
  ASSERT_EQ(fewKept.size(), 4u);
  EXPECT_EQ(fewKept.front().Value, 2);
  EXPECT_EQ(fewKept.back().Value, -1);
}

}  // namespace
}  // namespace quorvin::db
