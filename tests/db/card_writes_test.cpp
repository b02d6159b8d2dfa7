// Conditional card writes in one transaction and the per-card value history.
#include <gtest/gtest.h>
#include <sqlite3.h>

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
  int64_t HistoryRows() { return db_->QueryInt("SELECT COUNT(*) FROM card_history").value(); }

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
    EXPECT_EQ(HistoryRows(), 0) << c.name;
  }
  auto applied = db_->WriteCards({{.ID = a, .Title = "new"}, {.ID = b, .Title = "new", .IfRevision = 1}});
  ASSERT_TRUE(applied && !applied->Refused);
  EXPECT_EQ(applied->Revisions, (std::vector<int64_t>{1, 2}));
  // Read together, in the order asked, a missing card as a gap.
  auto both = db_->GetCardsWithRevision({b, 999, a}).value();
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0]->second, 2);
  EXPECT_FALSE(both[1]);
  EXPECT_EQ(both[2]->first.ID, a);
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
  ASSERT_TRUE(db_->WriteCards(many));
  auto values = Values(id);
  ASSERT_EQ(values.size(), static_cast<size_t>(kHistoryPerCard));
  EXPECT_EQ(values.front(), 105);  // the oldest kept
  EXPECT_EQ(values.back(), 100 + kHistoryPerCard + 4);
  EXPECT_EQ(Values(other), (std::vector<double>{7}));  // another card's entries stay
  auto newest = db_->CardHistory(id, 0, INT64_MAX / 2, 3).value();
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest.back().Value, values.back());
  EXPECT_LE(newest.front().AtMillis, newest.back().AtMillis);
}

TEST_F(CardWritesTest, HistoryGoesWithItsCard) {
  int64_t id = NewCard(), other = NewCard();
  ASSERT_TRUE(db_->RecordValue(id, 1));
  ASSERT_TRUE(db_->RecordValue(other, 2));
  ASSERT_TRUE(db_->DeleteCard(id));
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM card_history WHERE card_id = ?", {id}).value(), 0);
  EXPECT_EQ(HistoryRows(), 1);
}

TEST_F(CardWritesTest, ValueAtGivesTheNewestEntryNotAfterTheTime) {
  int64_t id = NewCard();
  db_->Close();
  testutil::ExecOnNamespace(dir_.path(), "feedFEED1234",
                            "INSERT INTO card_history (card_id, value, at_ms) VALUES (" + std::to_string(id) +
                                ", 10, 1000), (" + std::to_string(id) + ", 20, 2000)");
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
