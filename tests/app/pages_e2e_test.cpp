// The dashboard, shared and card pages through the real server binary,
// starting from a registration with its eight sample cards.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "testutil/server_process.h"
#include "testutil/signup.h"
#include "testutil/temp_dir.h"

namespace quorvin {
namespace {

using testutil::ServerProcess;
using Headers = std::vector<std::pair<std::string, std::string>>;

using testutil::Register;
using testutil::Registered;

// The card ids of the page's iframes under prefix ("/c/{ns}/" or
// "/p/{token}/c/"), in page order.
std::vector<std::string> FrameIDs(const std::string& body, const std::string& prefix) {
  std::vector<std::string> ids;
  std::regex frame("<iframe src=\"" + prefix + "([0-9]+)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), frame); it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

class PagesE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new testutil::TempDir();
    server_ = new ServerProcess({.env = {{"QUORVIN_CACHE_DIR", cache_->path()}, {"QUORVIN_ADMIN_TOKEN", "adm1n-T0ken"}}});
    ASSERT_TRUE(server_->ready()) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete cache_;
  }
  static inline ServerProcess* server_ = nullptr;
  static inline testutil::TempDir* cache_ = nullptr;
};

TEST_F(PagesE2E, OwnerViewShowsTheSampleCards) {
  Registered a = Register(*server_, "owner%40example.com");
  auto redirect = server_->Fetch("GET", "/d/" + a.ns);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("Location"), "/d/" + a.ns + "/1");

  // Without the key cookie the page is read-only and offers the sign-in.
  auto anonymous = server_->Fetch("GET", "/d/" + a.ns + "/1");
  ASSERT_EQ(anonymous.status, 200) << anonymous.body;
  EXPECT_EQ(anonymous.body.find("id=\"add-card-btn\""), std::string::npos);
  EXPECT_NE(anonymous.body.find("Sign in with your API key"), std::string::npos);

  auto page = server_->Fetch("GET", "/d/" + a.ns + "/1", "", {{"Cookie", "quorvin_api_key=" + a.key}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  auto ids = FrameIDs(page.body, "/c/" + a.ns + "/");
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  // Sizes of the samples reach the grid; the refresh instruction is absent
  // for a dashboard without an interval.
  EXPECT_NE(page.body.find("md:col-span-2 lg:col-span-2 md:row-span-2"), std::string::npos);
  EXPECT_EQ(page.body.find("http-equiv=\"refresh\""), std::string::npos);
  // Owner tools are there, and the namespace reaches the script as a JS string.
  EXPECT_NE(page.body.find("id=\"add-card-btn\""), std::string::npos);
  EXPECT_NE(page.body.find("var ns = \"" + a.ns + "\";"), std::string::npos);
  // Only vendored or inline scripts.
  EXPECT_EQ(page.body.find("<script src=\"http"), std::string::npos);

  auto unknown = server_->Fetch("GET", "/d/NoSuchSpace1");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body.find("Namespace not found."), std::string::npos);
}

TEST_F(PagesE2E, CardPageCachesAndInvalidates) {
  Registered a = Register(*server_, "cards%40example.com");
  std::string card = "/c/" + a.ns + "/4";  // the quote sample
  auto first = server_->Fetch("GET", card);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.Header("X-Cache"), "MISS");
  EXPECT_NE(first.body.find("Simplicity is the ultimate sophistication."), std::string::npos);
  auto second = server_->Fetch("GET", card);
  EXPECT_EQ(second.Header("X-Cache"), "HIT");
  EXPECT_EQ(second.body, first.body);
  EXPECT_TRUE(std::filesystem::exists(cache_->path() + "/" + a.ns + "/4.html"));

  auto update = server_->Fetch("PUT", "/api/" + a.ns + "/cards/4",
                               R"({"title":"Q","data_json":{"text":"Changed words","author":"Me"}})",
                               {{"X-API-Key", a.key}});
  ASSERT_EQ(update.status, 200) << update.body;
  auto third = server_->Fetch("GET", card);
  EXPECT_EQ(third.Header("X-Cache"), "MISS");
  EXPECT_NE(third.body.find("Changed words"), std::string::npos);

  auto nonDecimal = server_->Fetch("GET", "/c/" + a.ns + "/4x");
  EXPECT_EQ(nonDecimal.status, 400);
  EXPECT_NE(nonDecimal.body.find("Invalid card ID."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(cache_->path() + "/" + a.ns + "/4x.html"));
  EXPECT_EQ(server_->Fetch("GET", "/c/" + a.ns + "/404").status, 404);
}

TEST_F(PagesE2E, SharedViewAfterSharing) {
  Registered a = Register(*server_, "share%40example.com");
  auto share = server_->Fetch("POST", "/api/" + a.ns + "/dashboards/1/public", "",
                              {{"Cookie", "quorvin_api_key=" + a.key}});
  ASSERT_EQ(share.status, 201) << share.body;
  std::string token = nlohmann::json::parse(share.body)["token"];

  auto page = server_->Fetch("GET", "/p/" + token);
  ASSERT_EQ(page.status, 200) << page.body;
  // The cards load through the token; the page never names the namespace.
  EXPECT_EQ(FrameIDs(page.body, "/p/" + token + "/c/").size(), 8u);
  EXPECT_EQ(page.body.find(a.ns), std::string::npos);
  EXPECT_NE(page.body.find("Shared view"), std::string::npos);
  auto card = server_->Fetch("GET", "/p/" + token + "/c/4");
  EXPECT_EQ(card.status, 200);
  EXPECT_NE(card.body.find("Simplicity is the ultimate sophistication."), std::string::npos);
  // Read-only: no editing tools, no links into the namespace's other pages.
  EXPECT_EQ(page.body.find("add-card"), std::string::npos);
  EXPECT_EQ(page.body.find("class=\"remove\""), std::string::npos);
  EXPECT_EQ(page.body.find("href=\"/d/"), std::string::npos);

  ASSERT_EQ(server_->Fetch("DELETE", "/api/" + a.ns + "/dashboards/1/public", "", {{"X-API-Key", a.key}}).status, 204);
  auto revoked = server_->Fetch("GET", "/p/" + token);
  EXPECT_EQ(revoked.status, 404);
  EXPECT_NE(revoked.body.find("This shared link is invalid or has been revoked."), std::string::npos);
  EXPECT_EQ(server_->Fetch("GET", "/p/" + token + "/c/4").status, 404);
}

TEST_F(PagesE2E, AdminNamespaceNeedsAdminRights) {
  // Through /d/_admin_ the gate is checked before the namespace lookup, so
  // a refusal is 403 whether or not the namespace exists yet.
  Register(*server_, "first%40example.com");  // the first account of a server is an admin
  Registered user = Register(*server_, "plain%40example.com");
  for (const auto& [query, headers] : std::vector<std::pair<std::string, Headers>>{
           {"", {}}, {"?token=wrong", {}}, {"?token=", {}}, {"", {{"X-API-Key", user.key}}}}) {
    auto res = server_->Fetch("GET", "/d/_admin_" + query, "", headers);
    EXPECT_EQ(res.status, 403) << query;
    EXPECT_NE(res.body.find("Invalid or missing admin token."), std::string::npos);
  }
  // The right token passes the gate; the namespace itself only exists once
  // the administration dashboard has been built.
  auto opened = server_->Fetch("GET", "/d/_admin_?token=adm1n-T0ken");
  EXPECT_EQ(opened.status, 404);
  EXPECT_NE(opened.body.find("Namespace not found."), std::string::npos);
}

}  // namespace
}  // namespace quorvin
