// The reserved namespace: what EnsureAdminNamespace creates and keeps, and
// what SyncAdminCards rewrites.
#include <gtest/gtest.h>

#include <regex>

#include "db/admin_card_data.h"
#include "db/admin_namespace.h"
#include "handler/register/register.h"
#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

// Each Open call makes a new connection to the reserved namespace's database, so every read sees
// what EnsureAdminNamespace and SyncAdminCards wrote through their own connections.
class AdminNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = AdminDB::Open(data());
    ASSERT_TRUE(db) << db.error().message();
    admin_.emplace(std::move(*db));
  }
  std::string data() const { return dir_.Join("data"); }
  NamespaceDB Open() {
    auto ns = NamespaceDB::Open(data(), kAdminNamespace);
    EXPECT_TRUE(ns) << ns.error().message();
    return std::move(*ns);
  }
  // The placements of the dashboard as (title, position, size).
  std::vector<std::tuple<std::string, int64_t, std::string>> Placements(int64_t dashboard) {
    auto ns = Open();
    std::vector<std::tuple<std::string, int64_t, std::string>> out;
    auto list = ns.GetDashboardCards(dashboard);
    EXPECT_TRUE(list);
    for (const auto& p : list->value_or(std::vector<model::DashboardCard>{}))
      out.emplace_back(p.Card->Title, p.Position, p.Size);
    return out;
  }
  // Returns the first card with the title; if none has it, the test fails and a default card is
  // returned so the caller can go on.
  model::Card CardTitled(const std::string& title) {
    auto ns = Open();
    auto cards = ns.ListCards();
    for (const auto& c : cards->value_or(std::vector<model::Card>{}))
      if (c.Title == title) return c;
    ADD_FAILURE() << "no card " << title;
    return {};
  }
  testutil::TempDir dir_;
  std::optional<AdminDB> admin_;
};

TEST_F(AdminNamespaceTest, FirstVisitCreatesAccountDashboardAndTwelveCards) {
  // The first call creates the reserved account, one dashboard and the twelve cards, and returns
  // the dashboard's id.
  auto id = EnsureAdminNamespace(*admin_, data());
  ASSERT_TRUE(id) << id.error().message();

  auto account = admin_->GetAccountByNamespace("_admin_");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->Role, "admin");
  EXPECT_EQ(account->Name, "Admin");
  EXPECT_EQ(account->UseType, "internal");
  EXPECT_TRUE(account->TermsAccepted);
  EXPECT_TRUE(account->TermsAcceptedAt.has_value());
  // The generated key has the form of a random version-4 UUID in lowercase hex.
  EXPECT_TRUE(std::regex_match(account->APIKey,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << account->APIKey;
  // The sign-up form can never take the reserved e-mail text.
  handler::RegisterFormData form{.Email = account->Email, .Name = "X", .UseType = "personal", .TermsAccepted = true};
  // The reserved e-mail fails the sign-up validator, so no registration can take it.
  EXPECT_EQ(handler::validateRegisterForm(form), "Please enter a valid email address.");

  auto ns = Open();
  auto dashboards = ns.ListDashboards();
  ASSERT_TRUE(dashboards && *dashboards);
  ASSERT_EQ((*dashboards)->size(), 1u);
  EXPECT_EQ((*dashboards)->front().Name, "Admin Dashboard");
  EXPECT_EQ((*dashboards)->front().BgColor, "midnight");
  EXPECT_EQ((*dashboards)->front().ID, *id);

  auto placed = Placements(*id);
  auto table = adminCardTable();
  ASSERT_EQ(placed.size(), 12u);
  // Card i of adminCardTable sits at position i with size 1x1, holds the table's initial data and
  // refreshes every 0 seconds.
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(placed[i], std::make_tuple(std::string(table[i].Title), static_cast<int64_t>(i), std::string("1x1")));
    model::Card c = CardTitled(std::string(table[i].Title));
    EXPECT_EQ(c.Type, table[i].Type);
    EXPECT_EQ(c.DataJSON, table[i].InitialData);
    EXPECT_EQ(c.RefreshInterval, 0);
  }
}

