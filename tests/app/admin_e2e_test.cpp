// The administrator's pages through the real server binary: the gate, the
// account list, the statistics dashboard with figures that match what was
// made through the product, and the reserved namespace's reads.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "testutil/server_process.h"
#include "testutil/signup.h"

namespace quorvin {
namespace {

using testutil::ServerProcess;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The admin token the suite's server starts with. The gate cases try it exactly, try a prefix of
// it, and try a wrong value.
constexpr const char* kToken = "adm1n-T0ken";

using testutil::Register;
using testutil::Registered;

// The key that a Set-Cookie of the answer gives quorvin_api_key, or "".
std::string CookieKey(const testutil::HttpResponse& res) {
  std::smatch m;
  for (const std::string& c : res.Headers("Set-Cookie")) {
    // The pattern is anchored at the start of the header, so only the quorvin_api_key cookie
    // matches, and the captured value stops at the first ';' before any attributes.
    if (std::regex_search(c, m, std::regex("^quorvin_api_key=([^;]*)"))) return m[1];
  }
  return "";
}

bool Forbidden(const testutil::HttpResponse& res) {
  // A refusal counts only with status 403 and the gate's own message, so a 403 with another body
  // does not pass.
  return res.status == 403 && res.body.find("Invalid or missing admin token.") != std::string::npos;
}

class AdminE2E : public ::testing::Test {
 protected:
  // One server and two accounts are shared by every test of the suite, and rate limiting is turned
  // off because the tests send many requests in a row.
  static void SetUpTestSuite() {
    server_ = new ServerProcess({.env = {{"QUORVIN_ADMIN_TOKEN", kToken}, {"QUORVIN_NO_RATE_LIMIT", "1"}}});
    ASSERT_TRUE(server_->ready()) << server_->Stderr();
    admin_ = Register(*server_, "first%40example.com");  // the first account is an administrator
    user_ = Register(*server_, "second%40example.com");
  }
  static void TearDownTestSuite() { delete server_; }
  static inline ServerProcess* server_ = nullptr;
  static inline Registered admin_, user_;
};

TEST_F(AdminE2E, GateOfTheAccountList) {
  struct Case {
    const char* what;
    std::string target;
    Headers headers;
    int want;
  };
  // The token must match in full, and a prefix is refused. A free account's key is refused by
  // header and by cookie. An administrator's cookie admits even beside a wrong token.
  std::vector<Case> cases{
      {"nothing", "/admin", {}, 403},
      {"wrong token", "/admin?token=nope", {}, 403},
      {"token prefix", "/admin?token=adm1n", {}, 403},
      {"token", std::string("/admin?token=") + kToken, {}, 200},
      {"free key", "/admin", {{"X-API-Key", user_.key}}, 403},
      {"free key cookie", "/admin", {{"Cookie", "quorvin_api_key=" + user_.key}}, 403},
      {"admin key", "/admin", {{"X-API-Key", admin_.key}}, 200},
      {"wrong token, admin cookie", "/admin?token=nope", {{"Cookie", "quorvin_api_key=" + admin_.key}}, 200},
  };
  for (const Case& c : cases) {
    auto res = server_->Fetch("GET", c.target, "", c.headers);
    EXPECT_EQ(res.status, c.want) << c.what;
    if (c.want == 403) {
      EXPECT_TRUE(Forbidden(res)) << c.what << res.body;
    }
  }
  // A POST with the admin key also serves the list. The page must show the other account's address
  // and dashboard link, but neither account's key.
  auto page = server_->Fetch("POST", "/admin", "", {{"X-API-Key", admin_.key}});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("second@example.com"), std::string::npos);
  EXPECT_NE(page.body.find("href=\"/d/" + user_.ns + "\""), std::string::npos);
  EXPECT_EQ(page.body.find(admin_.key), std::string::npos);
  EXPECT_EQ(page.body.find(user_.key), std::string::npos);

