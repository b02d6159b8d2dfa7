/*
 * Checks AdminDB, the handle over admin.db in a data directory: how it creates and upgrades the
 * schema, stores and reads accounts and public tokens, formats times, caches namespace lookups and
 * keeps counters exact under concurrent writers. The fixture opens a fresh handle per test, and
 * Create fills the fields a test does not care about. To see past the handle, tests open a second
 * plain SQLite connection with Raw, change or read rows directly, and check single numbers with
 * Scalar. Tests in AdminDBOpen build the file themselves before AdminDB::Open sees it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "db/admin_db.h"
#include "platform/sqlite/sqlite.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

// A second, plain connection to admin.db for looking behind the handle.
sqlite::Connection Raw(const std::string& dataDir) {
  // Opened without the create flag, so this only works once AdminDB::Open has made the file, which
  // the fixture's SetUp does before any test body runs.
  auto c = sqlite::Connection::Open(dataDir + "/admin.db", SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(c);
  (void)c->SetBusyTimeout(5000);
  return std::move(*c);
}

// Returns the first column of the first row as an integer; a failed prepare or a query without
// rows is recorded as a test failure rather than stopping the test.
int64_t Scalar(sqlite::Connection& c, const std::string& sql) {
  auto st = c.Prepare(sql);
  EXPECT_TRUE(st) << sql;
  // value_or(false) makes a step error and an empty result fail the same expectation.
  EXPECT_TRUE(st->Step().value_or(false)) << sql;
  return st->ColumnInt(0);
}

class AdminDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data subdirectory does not exist yet; Open creates it along with admin.db.
    auto db = AdminDB::Open(dir_.Join("data"));
    ASSERT_TRUE(db) << db.error().message();
    // The handle comes back by value from Open, so it is placed into the optional only after the
    // result has been checked; tests may later Close it in place.
    db_.emplace(std::move(*db));
  }
  // Each namespace gets the key "key-" + ns and the name "Name " + ns, so keys never collide
  // between calls and tests can look rows up by those values.
  void Create(const std::string& email, const std::string& ns, const std::string& role = "free",
              bool terms = true) {
    auto s = db_->CreateAccount(email, ns, "key-" + ns, "Name " + ns, "personal", "", terms, role);
    ASSERT_TRUE(s) << s.error().message();
  }
  std::string data() const { return dir_.Join("data"); }
  testutil::TempDir dir_;
  std::optional<AdminDB> db_;
};

TEST_F(AdminDBTest, FreshDirectoryGetsTablesAndNoSchemaVersionYet) {
  auto raw = Raw(data());
  auto tables = [&](const char* name) {
    return Scalar(raw, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='") +
                           name + "'");
  };
  EXPECT_EQ(tables("accounts"), 1);
  EXPECT_EQ(tables("public_tokens"), 1);
  // The schema_version table appears only on the first SetCardSchemaVersion; until then the
  // version reads as 0.
  EXPECT_EQ(tables("schema_version"), 0);
  EXPECT_EQ(db_->GetCardSchemaVersion(), 0);
  ASSERT_TRUE(db_->SetCardSchemaVersion(1));
  ASSERT_TRUE(db_->SetCardSchemaVersion(3));
  EXPECT_EQ(db_->GetCardSchemaVersion(), 3);
  // Setting 1 and then 3 leaves a single row, so each set overwrites the stored version rather
  // than appending.
  EXPECT_EQ(Scalar(raw, "SELECT COUNT(*) FROM schema_version"), 1);
  // Read through the plain connection, the journal mode shows WAL is a property of the file and
  // not only of the handle's connection.
  auto mode = raw.Prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->Step().value());
  EXPECT_EQ(mode->ColumnText(0), "wal");
}

// NamespaceExists answers from what it has found, never from what it has
// not: a namespace created behind the handle is found at once, and any
// write through the handle makes it look again.
TEST_F(AdminDBTest, NamespaceExistsKeepsOnlyWhatItFoundUntilTheNextWrite) {
  auto missing = db_->NamespaceExists("nsLATERxxxxx");
  ASSERT_FALSE(missing);
  // The miss is not remembered: the row inserted behind the handle below is found by the very next
  // call.
  EXPECT_EQ(missing.error().message(), "account not found");
  auto raw = Raw(dir_.Join("data"));
  ASSERT_TRUE(raw.Exec("INSERT INTO accounts (email, namespace, api_key, name) "
                       "VALUES ('l@example.com', 'nsLATERxxxxx', 'k', 'L')"));
  EXPECT_TRUE(db_->NamespaceExists("nsLATERxxxxx"));

  Create("a@example.com", "nsAAAAAAAAAA");
  ASSERT_TRUE(db_->NamespaceExists("nsAAAAAAAAAA"));
  // The handle still has nsAAAAAAAAAA as found, so deleting it behind the handle alone would not
  // change the answer.
  ASSERT_TRUE(raw.Exec("DELETE FROM accounts WHERE namespace = 'nsAAAAAAAAAA'"));
  // A write for a different namespace is enough to drop what was found, so the next lookup of
  // nsAAAAAAAAAA reads the table again and misses.
  ASSERT_TRUE(db_->UpdateLastView("nsLATERxxxxx"));
  EXPECT_FALSE(db_->NamespaceExists("nsAAAAAAAAAA"));
  EXPECT_TRUE(db_->NamespaceExists("nsLATERxxxxx"));

  // After Close even a namespace that was found before is reported missing.
  db_->Close();
  EXPECT_FALSE(db_->NamespaceExists("nsLATERxxxxx"));
}

TEST_F(AdminDBTest, AccountRoundTrip) {
  ASSERT_TRUE(db_->CreateAccount("a@x.io", "nsA", "keyA", "Ann", "professional", "Acme", true, "admin"));
  auto a = db_->GetAccountByNamespace("nsA");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Email, "a@x.io");
  EXPECT_EQ(a->APIKey, "keyA");
  EXPECT_EQ(a->Name, "Ann");
  EXPECT_EQ(a->UseType, "professional");
  EXPECT_EQ(a->Company, "Acme");
  EXPECT_TRUE(a->TermsAccepted);
  ASSERT_TRUE(a->TermsAcceptedAt);
  // TermsAcceptedAt is stamped with the current local offset and must lie within 60 seconds
  // (60'000'000'000 ns) of now.
  EXPECT_EQ(a->TermsAcceptedAt->offset, clock::Now().offset);
  EXPECT_LE(std::abs(clock::Sub(*a->TermsAcceptedAt, clock::Now())), 60'000'000'000LL);
  EXPECT_EQ(a->Role, "admin");
  // CreateAccount starts the dashboard count at 1; a row inserted directly gets the column default
  // instead, as nsC below shows with 0.
  EXPECT_EQ(a->DashboardCount, 1);
  EXPECT_EQ(a->CreatedAt.offset, 0);  // database default: UTC
  // CURRENT_TIMESTAMP stores whole seconds, so the fraction reads as 0.
  EXPECT_EQ(a->CreatedAt.nanos, 0);
  EXPECT_FALSE(a->LastView);
  auto byKey = db_->GetAccountByAPIKey("keyA");
  ASSERT_TRUE(byKey);
  EXPECT_EQ(byKey->ID, a->ID);
  // Lookups are exact, letter case included.
  EXPECT_EQ(db_->GetAccountByNamespace("nsa").error().message(), "account not found");
  EXPECT_EQ(db_->GetAccountByAPIKey("KEYA").error().message(), "account not found");
}

TEST_F(AdminDBTest, MissingValuesReadAsEmptyOrAbsent) {
  // An empty role comes back as "free", and with terms not accepted no acceptance time is stored.
  Create("b@x.io", "nsB", "", /*terms=*/false);
  auto raw = Raw(data());
  // NULL and empty columns read as "" or false, and the empty role again reads as "free".
  ASSERT_TRUE(raw.Exec("INSERT INTO accounts (email, namespace, name, use_type, role, terms_accepted) "
                       "VALUES ('c@x.io', 'nsC', 'C', NULL, '', NULL)"));
  auto b = db_->GetAccountByNamespace("nsB");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Role, "free");
  EXPECT_FALSE(b->TermsAccepted);
  EXPECT_FALSE(b->TermsAcceptedAt);
  EXPECT_EQ(Scalar(raw, "SELECT terms_accepted_at IS NULL FROM accounts WHERE namespace='nsB'"), 1);
  EXPECT_EQ(Scalar(raw, "SELECT api_key IS NULL FROM accounts WHERE namespace='nsB'"), 0);
  auto c = db_->GetAccountByNamespace("nsC");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Role, "free");
  EXPECT_EQ(c->APIKey, "");
  EXPECT_EQ(c->UseType, "");
  EXPECT_EQ(c->DashboardCount, 0);
  // A row whose name is NULL cannot be read, and the listing skips it.
  ASSERT_TRUE(raw.Exec("INSERT INTO accounts (email, namespace, name) VALUES ('d@x.io', 'nsD', NULL)"));
  auto d = db_->GetAccountByNamespace("nsD");
  ASSERT_FALSE(d);
  // The read error names the column that could not be read.
  EXPECT_NE(d.error().message().find("\"name\""), std::string::npos);
  auto list = db_->ListAccounts();
  ASSERT_TRUE(list && *list);
  // Only nsB and nsC are listed; the unreadable nsD row is left out rather than failing the whole
  // listing.
  EXPECT_EQ((*list)->size(), 2u);
}

