// The statistics route driven directly: what it does when the statistics
// cannot be computed, and how it passes the token on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/admin_routes.h"
#include "db/admin_namespace.h"
#include "db/namespace_db.h"
#include "testutil/temp_dir.h"

namespace quorvin::app {
namespace {

class AdminRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = db::AdminDB::Open(data());
    ASSERT_TRUE(a) << a.error().message();
    admin_ = std::make_shared<db::AdminDB>(std::move(*a));
    deps_ = AdminStatsDeps{
        .gate = std::make_shared<const AdminGate>("t0k en", admin_),
        .stats = db::NewStatsCache(std::chrono::seconds(60), admin_, data(), dir_.Join("cache"),
                                   std::chrono::system_clock::now()),
        .admin = admin_,
        .cache = std::make_shared<cache::FilesystemCache>(dir_.Join("cache"), 300),
        .dataDir = data(),
        .adminToken = "t0k en",
    };
  }
  std::string data() const { return dir_.Join("data"); }
  http::Response Visit(const std::string& query) {
    http::Request req;
    req.method = "GET";
    req.path = "/admin/dashboard";
    req.raw_query = query;
    req.target = "/admin/dashboard?" + query;
    http::Response res;
    AdminDashboardRoute(deps_)(req, res);
    return res;
  }
  std::string CardData(const std::string& title) {
    auto ns = db::NamespaceDB::Open(data(), db::kAdminNamespace);
    for (const auto& c : ns->ListCards()->value_or(std::vector<model::Card>{}))
      if (c.Title == title) return c.DataJSON;
    return "";
  }
  testutil::TempDir dir_;
  std::shared_ptr<db::AdminDB> admin_;
  AdminStatsDeps deps_;
};

TEST_F(AdminRoutesTest, WithoutStatisticsTheCardsAreNotRefreshedButTheRedirectFollows) {
  // A file where the namespaces directory should be: the walk cannot list it.
  std::filesystem::create_directories(data());
  std::ofstream(data() + "/namespaces") << "x";
  ASSERT_TRUE(admin_->CreateAccount("a@example.com", "nsAAAAAAAAAA", "k", "A", "personal", "", true, "free"));
  // The namespace database cannot be created either, so nothing is made.
  auto res = Visit("token=t0k+en");
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.headers.Get("Location"), "/d/_admin_/1?token=t0k+en");

  // Once the namespace can be prepared but the statistics still fail, the
  // cards keep their data.
  std::filesystem::remove(data() + "/namespaces");
  ASSERT_TRUE(db::EnsureAdminNamespace(*admin_, data()));
  std::filesystem::rename(data() + "/namespaces", data() + "/ns-moved");
  std::ofstream(data() + "/namespaces") << "x";
  res = Visit("token=t0k+en");
  EXPECT_EQ(res.status, 302);
  std::filesystem::remove(data() + "/namespaces");
  std::filesystem::rename(data() + "/ns-moved", data() + "/namespaces");
  EXPECT_EQ(CardData("Total Accounts"), R"({"value":"0","label":"Total Accounts","sub":"0 active in 7d"})");

  // With statistics the cards are written.
  res = Visit("token=t0k+en");
  EXPECT_EQ(res.status, 302);
  EXPECT_NE(CardData("Total Accounts").find(R"("value":"2")"), std::string::npos) << CardData("Total Accounts");
}

TEST_F(AdminRoutesTest, RefusedWithoutTheToken) {
  auto res = Visit("token=t0k");
  EXPECT_EQ(res.status, 403);
  EXPECT_TRUE(res.headers.Get("Location").empty());
}

}  // namespace
}  // namespace quorvin::app
