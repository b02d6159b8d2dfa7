/*
 * Checks the JSON text that the model records' ToJSON methods produce through json::Encode. It
 * pins member order, which empty members are left out, how time values and fractional seconds are
 * printed, how stored card data is embedded, and how an absent list differs from an empty one.
 */
#include <gtest/gtest.h>

#include "model/public_token.h"
#include "model/account.h"
#include "model/admin_stats.h"
#include "model/card.h"
#include "model/dashboard.h"
#include "model/list_json.h"
#include "platform/json/writer.h"

namespace quorvin::model {
namespace {

// 2025-03-04T09:11:12Z
const clock::Time kCreated = clock::FromUnix(1741079472);
// The same second plus 123400000 nanoseconds prints as .1234, so trailing zeros of the fraction
// are dropped.
const clock::Time kUpdated = clock::FromUnix(1741079472, 123400000);

// value() unwraps the encoding result, so an encoding error surfaces in the test.
std::string Text(const json::Record& r) { return json::Encode(r).value(); }

Card SampleCard() {
  // The data text contains <, > and & to show how they are escaped when embedded.
  return Card{7, "quote", "Motto", R"({"text":"a <b> & c"})", 60, kCreated, kUpdated};
}

// Members appear in a fixed order. public_token is left out while empty and written after
// refresh_interval once set.
TEST(RecordJSON, DashboardOmitsEmptyShareToken) {
  Dashboard d{3, "Sales", "midnight", 0, "", kCreated, kUpdated};
  EXPECT_EQ(Text(d.ToJSON()),
            R"({"id":3,"name":"Sales","bg_color":"midnight","refresh_interval":0,)"
            R"("created_at":"2025-03-04T09:11:12Z","updated_at":"2025-03-04T09:11:12.1234Z"})");
  d.PublicToken = "AbCdEfGhIjKlMnOp";
  EXPECT_EQ(Text(d.ToJSON()),
            R"({"id":3,"name":"Sales","bg_color":"midnight","refresh_interval":0,)"
            R"("public_token":"AbCdEfGhIjKlMnOp","created_at":"2025-03-04T09:11:12Z",)"
            R"("updated_at":"2025-03-04T09:11:12.1234Z"})");
}

TEST(RecordJSON, CardDataIsAStringHoldingTheStoredText) {
  EXPECT_EQ(Text(SampleCard().ToJSON()),
            R"({"id":7,"type":"quote","title":"Motto",)"
            R"("data_json":"{\"text\":\"a \u003cb\u003e \u0026 c\"}","refresh_interval":60,)"
            R"("created_at":"2025-03-04T09:11:12Z","updated_at":"2025-03-04T09:11:12.1234Z"})");
}

TEST(RecordJSON, PlacementNestsItsCardOnlyWhenPresent) {
  // With std::nullopt the card member is left out; once set, the card's own JSON is nested as the
  // last member.
  DashboardCard p{3, 7, 2, "2x1", std::nullopt};
  EXPECT_EQ(Text(p.ToJSON()), R"({"dashboard_id":3,"card_id":7,"position":2,"size":"2x1"})");
  p.Card = SampleCard();
  EXPECT_EQ(Text(p.ToJSON()), R"({"dashboard_id":3,"card_id":7,"position":2,"size":"2x1","card":)" +
                                  Text(SampleCard().ToJSON()) + "}");
}

TEST(RecordJSON, AccountOmitsEmptyMembers) {
  Account a;
  a.ID = 1;
  a.Email = "a@example.com";
  a.Namespace = "abcDEF123456";
  a.Name = "Ann";
  a.UseType = "personal";
  a.CreatedAt = kCreated;
  a.DashboardCount = 1;
  a.Role = "free";
  // Empty api_key and company, and the unset terms_accepted_at and last_view, are left out, but
  // terms_accepted is written even when false.
  EXPECT_EQ(Text(a.ToJSON()),
            R"({"id":1,"email":"a@example.com","namespace":"abcDEF123456","name":"Ann",)"
            R"("use_type":"personal","terms_accepted":false,"created_at":"2025-03-04T09:11:12Z",)"
            R"("dashboard_count":1,"role":"free"})");
  a.APIKey = "k";
  a.Company = "Co";
  a.TermsAccepted = true;
  // A time with a 3600-second offset prints in local form: 09:11:12 UTC plus one hour gives
  // 10:11:12, with .5 from 500000000 nanoseconds and +01:00 as the suffix.
  a.TermsAcceptedAt = clock::Time{1741079472, 500000000, 3600, "CET"};
  a.LastView = kUpdated;
  EXPECT_EQ(Text(a.ToJSON()),
            R"({"id":1,"email":"a@example.com","namespace":"abcDEF123456","api_key":"k",)"
            R"("name":"Ann","use_type":"personal","company":"Co","terms_accepted":true,)"
            R"("terms_accepted_at":"2025-03-04T10:11:12.5+01:00","created_at":"2025-03-04T09:11:12Z",)"
            R"("last_view":"2025-03-04T09:11:12.1234Z","dashboard_count":1,"role":"free"})");
}

TEST(RecordJSON, PublicToken) {
  model::PublicToken t{"tok", "ns", 4, kCreated};
  EXPECT_EQ(Text(t.ToJSON()),
            R"({"token":"tok","namespace":"ns","dashboard_id":4,"created_at":"2025-03-04T09:11:12Z"})");
}

TEST(RecordJSON, AbsentListIsNullAndAnEmptyOneAnArray) {
  // A default List is absent and encodes as null, while one built from an empty vector encodes as
  // [].
  EXPECT_EQ(Text(ListToJSON(List<Dashboard>())), "null");
  EXPECT_EQ(Text(ListToJSON(List<Dashboard>(std::vector<Dashboard>{}))), "[]");
  // ListOf on an empty vector gives an absent list, which would therefore encode as null rather
  // than [].
  EXPECT_FALSE(ListOf(std::vector<Card>{}).has_value());
  auto list = ListOf(std::vector<TypeCount>{{"metric", 5}, {"quote", 2}});
  EXPECT_EQ(Text(ListToJSON(list)), R"([{"type":"metric","count":5},{"type":"quote","count":2}])");
}

// Every member is written in declaration order. Unset counts print as 0, the unset type
// distribution as null, and a whole average such as 0 without a fraction.
TEST(RecordJSON, AdminStatsInFieldOrder) {
  AdminStats s;
  s.TotalAccounts = 2;
  s.AvgDashboardsPerUser = 1.5;
  s.RecentRegistrations = ListOf(std::vector<DailyCount>{{"2025-03-04", 2}});
  s.Uptime = 61000000000;
  s.HealthOK = true;
  EXPECT_EQ(Text(s.ToJSON()),
            R"({"total_accounts":2,"total_dashboards":0,"total_cards":0,"total_attached_cards":0,)"
            R"("orphaned_cards":0,"public_shares":0,"active_7d":0,"active_30d":0,"new_today":0,)"
            R"("new_this_week":0,"new_this_month":0,"avg_dashboards_per_user":1.5,)"
            R"("avg_cards_per_dashboard":0,"card_type_distribution":null,)"
            R"("recent_registrations":[{"date":"2025-03-04","count":2}],"cache_files":0,)"
            R"("cache_size_bytes":0,"uptime":61000000000,"health_ok":true})");
}

}  // namespace
}  // namespace quorvin::model