TEST_F(AdminNamespaceTest, LaterVisitsCreateOnlyWhatIsMissingAndKeepTheLayout) {
  auto id = EnsureAdminNamespace(*admin_, data());
  ASSERT_TRUE(id);
  std::string key = admin_->GetAccountByNamespace("_admin_")->APIKey;
  int64_t typesID = CardTitled("Card Types").ID;
  int64_t uptimeID = CardTitled("Server Uptime").ID;
  {
    auto ns = Open();
    // Moves Server Uptime to position 0 at size 2x1 and deletes Card Types, as an administrator
    // might.
    ASSERT_TRUE(ns.UpdateDashboardCard(*id, uptimeID, 0, "2x1"));  // the administrator's layout
    ASSERT_TRUE(ns.DeleteCard(typesID));
  }

  auto again = EnsureAdminNamespace(*admin_, data());
  ASSERT_TRUE(again);
  // The later visit returns the same dashboard and keeps the existing key.
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(admin_->GetAccountByNamespace("_admin_")->APIKey, key);
  auto ns = Open();
  EXPECT_EQ((*ns.ListDashboards())->size(), 1u);
  EXPECT_EQ((*ns.ListCards())->size(), 12u);
  // Only the deleted card is made again, so cards and placements are back to twelve each.
  EXPECT_EQ(*ns.CountDashboardCards(*id), 12);
  model::Card types = CardTitled("Card Types");
  EXPECT_NE(types.ID, typesID);
  EXPECT_EQ(types.DataJSON, R"({"items":[],"total":0})");
  auto placed = Placements(*id);
  // The recreated card returns to its table position 6, while the moved card keeps the
  // administrator's position and size.
  EXPECT_NE(std::find(placed.begin(), placed.end(), std::make_tuple(std::string("Card Types"), int64_t{6}, std::string("1x1"))),
            placed.end());
  EXPECT_NE(std::find(placed.begin(), placed.end(), std::make_tuple(std::string("Server Uptime"), int64_t{0}, std::string("2x1"))),
            placed.end());
}

TEST_F(AdminNamespaceTest, AccountWithoutKeyGetsOne) {
  // An existing reserved account with an empty key gets a 36-character key on the next visit.
  ASSERT_TRUE(admin_->CreateAccount(kAdminEmail, "_admin_", "", "Admin", "internal", "", true, "admin"));
  ASSERT_TRUE(EnsureAdminNamespace(*admin_, data()));
  EXPECT_EQ(admin_->GetAccountByNamespace("_admin_")->APIKey.size(), 36u);
}

TEST_F(AdminNamespaceTest, SyncRewritesTheTwelveTitlesWhateverTheirType) {
  ASSERT_TRUE(EnsureAdminNamespace(*admin_, data()));
  int64_t mine = 0, shares = 0;
  {
    auto ns = Open();
    // Its title matches none of the twelve, so the sync below leaves its data alone.
    mine = *ns.CreateCard("metric", "My Card", R"({"value":"1"})", 30);
    // A hand-made card whose title matches one of the twelve is rewritten by the sync, although a
    // user made it; its refresh interval stays 30.
    shares = *ns.CreateCard("metric", "Public Shares", R"({"value":"x"})", 30);
  }
  model::AdminStats s;
  s.TotalAccounts = 12;
  s.Active7d = 5;
  s.Active30d = 9;
  s.PublicShares = 4;
  ASSERT_TRUE(SyncAdminCards(data(), &s));

  auto ns = Open();
  EXPECT_EQ(ns.GetCard(mine)->DataJSON, R"({"value":"1"})");
  auto retitled = ns.GetCard(shares);
  EXPECT_EQ(retitled->DataJSON, R"({"value":"4","label":"Public Shares","sub":"Active shared dashboard links"})");
  EXPECT_EQ(retitled->RefreshInterval, 30);
  EXPECT_EQ(CardTitled("Total Accounts").DataJSON,
            "{\"value\":\"12\",\"label\":\"Total Accounts\",\"sub\":\"5 active in 7d \xC2\xB7 9 in 30d\"}");
  // Recent Registrations gets an empty item list from these statistics.
  EXPECT_EQ(CardTitled("Recent Registrations").DataJSON, R"({"items":[],"label":"Last 14 days"})");
}

TEST_F(AdminNamespaceTest, SyncWithoutStatisticsChangesNothing) {
  ASSERT_TRUE(EnsureAdminNamespace(*admin_, data()));
  // Without statistics the call succeeds and every card keeps its initial data.
  ASSERT_TRUE(SyncAdminCards(data(), nullptr));
  EXPECT_EQ(CardTitled("Server Uptime").DataJSON,
            R"({"value":"0s","label":"Server Uptime","sub":"All systems healthy"})");
}

TEST_F(AdminNamespaceTest, UnopenableNamespaceFails) {
  // A directory where the database file should be.
  std::filesystem::create_directories(data() + "/namespaces/_admin_.db");
  EXPECT_FALSE(EnsureAdminNamespace(*admin_, data()));
  model::AdminStats s;
  EXPECT_FALSE(SyncAdminCards(data(), &s));
}

}  // namespace
}  // namespace quorvin::db