TEST_F(AdminDBTest, DuplicateEmailFailsAndKeepsTheFirst) {
  Create("a@x.io", "ns1");
  auto s = db_->CreateAccount("a@x.io", "ns2", "key2", "Other", "personal", "", true, "free");
  ASSERT_FALSE(s);
  // The message is SQLite's constraint text, passed through unchanged.
  EXPECT_EQ(s.error().message(), "UNIQUE constraint failed: accounts.email");
  EXPECT_EQ(db_->GetAccountByNamespace("ns1")->Name, "Name ns1");
  EXPECT_FALSE(db_->GetAccountByNamespace("ns2"));
  // An empty API key is stored as '' and is unique like any other value.
  ASSERT_TRUE(db_->CreateAccount("e@x.io", "_admin_", "", "Admin", "internal", "", true, "admin"));
  auto again = db_->CreateAccount("f@x.io", "nsF", "", "F", "personal", "", true, "free");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "UNIQUE constraint failed: accounts.api_key");
}

TEST_F(AdminDBTest, ListAccountsNewestFirstAndAbsentWhenEmpty) {
  // With no rows the call succeeds but holds no list at all, not an empty one.
  auto empty = db_->ListAccounts();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  Create("a@x.io", "old");
  Create("b@x.io", "new");
  auto raw = Raw(data());
  // Both rows were created in the same second and would tie on created_at; backdating one makes
  // the newest-first order testable.
  ASSERT_TRUE(raw.Exec("UPDATE accounts SET created_at = '2024-01-01 00:00:00' WHERE namespace='old'"));
  auto list = db_->ListAccounts();
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 2u);
  EXPECT_EQ((**list)[0].Namespace, "new");
  EXPECT_EQ((**list)[1].Namespace, "old");
}