  // The trailing-slash path is not the list: even with a valid token it redirects to /register.
  auto slash = server_->Fetch("GET", "/admin/?token=" + std::string(kToken));
  EXPECT_EQ(slash.status, 302);
  EXPECT_EQ(slash.Header("Location"), "/register");
}

TEST_F(AdminE2E, StatisticsRouteRedirectsWithTheReservedKey) {
  EXPECT_TRUE(Forbidden(server_->Fetch("GET", "/admin/dashboard", "", {{"X-API-Key", user_.key}})));

  auto byToken = server_->Fetch("GET", std::string("/admin/dashboard?token=") + kToken);
  ASSERT_EQ(byToken.status, 302) << byToken.body;
  // Coming by token, the redirect target carries the token on to the dashboard page.
  EXPECT_EQ(byToken.Header("Location"), std::string("/d/_admin_/1?token=") + kToken);
  // The redirect also sets a cookie holding the reserved namespace's key, which is 36 characters
  // long.
  std::string reserved = CookieKey(byToken);
  EXPECT_EQ(reserved.size(), 36u) << reserved;

  auto byKey = server_->Fetch("GET", "/admin/dashboard", "", {{"Cookie", "quorvin_api_key=" + admin_.key}});
  ASSERT_EQ(byKey.status, 302);
  EXPECT_EQ(byKey.Header("Location"), "/d/_admin_/1");
  // Coming by admin key yields the same reserved key as coming by token.
  EXPECT_EQ(CookieKey(byKey), reserved);
  for (const std::string& c : byKey.Headers("Set-Cookie")) {
    EXPECT_NE(c.find("HttpOnly"), std::string::npos);
    EXPECT_NE(c.find("SameSite=Strict"), std::string::npos);
  }

  // The dashboard page opens with the cookie the redirect set.
  auto page = server_->Fetch("GET", "/d/_admin_/1", "", {{"Cookie", "quorvin_api_key=" + reserved}});
  ASSERT_EQ(page.status, 200) << page.body;
  std::smatch m;
  // The card id is read from the dashboard page rather than assumed.
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("/c/_admin_/([0-9]+)")));
  std::string card = "/c/_admin_/" + m[1].str();
  EXPECT_EQ(server_->Fetch("GET", card, "", {{"Cookie", "quorvin_api_key=" + reserved}}).status, 200);
  // Once cached, the card is still refused to anyone else.
  EXPECT_EQ(server_->Fetch("GET", card, "", {{"Cookie", "quorvin_api_key=" + reserved}}).Header("X-Cache"), "HIT");
  EXPECT_TRUE(Forbidden(server_->Fetch("GET", card)));
}

TEST_F(AdminE2E, ReadsOfTheReservedNamespaceNeedAnAdministrator) {
  // Visits the statistics route first, so the reserved namespace exists before its reads are
  // checked, whatever order the tests run in.
  ASSERT_EQ(server_->Fetch("GET", std::string("/admin/dashboard?token=") + kToken).status, 302);
  struct Case {
    const char* what;
    Headers headers;
    std::string query;
    bool allowed;
  };
  std::vector<Case> cases{
      {"nothing", {}, "", false},
      {"free key", {{"X-API-Key", user_.key}}, "", false},
      {"admin key", {{"X-API-Key", admin_.key}}, "", true},
      {"token", {}, std::string("?token=") + kToken, true},
  };
  for (const Case& c : cases) {
    // Every read route of the reserved namespace is checked, including the percent-encoded
    // %5Fadmin%5F form, which must be gated the same as _admin_.
    for (const std::string& path : {std::string("/c/_admin_/1"), std::string("/api/_admin_/cards"),
                                    std::string("/api/_admin_/dashboards"), std::string("/api/_admin_/dashboards/1"),
                                    std::string("/api/_admin_/dashboards/1/cards"), std::string("/api/_admin_/cards/1"),
                                    std::string("/api/%5Fadmin%5F/cards")}) {
      auto res = server_->Fetch("GET", path + c.query, "", c.headers);
      if (c.allowed) {
        EXPECT_EQ(res.status, 200) << c.what << " " << path << res.body;
      } else {
        EXPECT_TRUE(Forbidden(res)) << c.what << " " << path << " " << res.status << res.body;
      }
    }
  }
  auto api = server_->Fetch("GET", "/api/_admin_/cards");
  EXPECT_EQ(api.Header("Content-Type"), "application/json");
  // The JSON API refuses with a JSON body that carries the same message as the HTML refusal.
  EXPECT_EQ(nlohmann::json::parse(api.body), (nlohmann::json{{"error", "Invalid or missing admin token."}}));
  // Other namespaces keep their key-less reads.
  EXPECT_EQ(server_->Fetch("GET", "/api/" + user_.ns + "/cards").status, 200);
  EXPECT_EQ(server_->Fetch("GET", "/c/" + user_.ns + "/1").status, 200);
}

