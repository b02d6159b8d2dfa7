// The data texts of the statistic cards, byte for byte.
#include <gtest/gtest.h>

#include "db/admin_card_data.h"

namespace quorvin::db {
namespace {

// Durations are given in nanoseconds, so one second is 10^9.
constexpr int64_t kSecond = 1'000'000'000;

TEST(AdminCardData, ByteTexts) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  // Units step by 1024. Values below 1024 print as whole bytes; larger ones are divided and given
  // one decimal, so 1536 is 1.5 KB. 1048575 is one short of 1048576 and stays in KB as 1024.0.
  // INT64_MAX, just under 2^63, prints as 8.0 EB.
  for (const Case& c : std::initializer_list<Case>{{0, "0 B"},
                                                   {1023, "1023 B"},
                                                   {1024, "1.0 KB"},
                                                   {1536, "1.5 KB"},
                                                   {1048575, "1024.0 KB"},
                                                   {1048576, "1.0 MB"},
                                                   {5LL * 1024 * 1024 * 1024, "5.0 GB"},
                                                   {INT64_MAX, "8.0 EB"}}) {
    EXPECT_EQ(formatBytes(c.bytes), c.want) << c.bytes;
  }
}

TEST(AdminCardData, DurationTexts) {
  struct Case {
    int64_t nanos;
    const char* want;
  };
  // Below one hour, judged before rounding, the value is rounded to whole seconds and written with
  // h, m and s parts as needed: 0.4 s gives 0s, 59.5 s gives 1m0s and 3599.6 s gives 1h0m0s. From
  // one hour on, only hours and minutes appear, with seconds dropped rather than rounded, as in
  // 26h 5m for 26 h 5 min 59 s.
  for (const Case& c : std::initializer_list<Case>{{0, "0s"},
                                                   {4 * kSecond / 10, "0s"},
                                                   {kSecond / 2, "1s"},
                                                   {45 * kSecond, "45s"},
                                                   {59 * kSecond + kSecond / 2, "1m0s"},
                                                   {725 * kSecond, "12m5s"},
                                                   {3599 * kSecond + 6 * kSecond / 10, "1h0m0s"},
                                                   {3600 * kSecond, "1h 0m"},
                                                   {(26 * 3600 + 5 * 60 + 59) * kSecond, "26h 5m"}}) {
    EXPECT_EQ(formatDuration(c.nanos), c.want) << c.nanos;
  }
}

TEST(AdminCardData, MetricTextsWithFiguresAndMiddleDot) {
  model::AdminStats s;
  s.TotalAccounts = 12;
  s.Active7d = 5;
  s.Active30d = 9;
  s.TotalDashboards = 18;
  s.AvgDashboardsPerUser = 1.5;
  s.TotalCards = 40;
  s.OrphanedCards = 3;
  // 2/3 must print as 0.67, and 1.5 above prints as 1.50, so averages use two decimals.
  s.AvgCardsPerDashboard = 2.0 / 3.0;
  s.NewThisWeek = 4;
  s.NewToday = 1;
  s.NewThisMonth = 7;
  s.PublicShares = 2;
  s.CacheFiles = 6;
  s.CacheSizeBytes = 1536;
  s.Uptime = 3600 * kSecond;
  s.HealthOK = false;
  struct Case {
    const char* title;
    const char* want;
  };
  // Each title picks its own figures and sub text. Cache Files passes 1536 through formatBytes,
  // and Server Uptime passes one hour through formatDuration. A false HealthOK gives "Health check
  // failed". Sub lines that join two figures use the middle dot, written as its UTF-8 bytes.
  for (const Case& c : std::initializer_list<Case>{
           {"Total Accounts", "{\"value\":\"12\",\"label\":\"Total Accounts\",\"sub\":\"5 active in 7d \xC2\xB7 9 in 30d\"}"},
           {"Total Dashboards", R"({"value":"18","label":"Total Dashboards","sub":"1.50 avg per user"})"},
           {"Total Cards",
            "{\"value\":\"40\",\"label\":\"Total Cards\",\"sub\":\"3 orphaned \xC2\xB7 0.67 avg per dashboard\"}"},
           {"Active Users (7d)", R"j({"value":"5","label":"Active Users (7d)","sub":"9 in 30d"})j"},
           {"New This Week", "{\"value\":\"4\",\"label\":\"New This Week\",\"sub\":\"1 today \xC2\xB7 7 this month\"}"},
           {"Public Shares", R"({"value":"2","label":"Public Shares","sub":"Active shared dashboard links"})"},
           {"Cache Files", R"({"value":"6","label":"Cache Files","sub":"1.5 KB total size"})"},
           {"Server Uptime", R"({"value":"1h 0m","label":"Server Uptime","sub":"Health check failed"})"},
           {"Orphaned Cards", R"({"value":"3","label":"Orphaned Cards","sub":"Not attached to any dashboard"})"},
           {"Avg Cards per Dashboard",
            R"({"value":"0.67","label":"Avg Cards per Dashboard","sub":"Across all dashboards"})"},
       }) {
    EXPECT_EQ(adminCardData(c.title, s).value_or("<none>"), c.want) << c.title;
  }
  s.HealthOK = true;
  EXPECT_EQ(adminCardData("Server Uptime", s).value_or(""),
            R"({"value":"1h 0m","label":"Server Uptime","sub":"All systems healthy"})");
  // Titles must match exactly, including case, so unknown or lower-case titles give no data.
  EXPECT_FALSE(adminCardData("My Own Card", s));
  EXPECT_FALSE(adminCardData("total accounts", s));
}

TEST(AdminCardData, ChartText) {
  // With no day list the items array is empty. Otherwise days keep their order, and gaps between
  // listed days are not filled in.
  EXPECT_EQ(buildChartData(std::nullopt), R"({"items":[],"label":"Last 14 days"})");
  model::List<model::DailyCount> days = std::vector<model::DailyCount>{{"2025-03-01", 2}, {"2025-03-04", 1}};
  EXPECT_EQ(buildChartData(days),
            R"({"items":[{"value":2,"date":"2025-03-01"},{"value":1,"date":"2025-03-04"}],"label":"Last 14 days"})");
}

TEST(AdminCardData, BarListShowsTheEightLargestWithTheTotalOfAll) {
  // The total comes from the argument, not from the items. It is 5 with no items, and 55 for ten
  // types valued 10 down to 1, even though only the first eight are listed.
  EXPECT_EQ(buildBarListData(std::nullopt, 5), R"({"items":[],"total":5})");
  std::vector<model::TypeCount> types;
  for (int i = 0; i < 10; ++i) types.push_back({"type" + std::to_string(i), 10 - i});
  EXPECT_EQ(buildBarListData(types, 55),
            R"({"items":[{"name":"type0","value":10},{"name":"type1","value":9},{"name":"type2","value":8},)"
            R"({"name":"type3","value":7},{"name":"type4","value":6},{"name":"type5","value":5},)"
            R"({"name":"type6","value":4},{"name":"type7","value":3}],"total":55})");
  // A type text that is not a catalogue name cannot break the JSON text.
  std::vector<model::TypeCount> odd{{"a\"b", 1}};
  // The quote inside the type name comes out escaped as \".
  EXPECT_EQ(buildBarListData(odd, 1), R"({"items":[{"name":"a\"b","value":1}],"total":1})");
}

TEST(AdminCardData, TableHasTwelveCardsWithValidInitialData) {
  auto table = adminCardTable();
  ASSERT_EQ(table.size(), 12u);
  EXPECT_EQ(table[0].Title, "Total Accounts");
  EXPECT_EQ(table[5].Type, "admin-chart");
  EXPECT_EQ(table[6].Type, "admin-bar-list");
  EXPECT_EQ(table[6].InitialData, R"({"items":[],"total":0})");
  EXPECT_EQ(table[11].Title, "Avg Cards per Dashboard");
  // Every card of the table is rewritten by the sync.
  model::AdminStats s;
  // Even with a default-constructed AdminStats, each of the twelve titles yields data, so no card
  // in the table is left without a builder.
  for (const AdminCardSpec& c : table) EXPECT_TRUE(adminCardData(c.Title, s)) << c.Title;
}

}  // namespace
}  // namespace quorvin::db