TEST_F(AdminDBTest, UpdatesByNamespace) {
  Create("a@x.io", "nsA");
  ASSERT_TRUE(db_->RegenerateAPIKey("nsA", "fresh"));
  EXPECT_EQ(db_->GetAccountByAPIKey("fresh")->Namespace, "nsA");
  // Regenerating replaces the key, so the old one finds nothing.
  EXPECT_FALSE(db_->GetAccountByAPIKey("key-nsA"));
  ASSERT_TRUE(db_->UpdateRole("nsA", "betatester"));
  EXPECT_EQ(db_->GetAccountByNamespace("nsA")->Role, "betatester");
  ASSERT_TRUE(db_->UpdateRole("nsA", ""));
  EXPECT_EQ(db_->GetAccountByNamespace("nsA")->Role, "free");
  // The count starts at 1: the first -1 gives 0 and the second leaves it at 0, so decrements stop
  // at zero; +2 then gives 2.
  ASSERT_TRUE(db_->UpdateDashboardCount("nsA", -1));
  ASSERT_TRUE(db_->UpdateDashboardCount("nsA", -1));
  EXPECT_EQ(db_->GetAccountByNamespace("nsA")->DashboardCount, 0);
  ASSERT_TRUE(db_->UpdateDashboardCount("nsA", 2));
  EXPECT_EQ(db_->GetAccountByNamespace("nsA")->DashboardCount, 2);
  // Unknown namespaces change nothing and succeed.
  EXPECT_TRUE(db_->RegenerateAPIKey("nobody", "k"));
  EXPECT_TRUE(db_->UpdateLastView("nobody"));
  EXPECT_TRUE(db_->UpdateDashboardCount("nobody", 1));
  EXPECT_TRUE(db_->UpdateRole("nobody", "admin"));
}

