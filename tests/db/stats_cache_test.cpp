// The platform statistics: figures over accounts and namespaces, the
// boundaries of the time-based figures, and the one-minute reuse.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "db/stats_cache.h"
#include "db/namespace_db.h"
#include "platform/metrics/counters.h"
#include "testutil/scoped_tz.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

using namespace std::chrono_literals;

class StatsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = AdminDB::Open(data());
    ASSERT_TRUE(db) << db.error().message();
    admin_ = std::make_shared<AdminDB>(std::move(*db));
  }
  std::string data() const { return dir_.Join("data"); }
  std::string cacheDir() const { return dir_.Join("cache"); }

  // A cache whose monotonic clock the test moves.
  std::unique_ptr<StatsCache> NewCache() {
    return std::make_unique<StatsCache>(60s, admin_, data(), cacheDir(), std::chrono::system_clock::now() - 90s,
                                        [this] { return now_; });
  }
  std::shared_ptr<const model::AdminStats> Get(StatsCache& c) {
    auto s = c.GetStats();
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : nullptr;
  }
  void Account(const std::string& ns) {
    ASSERT_TRUE(admin_->CreateAccount(ns + "@example.com", ns, "key-" + ns, "N", "personal", "", true, "free"));
  }
  // Runs SQL on admin.db behind the handle (to set stored times).
  void AdminSQL(const std::string& sql, const std::vector<sqlite::Value>& params = {}) {
    auto c = sqlite::Connection::Open(data() + "/admin.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c);
    (void)c->SetBusyTimeout(5000);
    auto s = c->Run(sql, params);
    ASSERT_TRUE(s) << s.error().message();
  }
  // Closes every namespace handle (folding each WAL into its file) and
  // dates the files of namespaces a minute back, as between visits.
  void QuietFiles(std::initializer_list<const char*> namespaces) {
    NamespaceDB::SetIdleConnectionLimit(0);
    NamespaceDB::SetIdleConnectionLimit(32);
    auto old = std::filesystem::file_time_type::clock::now() - 60s;
    for (const char* ns : namespaces) {
      std::filesystem::last_write_time(data() + "/namespaces/" + ns + ".db", old);
    }
  }
  NamespaceDB Namespace(const std::string& ns) {
    auto db = NewNamespaceDB(data(), ns);
    EXPECT_TRUE(db) << db.error().message();
    return std::move(*db);
  }

  testutil::TempDir dir_;
  std::shared_ptr<AdminDB> admin_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST_F(StatsCacheTest, EmptyInstallation) {
  auto s = Get(*NewCache());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->TotalAccounts, 0);
  EXPECT_EQ(s->TotalDashboards, 0);
  EXPECT_EQ(s->TotalCards, 0);
  EXPECT_EQ(s->OrphanedCards, 0);
  EXPECT_EQ(s->PublicShares, 0);
  EXPECT_EQ(s->AvgDashboardsPerUser, 0);
  EXPECT_EQ(s->AvgCardsPerDashboard, 0);
  EXPECT_FALSE(s->CardTypeDistribution.has_value());
  EXPECT_FALSE(s->RecentRegistrations.has_value());
  EXPECT_EQ(s->CacheFiles, 0);
  EXPECT_TRUE(s->HealthOK);
  EXPECT_GE(s->Uptime, int64_t{90'000'000'000});
}

TEST_F(StatsCacheTest, CountsOverAllNamespaces) {
  Account("nsA");
  Account("nsB");
  ASSERT_TRUE(admin_->CreatePublicToken("tok1", "nsA", 1));
  {
    // One card placed on two dashboards, two cards placed nowhere.
    auto a = Namespace("nsA");
    int64_t d1 = *a.CreateDashboard("one", "midnight", 0);
    int64_t d2 = *a.CreateDashboard("two", "midnight", 0);
    int64_t c = *a.CreateCard("metric", "m", "{}", 0);
    ASSERT_TRUE(a.AttachCard(d1, c, 0, "1x1"));
    ASSERT_TRUE(a.AttachCard(d2, c, 0, "1x1"));
    auto b = Namespace("nsB");
    for (int i = 0; i < 5; ++i) (void)*b.CreateCard("status", "s", "{}", 0);
    for (int i = 0; i < 4; ++i) (void)*b.CreateCard("metric", "m", "{}", 0);
    (void)*b.CreateCard("quote", "q", "{}", 0);
    (void)*b.CreateCard("quote", "q", "{}", 0);
  }
  // What the walk passes over: other names, directories, broken files.
  std::filesystem::create_directories(data() + "/namespaces/dir.db");
  std::ofstream(data() + "/namespaces/notes.txt") << "x";
  std::ofstream(data() + "/namespaces/broken.db") << "this is not a database file, not at all";
  // The render cache: two files in nested directories.
  std::filesystem::create_directories(cacheDir() + "/nsA/sub");
  std::ofstream(cacheDir() + "/nsA/1.html") << std::string(100, 'x');
  std::ofstream(cacheDir() + "/nsA/sub/2.html") << std::string(28, 'y');

  auto s = Get(*NewCache());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->TotalAccounts, 2);
  EXPECT_EQ(s->TotalDashboards, 2);
  EXPECT_EQ(s->TotalCards, 12);
  EXPECT_EQ(s->TotalAttachedCards, 2);
  EXPECT_EQ(s->OrphanedCards, 10);
  EXPECT_EQ(s->PublicShares, 1);
  EXPECT_DOUBLE_EQ(s->AvgDashboardsPerUser, 1.0);
  EXPECT_DOUBLE_EQ(s->AvgCardsPerDashboard, 1.0);
  ASSERT_TRUE(s->CardTypeDistribution);
  ASSERT_EQ(s->CardTypeDistribution->size(), 3u);
  EXPECT_EQ((*s->CardTypeDistribution)[0].Count, 5);
  EXPECT_EQ((*s->CardTypeDistribution)[1].Count, 5);
  EXPECT_EQ((*s->CardTypeDistribution)[2].Type, "quote");
  EXPECT_EQ((*s->CardTypeDistribution)[2].Count, 2);
  EXPECT_EQ(s->CacheFiles, 2);
  EXPECT_EQ(s->CacheSizeBytes, 128);
}

TEST_F(StatsCacheTest, PlacementsBeyondCardsGiveNoNegativeOrphans) {
  Account("nsA");
  auto a = Namespace("nsA");
  int64_t c = *a.CreateCard("metric", "m", "{}", 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.AttachCard(*a.CreateDashboard("d", "midnight", 0), c, 0, "1x1"));
  auto s = Get(*NewCache());
  EXPECT_EQ(s->TotalCards, 1);
  EXPECT_EQ(s->TotalAttachedCards, 3);
  EXPECT_EQ(s->OrphanedCards, 0);
}

TEST_F(StatsCacheTest, RecordIsReusedForAMinute) {
  auto cache = NewCache();
  auto first = Get(*cache);
  Account("nsA");
  now_ += 10s;
  auto second = Get(*cache);
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(second->TotalAccounts, 0);
  now_ += 51s;
  auto third = Get(*cache);
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(third->TotalAccounts, 1);
}

TEST_F(StatsCacheTest, UnlistableNamespacesFailAndKeepTheStoredRecord) {
  auto cache = NewCache();
  auto first = Get(*cache);
  std::filesystem::remove_all(data() + "/namespaces");
  std::ofstream(data() + "/namespaces") << "a file, not a directory";
  now_ += 61s;
  EXPECT_FALSE(cache->GetStats());
  std::filesystem::remove(data() + "/namespaces");
  auto again = Get(*cache);
  EXPECT_NE(again.get(), first.get());  // the stored record was too old to serve
}

TEST_F(StatsCacheTest, UnchangedNamespaceFilesAreNotReadAgainEvenAfterARestart) {
  for (const char* ns : {"nsA", "nsB", "nsC"}) {
    Account(ns);
    ASSERT_TRUE(Namespace(ns).CreateCard("metric", "m", "{}", 0));
  }
  QuietFiles({"nsA", "nsB", "nsC"});
  auto delta = [start = metrics::Get(metrics::Counter::kStatsNamespaceRead)]() mutable {
    int64_t now = metrics::Get(metrics::Counter::kStatsNamespaceRead);
    return now - std::exchange(start, now);
  };
  auto cache = NewCache();
  EXPECT_EQ(Get(*cache)->TotalCards, 3);
  EXPECT_EQ(delta(), 3);

  // nsA changes through SQLite: only it is read again.
  ASSERT_TRUE(Namespace("nsA").CreateCard("metric", "m2", "{}", 0));
  now_ += 61s;
  EXPECT_EQ(Get(*cache)->TotalCards, 4);
  EXPECT_EQ(delta(), 1);

  // A new start reads none of the unchanged files, nor nsA once it is quiet.
  QuietFiles({"nsA"});
  auto restarted = NewCache();
  EXPECT_EQ(Get(*restarted)->TotalCards, 4);
  EXPECT_EQ(delta(), 1);
  now_ += 61s;
  EXPECT_EQ(Get(*restarted)->TotalCards, 4);
  EXPECT_EQ(delta(), 0);
  EXPECT_EQ(Get(*NewCache())->TotalCards, 4);
  EXPECT_EQ(delta(), 0);
}

TEST_F(StatsCacheTest, ContentPutBackWithAnOldTimeIsReadAgain) {
  for (const char* ns : {"nsA", "nsB"}) {
    Account(ns);
    ASSERT_TRUE(Namespace(ns).CreateCard("metric", "m", "{}", 0));
  }
  QuietFiles({"nsA", "nsB"});
  auto cache = NewCache();
  EXPECT_EQ(Get(*cache)->TotalCards, 2);
  // Other bytes of the same size and modification time, as a copy put back
  // from elsewhere: the change time gives it away, now and after a start.
  std::string b = data() + "/namespaces/nsB.db";
  auto size = std::filesystem::file_size(b);
  auto mtime = std::filesystem::last_write_time(b);
  std::ofstream(b, std::ios::trunc) << std::string(size, 'x');
  std::filesystem::last_write_time(b, mtime);
  now_ += 61s;
  EXPECT_EQ(Get(*cache)->TotalCards, 1);
  EXPECT_EQ(Get(*NewCache())->TotalCards, 1);
}

TEST_F(StatsCacheTest, RowsStillOnlyInTheWALAreCounted) {
  Account("nsA");
  ASSERT_TRUE(Namespace("nsA").CreateCard("metric", "m", "{}", 0));
  NamespaceDB::SetIdleConnectionLimit(0);  // folds the WAL into the file
  NamespaceDB::SetIdleConnectionLimit(32);
  // A handle stays open on a namespace whose newest card is only in its
  // WAL; all files were last written a while ago.
  auto a = Namespace("nsA");
  ASSERT_TRUE(a.CreateCard("quote", "q", "{}", 0));
  auto old = std::filesystem::file_time_type::clock::now() - 60s;
  for (const char* f : {"nsA.db", "nsA.db-wal"}) std::filesystem::last_write_time(data() + "/namespaces/" + f, old);
  auto cache = NewCache();
  auto s = Get(*cache);
  EXPECT_EQ(s->TotalCards, 2);
  ASSERT_TRUE(s->CardTypeDistribution);
  EXPECT_EQ(s->CardTypeDistribution->size(), 2u);
  // Once the WAL is folded in and the file quiet again, the same figures.
  a.Close();
  NamespaceDB::SetIdleConnectionLimit(0);
  NamespaceDB::SetIdleConnectionLimit(32);
  std::filesystem::last_write_time(data() + "/namespaces/nsA.db", old);
  now_ += 61s;
  EXPECT_EQ(Get(*cache)->TotalCards, 2);
}

TEST_F(StatsCacheTest, ActivityByLastView) {
  for (const char* ns : {"fresh", "week", "month", "never"}) Account(ns);
  clock::Time now = clock::Now();
  ASSERT_TRUE(admin_->UpdateLastViewAt("fresh", clock::AddDays(now, -1)));
  ASSERT_TRUE(admin_->UpdateLastViewAt("week", clock::AddDays(now, -8)));
  ASSERT_TRUE(admin_->UpdateLastViewAt("month", clock::AddDays(now, -31)));
  auto s = Get(*NewCache());
  EXPECT_EQ(s->Active7d, 1);
  EXPECT_EQ(s->Active30d, 2);
}

TEST(StatsBoundaries, WeekStartsOnSunday) {
  testutil::ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // Sunday 2025-03-09 15:30 local.
  auto sunday = statsBoundaries(clock::LocalDate(2025, 3, 9, 15, 30));
  EXPECT_EQ(sunday.Today, "2025-03-08 23:00:00");
  EXPECT_EQ(sunday.Week, sunday.Today);
  EXPECT_EQ(sunday.Month, "2025-02-28 23:00:00");
  EXPECT_EQ(sunday.Registrations, "2025-02-24 14:30:00");
  EXPECT_EQ(sunday.Active7d, "2025-03-02 15:30:00 +0100 CET");
  // Saturday 2025-03-15: six days back.
  auto saturday = statsBoundaries(clock::LocalDate(2025, 3, 15, 8, 0));
  EXPECT_EQ(saturday.Week, "2025-03-08 23:00:00");
}

TEST_F(StatsCacheTest, NewAccountsCompareAsInstants) {
  // Far from UTC, so local and UTC clock texts differ by most of a day.
  testutil::ScopedTZ tz("XXX-10");
  for (const char* ns : {"atMidnight", "justBefore", "older"}) Account(ns);
  clock::Time midnight = clock::StartOfDay(clock::Now());
  auto utc = [](const clock::Time& t) { return clock::FormatDatabaseUTC(t); };
  AdminSQL("UPDATE accounts SET created_at = ? WHERE namespace = 'atMidnight'", {utc(midnight)});
  AdminSQL("UPDATE accounts SET created_at = ? WHERE namespace = 'justBefore'",
           {utc(clock::AddNanos(midnight, -1'000'000'000))});
  AdminSQL("UPDATE accounts SET created_at = ? WHERE namespace = 'older'", {utc(clock::AddDays(midnight, -20))});
  auto s = Get(*NewCache());
  EXPECT_EQ(s->NewToday, 1);
  EXPECT_GE(s->NewThisMonth, s->NewToday);
  EXPECT_LE(s->NewThisMonth, 2);
  // Registrations by UTC day: the two recent ones, oldest day first.
  ASSERT_TRUE(s->RecentRegistrations);
  int64_t total = 0;
  for (const auto& d : *s->RecentRegistrations) total += d.Count;
  EXPECT_EQ(total, 2);
  EXPECT_EQ(s->RecentRegistrations->back().Date, utc(midnight).substr(0, 10));
}

}  // namespace
}  // namespace quorvin::db