// The figures on the statistics cards follow what was made through the
// product. A server of its own: its statistics are computed once a minute.
TEST(AdminStatsE2E, FiguresMatchWhatWasMade) {
  // No QUORVIN_ADMIN_TOKEN is set here, so only the first account's key opens the admin pages.
  ServerProcess server({.env = {{"QUORVIN_NO_RATE_LIMIT", "1"}}});
  ASSERT_TRUE(server.ready()) << server.Stderr();
  Registered a = Register(server, "one%40example.com");
  Registered b = Register(server, "two%40example.com");
  Registered c = Register(server, "three%40example.com");
  auto call = [&](const std::string& method, const std::string& path, const std::string& body,
                  const std::string& key) {
    auto res = server.Fetch(method, path, body, {{"X-API-Key", key}, {"Content-Type", "application/json"}});
    EXPECT_LT(res.status, 300) << method << " " << path << " " << res.body;
    return res;
  };
  // b adds one dashboard and one card placed on no dashboard.
  call("POST", "/api/" + b.ns + "/dashboards", R"({"name":"Second"})", b.key);
  call("POST", "/api/" + b.ns + "/cards", R"({"type":"quote","title":"Q","data_json":{"text":"hi","author":"me"}})", b.key);
  // c and a each make their first dashboard public, giving two public shares.
  call("POST", "/api/" + c.ns + "/dashboards/1/public", "", c.key);
  call("POST", "/api/" + a.ns + "/dashboards/1/public", "", a.key);

  // No admin token configured: an empty token parameter opens nothing.
  EXPECT_TRUE(Forbidden(server.Fetch("GET", "/admin?token=")));
  EXPECT_TRUE(Forbidden(server.Fetch("GET", "/admin/dashboard?token=")));

  auto go = server.Fetch("GET", "/admin/dashboard", "", {{"X-API-Key", a.key}});
  ASSERT_EQ(go.status, 302) << go.body;
  EXPECT_EQ(go.Header("Location"), "/d/_admin_/1");
  // The statistics cards are read through the API with the first account's key, then indexed by
  // title with each data_json parsed.
  auto cards = server.Fetch("GET", "/api/_admin_/cards", "", {{"X-API-Key", a.key}});
  ASSERT_EQ(cards.status, 200) << cards.body;
  std::map<std::string, nlohmann::json> byTitle;
  for (const auto& card : nlohmann::json::parse(cards.body)) {
    byTitle[card["title"]] = nlohmann::json::parse(card["data_json"].get<std::string>());
  }
  // Twelve cards are expected; a repeated title would collapse in byTitle and fail this count.
  ASSERT_EQ(byTitle.size(), 12u);
  // Each registration brings one dashboard with eight sample cards; b made
  // one more dashboard and one unplaced card. The reserved namespace did
  // not exist yet when these figures were taken.
  EXPECT_EQ(byTitle["Total Accounts"]["value"], "3");
  EXPECT_EQ(byTitle["Total Dashboards"]["value"], "4");
  // 4 dashboards over 3 accounts is 1.333…, shown with two decimals.
  EXPECT_EQ(byTitle["Total Dashboards"]["sub"], "1.33 avg per user");
  // 3 registrations × 8 sample cards, plus b's extra card, makes 25.
  EXPECT_EQ(byTitle["Total Cards"]["value"], "25");
  EXPECT_EQ(byTitle["Orphaned Cards"]["value"], "1");
  EXPECT_EQ(byTitle["Public Shares"]["value"], "2");
  EXPECT_EQ(byTitle["New This Week"]["value"], "3");
  // 6.00 matches 24 placed cards over 4 dashboards, with the unplaced card left out.
  EXPECT_EQ(byTitle["Avg Cards per Dashboard"]["value"], "6.00");
  EXPECT_EQ(byTitle["Server Uptime"]["sub"], "All systems healthy");
  // All three registrations fall into a single item, whose value is 3.
  ASSERT_EQ(byTitle["Recent Registrations"]["items"].size(), 1u);
  EXPECT_EQ(byTitle["Recent Registrations"]["items"][0]["value"], 3);
  EXPECT_EQ(byTitle["Card Types"]["total"], 25);
  // The card page shows the figure just written, not an earlier rendering.
  for (const auto& card : nlohmann::json::parse(cards.body)) {
    if (card["title"] != "Total Accounts") continue;
    auto html = server.Fetch("GET", "/c/_admin_/" + std::to_string(card["id"].get<int64_t>()), "",
                             {{"X-API-Key", a.key}});
    EXPECT_EQ(html.status, 200);
    // The figure must appear as element text, ">3<", which shows the page was rendered from the
    // current statistics.
    EXPECT_NE(html.body.find(">3<"), std::string::npos) << html.body;
  }
}

}  // namespace
}  // namespace quorvin