TEST_F(AdminDBTest, LastViewKeepsTheWritersOffset) {
  Create("a@x.io", "nsA");
  // 10:11:12.5 local time in a zone one hour east of UTC.
  clock::Time at{1741079472, 500000000, 3600, "CET"};
  ASSERT_TRUE(db_->UpdateLastViewAt("nsA", at));
  auto raw = Raw(data());
  auto st = raw.Prepare("SELECT last_view FROM accounts WHERE namespace='nsA'");
  ASSERT_TRUE(st && st->Step().value());
  // The stored text keeps the writer's zone offset and name, and the fraction is written without
  // trailing zeros (.5).
  EXPECT_EQ(st->ColumnText(0), "2025-03-04 10:11:12.5 +0100 CET");
  auto a = db_->GetAccountByNamespace("nsA");
  ASSERT_TRUE(a && a->LastView);
  // Reading back keeps +01:00 instead of converting to UTC.
  EXPECT_EQ(clock::FormatRFC3339(*a->LastView), "2025-03-04T10:11:12.5+01:00");
  // A value with the monotonic tail of the clock reads the same.
  ASSERT_TRUE(raw.Exec("UPDATE accounts SET last_view = "
                       "'2025-03-04 10:11:12.5 +0100 CET m=+12.000000001' WHERE namespace='nsA'"));
  EXPECT_EQ(clock::FormatRFC3339(*db_->GetAccountByNamespace("nsA")->LastView),
            "2025-03-04T10:11:12.5+01:00");
  // A time that fits no layout makes the row unreadable.
  ASSERT_TRUE(raw.Exec("UPDATE accounts SET last_view = 'yesterday' WHERE namespace='nsA'"));
  // A last_view no layout accepts fails the whole account read, not only that field.
  EXPECT_FALSE(db_->GetAccountByNamespace("nsA"));
}

TEST_F(AdminDBTest, PublicTokens) {
  EXPECT_EQ(db_->GetPublicToken("nope").error().message(), "token not found");
  auto none = db_->ListPublicTokens("nsA");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(db_->CreatePublicToken("t1", "nsA", 4));
  ASSERT_TRUE(db_->CreatePublicToken("t2", "nsA", 5));
  ASSERT_TRUE(db_->CreatePublicToken("t3", "nsB", 4));
  auto dup = db_->CreatePublicToken("t1", "nsB", 9);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: public_tokens.token");
  auto raw = Raw(data());
  // A created_at without a zone reads as UTC, hence the Z below.
  ASSERT_TRUE(raw.Exec("UPDATE public_tokens SET created_at = '2024-01-01 00:00:00' WHERE token='t1'"));
  auto t = db_->GetPublicToken("t1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Namespace, "nsA");
  EXPECT_EQ(t->DashboardID, 4);
  EXPECT_EQ(clock::FormatRFC3339(t->CreatedAt), "2024-01-01T00:00:00Z");
  auto list = db_->ListPublicTokens("nsA");
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 2u);
  // Newest first: t1 was backdated, so t2 leads.
  EXPECT_EQ((**list)[0].Token, "t2");
  EXPECT_EQ((**list)[1].Token, "t1");
  ASSERT_TRUE(db_->RevokePublicToken("t1"));
  ASSERT_TRUE(db_->RevokePublicToken("t1"));  // unknown: still succeeds
  EXPECT_EQ(db_->GetPublicToken("t1").error().message(), "token not found");
}

