/*
 * Tests MigrateCards over a data directory. It walks the namespace database files under
 * "namespaces" in file-name order and rewrites legacy card types and data through the card-data
 * migration. It also gives older files a refresh_interval column. A failure stops the walk and
 * names the card and namespace, or the namespace alone, and a second run changes no converted
 * card.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/migrate/migrate_cards.h"
#include "testutil/legacy_namespace.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

using testutil::CardRow;
using testutil::InsertCard;
using testutil::MakeNamespaceFile;
using testutil::NamespaceSchema;
using testutil::ReadCardRows;

// Type and data of every card, by id.
std::vector<std::pair<std::string, std::string>> TypesAndData(const std::string& dataDir, const std::string& ns) {
  std::vector<std::pair<std::string, std::string>> out;
  // Keeps the order ReadCardRows returns, so the comparisons below depend on that order.
  for (const CardRow& r : ReadCardRows(dataDir, ns)) out.emplace_back(r.type, r.data);
  return out;
}

TEST(MigrateCards, WithoutNamespacesDirectoryConvertsNothing) {
  testutil::TempDir tmp;
  // A data directory without "namespaces", or a path that does not exist, succeeds and creates
  // nothing.
  EXPECT_TRUE(MigrateCards(tmp.path()));
  EXPECT_TRUE(MigrateCards(tmp.Join("missing")));
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("namespaces")));
}

TEST(MigrateCards, NamespacesThatIsNoDirectoryFails) {
  testutil::TempDir tmp;
  std::ofstream(tmp.Join("namespaces")) << "x";
  auto s = MigrateCards(tmp.path());
  ASSERT_FALSE(s);
  // Only the "open <path>: " prefix is checked (rfind at 0), which leaves the system's wording
  // free.
  EXPECT_EQ(s.error().message().rfind("open " + tmp.Join("namespaces") + ": ", 0), 0u) << s.error().message();
}

TEST(MigrateCards, StopsAtTheFirstFailingCardInNameOrder) {
  testutil::TempDir tmp;
  const std::string data = tmp.path();
  // Created out of order: the walk goes by file name.
  for (const char* ns : {"c3", "a1", "b2"}) MakeNamespaceFile(data, ns, NamespaceSchema::kWithoutRefreshInterval);
  InsertCard(data, "a1", "users", "Users", R"({"value":1})");
  InsertCard(data, "b2", "team", "Team", R"({"value":2})", "2020-01-01 00:00:00");
  // Array data is the one card that cannot be migrated, since only an object is accepted; its id
  // goes into the expected message.
  int64_t bad = InsertCard(data, "b2", "orders", "Orders", "[1, 2]", "2020-01-03 00:00:00");
  InsertCard(data, "c3", "users", "Users", R"({"value":3})");
  // Neither other files nor directories are namespaces.
  std::ofstream(tmp.Join("namespaces/notes.txt")) << "not a database";
  std::filesystem::create_directory(tmp.Join("namespaces/archive.db"));
  auto cBefore = ReadCardRows(data, "c3");

  auto s = MigrateCards(data);
  ASSERT_FALSE(s);
  // The error wraps the cause with the card id and namespace, while Is() still matches the inner
  // message.
  EXPECT_EQ(s.error().message(),
            "migrate card " + std::to_string(bad) + " in b2: json: cannot unmarshal array into an object");
  EXPECT_TRUE(s.error().Is("json: cannot unmarshal array into an object"));
  // a1, which precedes b2 in name order, was converted before the failure, and c3, which follows
  // it, is left byte for byte as it was.
  EXPECT_EQ(TypesAndData(data, "a1"), (std::vector<std::pair<std::string, std::string>>{
                                          {"metric", R"({"label":"Active Users","value":1})"}}));
  // The newest card comes first, so the failure hits before the team card.
  EXPECT_EQ(TypesAndData(data, "b2")[0].first, "team");
  EXPECT_EQ(ReadCardRows(data, "c3"), cBefore);
}

TEST(MigrateCards, AFileThatIsNoDatabaseNamesItsNamespace) {
  testutil::TempDir tmp;
  std::filesystem::create_directories(tmp.Join("namespaces"));
  std::ofstream(tmp.Join("namespaces/broken.db")) << std::string(4096, 'x');
  auto s = MigrateCards(tmp.path());
  ASSERT_FALSE(s);
  // A file under "namespaces" that does not open as a database fails with its namespace name,
  // without ".db".
  EXPECT_EQ(s.error().message().rfind("migrate namespace broken: ", 0), 0u) << s.error().message();
}

TEST(MigrateCards, RunningTwiceGivesTheSameCards) {
  testutil::TempDir tmp;
  const std::string data = tmp.path();
  MakeNamespaceFile(data, "old", NamespaceSchema::kWithoutRefreshInterval);
  MakeNamespaceFile(data, "new", NamespaceSchema::kCurrent);
  InsertCard(data, "old", "logs", "Logs", R"({"count": 12, "error_count": 3})");
  InsertCard(data, "old", "quote", "Quote", R"({"text": "a & b", "author": "c"})");
  InsertCard(data, "old", "metric", "Kept", R"({ "label": "x",  "value": 1 })");
  InsertCard(data, "new", "queue", "Queue", R"({"current": 1, "max": 3})");
  InsertCard(data, "new", "network", "Net", R"({"inbound": [1]})");

  ASSERT_TRUE(MigrateCards(data));
  auto oldOnce = TypesAndData(data, "old");
  auto newOnce = TypesAndData(data, "new");
  // A card that is already of type "metric" keeps its data text byte for byte, spaces included.
  EXPECT_EQ(oldOnce[2], (std::pair<std::string, std::string>{"metric", R"({ "label": "x",  "value": 1 })"}));
  // The older file gained refresh_interval, reading 0.
  for (const CardRow& r : ReadCardRows(data, "old")) EXPECT_EQ(r.refresh, 0);

  // A second run over converted files and a current schema changes no type or data.
  ASSERT_TRUE(MigrateCards(data));
  EXPECT_EQ(TypesAndData(data, "old"), oldOnce);
  EXPECT_EQ(TypesAndData(data, "new"), newOnce);
}

}  // namespace
}  // namespace quorvin::db
