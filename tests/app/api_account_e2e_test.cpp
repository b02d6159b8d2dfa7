// Session, account information and key replacement through real HTTP.
#include "app/api_e2e_fixture.h"

namespace quorvin::apitest {
namespace {

class APIAccount : public APITest {};

// Builds the exact Set-Cookie value that the session and key-regeneration answers must carry;
// 31536000 seconds of Max-Age is 365 days.
std::string cookieFor(const std::string& key) {
  return "quorvin_api_key=" + key + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
}

TEST_F(APIAccount, SessionSetsTheCookie) {
  TestAccount a = MakeAccount();
  // Each pair is a request body and the error it must get. An empty or absent key gives "api_key
  // required", a body that is not JSON or a non-string key gives "invalid JSON", and an unknown
  // key gives "invalid API key".
  const std::pair<std::string, std::string> bad[] = {
      {R"({"api_key":""})", Err("api_key required")},
      {"{}", Err("api_key required")},
      {"", Err("invalid JSON")},
      {R"({"api_key":5})", Err("invalid JSON")},
      {R"({"api_key":"nope"})", Err("invalid API key")},
  };
  for (const auto& [body, want] : bad) {
    auto r = Call("POST", "/api/" + a.ns + "/session", body);
    EXPECT_EQ(r.body, want) << body;
    EXPECT_EQ(r.Header("Set-Cookie"), "");
  }
  // Any namespace segment will do: the key decides.
  auto ok = Call("POST", "/api/elsewhere/session", R"({"API_KEY":")" + a.key + "\"}");
  // The body spelled the member "API_KEY" and still succeeded, so member names are matched without
  // regard to case.
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(ok.Header("Set-Cookie"), cookieFor(a.key));
}

TEST_F(APIAccount, InformationWithMaskAndLimits) {
  TestAccount a = MakeAccount("free", 2);
  // The account information does not accept the cookie; only the key passed as the fourth argument
  // of Call authenticates it.
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/account", "", "", {{"Cookie", "quorvin_api_key=" + a.key}}).body,
            Err("unauthenticated"));
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/account").body, Err("unauthenticated"));
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/account", "", "wrong").body, Err("unauthenticated"));

  // The path segment is "anything", yet the answer describes a.ns, so the account is found from
  // the key alone.
  auto r = Call("GET", "/api/anything/account", "", a.key);
  ASSERT_EQ(r.status, 200) << r.body;
  auto b = Body(r);
  EXPECT_EQ(b.size(), 13u) << r.body;
  EXPECT_EQ(b["namespace"], a.ns);
  // The mask keeps the first four characters and everything from index 28 on. For a 32-character
  // key that is four bullets between the first four and the last four characters.
  EXPECT_EQ(b["api_key_mask"], a.key.substr(0, 4) + "\u2022\u2022\u2022\u2022" + a.key.substr(28));
  EXPECT_NE(r.body.find("\u2022\u2022\u2022\u2022"), std::string::npos);  // raw UTF-8, not escaped
  EXPECT_EQ(r.body.find(a.key), std::string::npos);
  // A free account gets 16 cards per dashboard and 3 dashboards, the same numbers that appear in
  // the limit errors in the card and dashboard tests.
  EXPECT_EQ(b["limits"], (nlohmann::json{{"cards_per_dashboard", 16}, {"dashboards", 3}}));
  // The member "api_key_mask" sorts first among the members checked here, so the body starting
  // with it shows the object is written in name order.
  EXPECT_EQ(r.body.find("{\"api_key_mask\":"), 0u);  // members in name order
  EXPECT_TRUE(b["last_view"].is_null());
  EXPECT_EQ(b["company"], "");
  EXPECT_EQ(b["use_type"], "");
  EXPECT_EQ(b["dashboard_count"], 2);
  EXPECT_EQ(b["role"], "free");
  EXPECT_EQ(b["terms_accepted"], true);

  TestAccount admin = MakeAccount("admin");
  auto limits = Body(Call("GET", "/api/" + admin.ns + "/account", "", admin.key))["limits"];
  // For an administrator, -1 in both limits stands for no limit.
  EXPECT_EQ(limits, (nlohmann::json{{"cards_per_dashboard", -1}, {"dashboards", -1}}));

  // A key of 8 characters or fewer is not shown at all.
  TestAccount shortKey{*RandomString(12), "abcdefgh"};
  // The account is made directly with an 8-character key, with company "Acme" and an empty use
  // type.
  ASSERT_TRUE(admin_->CreateAccount("s@example.com", shortKey.ns, shortKey.key, "S", "", "Acme", false, "free"));
  auto s = Body(Call("GET", "/api/" + shortKey.ns + "/account", "", shortKey.key));
  EXPECT_EQ(s["api_key_mask"], "");
  EXPECT_EQ(s["company"], "Acme");
}

TEST_F(APIAccount, RegenerateReplacesTheKeyEverywhere) {
  TestAccount a = MakeAccount();
  std::string path = "/api/" + a.ns + "/account/regenerate-api-key";
  // Regeneration is authenticated by the cookie alone here. The answer returns the new key, sets
  // it as the cookie and stores it on the account.
  auto r = Call("POST", path, "", "", {{"Cookie", "quorvin_api_key=" + a.key}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string fresh = Body(r)["api_key"];
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_NE(fresh, a.key);
  EXPECT_EQ(r.Header("Set-Cookie"), cookieFor(fresh));
  EXPECT_EQ(admin_->GetAccountByNamespace(a.ns)->APIKey, fresh);

  // After regeneration the old key is refused both as a header and as a cookie, while the new key
  // can create a dashboard.
  EXPECT_EQ(Call("POST", path, "", a.key).body, Err("invalid API key"));
  EXPECT_EQ(Call("POST", "/api/" + a.ns + "/dashboards", R"({"name":"x"})", "", {{"Cookie", "quorvin_api_key=" + a.key}})
                .body,
            Err("invalid API key"));
  EXPECT_EQ(Call("POST", "/api/" + a.ns + "/dashboards", R"({"name":"x"})", fresh).status, 201);
}

}  // namespace
}  // namespace quorvin::apitest