TEST_F(AdminDBTest, ConcurrentCounterChangesAreAllKept) {
  Create("a@x.io", "nsA");
  auto raw = Raw(data());
  // Starting at 1000 keeps decrements away from the floor at 0, so every change counts. Threads 0
  // and 4 subtract, 40 each: 1000 + 240 - 80 = 1160.
  ASSERT_TRUE(raw.Exec("UPDATE accounts SET dashboard_count = 1000 WHERE namespace='nsA'"));
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (!db_->UpdateDashboardCount("nsA", t % 4 == 0 ? -1 : +1)) ++failures;
      // Readers run at the same time as the writers.
      if (!db_->GetAccountByNamespace("nsA")) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 threads add, 2 subtract.
  EXPECT_EQ(db_->GetAccountByNamespace("nsA")->DashboardCount, 1000 + 6 * kEach - 2 * kEach);
}

// Two handles on one file each add 1 fifty times; the final 101 (1 + 100) shows that no increment
// is lost between separate connections.
TEST_F(AdminDBTest, ConcurrentCounterChangesThroughTwoHandles) {
  Create("a@x.io", "nsA");
  auto other = AdminDB::Open(data());
  ASSERT_TRUE(other);
  std::atomic<int> failures{0};
  auto bump = [&](AdminDB& db) {
    for (int i = 0; i < 50; ++i)
      if (!db.UpdateDashboardCount("nsA", 1)) ++failures;
  };
  std::thread a([&] { bump(*db_); });
  std::thread b([&] { bump(*other); });
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db_->GetAccountByNamespace("nsA")->DashboardCount, 101);
}

TEST_F(AdminDBTest, FirstRegistrationBecomesAdminExactlyOnce) {
  // The reserved administration account does not count as a registration.
  ASSERT_TRUE(db_->CreateAccount("admin@internal", "_admin_", "", "Admin", "internal", "", true, "admin"));
  constexpr int kThreads = 8;
  std::vector<std::string> roles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto n = std::to_string(t);
      auto r = db_->CreateAccountAdminIfFirst("u" + n + "@x.io", "ns" + n, "key" + n, "U", "personal",
                                              "", true);
      // Errors are kept as text so the assertion below prints them.
      roles[t] = r ? *r : "error: " + r.error().message();
    });
  }
  for (auto& th : threads) th.join();
  int admins = 0;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(roles[t] == "admin" || roles[t] == "free") << roles[t];
    if (roles[t] == "admin") ++admins;
    EXPECT_EQ(db_->GetAccountByNamespace("ns" + std::to_string(t))->Role, roles[t]);
  }
  // Of eight racing first registrations exactly one gets admin; the rest get free, and the stored
  // role matches what each call returned.
  EXPECT_EQ(admins, 1);
  // A duplicate e-mail fails with the constraint error instead of returning a role.
  auto dup = db_->CreateAccountAdminIfFirst("u0@x.io", "nsX", "keyX", "U", "personal", "", true);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: accounts.email");
}

TEST_F(AdminDBTest, ReserveDashboardSlotStopsAtTheLimit) {
  // Starting at 1 with a limit of 3, only two of the eight concurrent reservations can succeed;
  // the rest return false, not an error, and the count ends at 3.
  Create("a@x.io", "nsA");  // count 1
  std::atomic<int> taken{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      auto r = db_->ReserveDashboardSlot("nsA", 3);
      if (!r) ++failures;
      else if (*r) ++taken;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(taken.load(), 2);
  EXPECT_EQ(db_->GetAccountByNamespace("nsA")->DashboardCount, 3);
  // An unknown namespace reserves nothing and reports false, not an error.
  EXPECT_FALSE(db_->ReserveDashboardSlot("nobody", 3).value());
}

TEST_F(AdminDBTest, AggregateQueriesForStatistics) {
  Create("a@x.io", "nsA");
  Create("b@x.io", "nsB");
  ASSERT_TRUE(db_->UpdateLastViewAt("nsA", clock::Now()));
  // The boundary uses the stored layout because last_view is compared with it as text.
  auto boundary = clock::FormatStored(clock::AddDays(clock::Now(), -7));
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM accounts WHERE last_view > ?", {boundary}).value(), 1);
  auto days = db_->QueryTextCounts(
      "SELECT date(created_at) as d, COUNT(*) as cnt\nFROM accounts\nWHERE created_at >= ?\n"
      "GROUP BY d\nORDER BY d ASC",
      {std::string("2000-01-01")});
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 1u);
  EXPECT_EQ((*days)[0].first, clock::FormatDateForTest(clock::ToUTC(clock::Now())));
  EXPECT_EQ((*days)[0].second, 2);
  // A query on a missing table comes back as an error.
  EXPECT_FALSE(db_->QueryInt("SELECT COUNT(*) FROM nope"));
}

TEST_F(AdminDBTest, PingAndClose) {
  EXPECT_TRUE(db_->Ping());
  db_->Close();
  EXPECT_FALSE(db_->Ping());
  EXPECT_FALSE(db_->GetAccountByNamespace("x"));
  // After Close the schema version reads as 0 instead of failing.
  EXPECT_EQ(db_->GetCardSchemaVersion(), 0);
}

// A file whose accounts table lacks a role column gains one on open, and existing rows read as
// "free".
TEST(AdminDBOpen, UpgradesAccountsWithoutRole) {
  testutil::TempDir dir;
  {
    auto c = sqlite::Connection::Open(dir.Join("admin.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Exec(
        "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT UNIQUE NOT NULL, "
        "namespace TEXT UNIQUE NOT NULL, api_key TEXT UNIQUE, name TEXT, use_type TEXT DEFAULT "
        "'personal', company TEXT, terms_accepted INTEGER DEFAULT 0, terms_accepted_at DATETIME, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, last_view DATETIME, dashboard_count INTEGER "
        "DEFAULT 0);"
        "INSERT INTO accounts (email, namespace, api_key, name) VALUES ('o@x.io', 'old', 'k', 'Old');"));
  }
  auto db = AdminDB::Open(dir.path());
  ASSERT_TRUE(db) << db.error().message();
  auto a = db->GetAccountByNamespace("old");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Role, "free");
  ASSERT_TRUE(db->UpdateRole("old", "admin"));
  EXPECT_EQ(db->GetAccountByNamespace("old")->Role, "admin");
  // Reopening finds the column and leaves it as it is.
  db->Close();
  auto again = AdminDB::Open(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetAccountByNamespace("old")->Role, "admin");
}

// An accounts table without api_key is not upgraded: Open fails and names the missing column.
TEST(AdminDBOpen, AccountsWithoutApiKeyFailToOpen) {
  testutil::TempDir dir;
  {
    auto c = sqlite::Connection::Open(dir.Join("admin.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Exec("CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT, namespace TEXT)"));
  }
  auto db = AdminDB::Open(dir.path());
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().message().find("api_key"), std::string::npos) << db.error().message();
}

TEST(AdminDBOpen, CreatesTheDataDirectoryWithParents) {
  testutil::TempDir dir;
  auto db = AdminDB::Open(dir.Join("a/b/c"));
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir.Join("a/b/c/admin.db")));
  auto perms = std::filesystem::status(dir.Join("a/b")).permissions();
  // Created parent directories must not be writable by others.
  EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none);
  // A data directory that cannot be created fails.
  auto blocked = AdminDB::Open(dir.Join("a/b/c/admin.db/sub"));
  EXPECT_FALSE(blocked);
}

}  // namespace
}  // namespace quorvin::db
