// Share tokens and role changes through real HTTP.
#include "app/api_e2e_fixture.h"

#include <sqlite3.h>

#include "platform/sqlite/sqlite.h"

namespace quorvin::apitest {
namespace {

class APISharing : public APITest {};

TEST_F(APISharing, ShareListAndRevoke) {
  TestAccount a = MakeAccount();
  int64_t d1 = NewDashboard(a), d2 = NewDashboard(a);
  // Sharing takes an empty body and answers 201 with a new token. Each call adds a token, even for
  // a dashboard already shared.
  auto share = [&](int64_t id) {
    return Call("POST", "/api/" + a.ns + "/dashboards/" + std::to_string(id) + "/public", "", a.key);
  };
  auto t1 = share(d1), t2 = share(d1), t3 = share(d2);
  ASSERT_EQ(t1.status, 201) << t1.body;
  std::string k1 = Body(t1)["token"], k2 = Body(t2)["token"], k3 = Body(t3)["token"];
  // A token is 16 letters and digits, and two shares of one dashboard give different tokens.
  EXPECT_EQ(k1.size(), 16u);
  EXPECT_NE(k1, k2);
  EXPECT_EQ(k1.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
  EXPECT_EQ(share(9999).body, Err("dashboard not found"));
  EXPECT_EQ(Call("POST", "/api/" + a.ns + "/dashboards/" + std::to_string(d1) + "/public", "", MakeAccount().key).body,
            Err("not your namespace"));

  std::string tokens = "/api/" + a.ns + "/public-tokens";
  // The token list needs the owner's key. Without a key the answer is "not your namespace", not a
  // missing-key error.
  EXPECT_EQ(Call("GET", tokens).body, Err("not your namespace"));
  EXPECT_EQ(Call("GET", tokens, "", MakeAccount().key).body, Err("not your namespace"));
  // The key may come from the quorvin_api_key cookie in place of the header; a wrong cookie value
  // is refused the same way.
  EXPECT_EQ(Call("GET", tokens, "", "", {{"Cookie", "quorvin_api_key=bad"}}).body, Err("not your namespace"));
  auto byCookie = Call("GET", tokens, "", "", {{"Cookie", "quorvin_api_key=" + a.key}});
  EXPECT_EQ(byCookie.status, 200);
  EXPECT_EQ(Body(byCookie).size(), 3u);
  // An administrator's key sees all three of this namespace's tokens.
  EXPECT_EQ(Body(Call("GET", tokens, "", MakeAccount("admin").key)).size(), 3u);

  // Unsharing a dashboard revokes every token made for it: both d1 tokens go, while d2's token
  // stays.
  auto unshare = Call("DELETE", "/api/" + a.ns + "/dashboards/" + std::to_string(d1) + "/public", "", a.key);
  EXPECT_EQ(unshare.status, 204);
  EXPECT_FALSE(admin_->GetPublicToken(k1));
  EXPECT_FALSE(admin_->GetPublicToken(k2));
  EXPECT_TRUE(admin_->GetPublicToken(k3));
  auto left = Body(Call("GET", tokens, "", a.key));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["token"], k3);
  EXPECT_EQ(left[0]["dashboard_id"], d2);
  // Unsharing a dashboard that does not exist still answers 204.
  EXPECT_EQ(Call("DELETE", "/api/" + a.ns + "/dashboards/9999/public", "", a.key).status, 204);

  // Deleting a dashboard leaves its tokens listed.
  EXPECT_EQ(Call("DELETE", "/api/" + a.ns + "/dashboards/" + std::to_string(d2), "", a.key).status, 204);
  // The d2 token outlives its dashboard and is still listed.
  EXPECT_EQ(Body(Call("GET", tokens, "", a.key)).size(), 1u);
  // A namespace without tokens lists as JSON null.
  EXPECT_EQ(Call("GET", "/api/" + MakeAccount().ns + "/public-tokens", "", MakeAccount("admin").key).body, "null\n");
}

// A link that could not be revoked keeps opening the dashboard, so the
// answer must say the revocation failed.
TEST_F(APISharing, FailedRevocationIsReported) {
  TestAccount a = MakeAccount();
  int64_t d = NewDashboard(a);
  std::string publicPath = "/api/" + a.ns + "/dashboards/" + std::to_string(d) + "/public";
  std::string token = Body(Call("POST", publicPath, "", a.key))["token"];
  // Opens the server's administration database alongside the running server to install a trigger.
  auto raw = sqlite::Connection::Open(server_->data_dir() + "/admin.db", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(raw);
  (void)raw->SetBusyTimeout(5000);
  // The trigger aborts deletes of this namespace's tokens only, so other accounts on the shared
  // server can still revoke theirs.
  ASSERT_TRUE(raw->Exec("CREATE TRIGGER keep_link BEFORE DELETE ON public_tokens WHEN OLD.namespace = '" + a.ns +
                        "' BEGIN SELECT RAISE(ABORT, 'link is kept'); END"));

  auto r = Call("DELETE", publicPath, "", a.key);
  EXPECT_EQ(r.status, 500);
  // The database's abort message comes back as the error text of a 500 answer.
  EXPECT_EQ(r.body, Err("link is kept"));
  // The public page of a kept token still opens without any key.
  EXPECT_EQ(server_->Fetch("GET", "/p/" + token).status, 200);

  // Once the trigger is gone, the same revocation succeeds and the public link answers 404.
  ASSERT_TRUE(raw->Exec("DROP TRIGGER keep_link"));
  EXPECT_EQ(Call("DELETE", publicPath, "", a.key).status, 204);
  EXPECT_EQ(server_->Fetch("GET", "/p/" + token).status, 404);
}

TEST_F(APISharing, RevokeOneLink) {
  TestAccount a = MakeAccount(), other = MakeAccount();
  int64_t d = NewDashboard(a), od = NewDashboard(other);
  auto share = [&](const TestAccount& acc, int64_t id) {
    return std::string(Body(Call("POST", "/api/" + acc.ns + "/dashboards/" + std::to_string(id) + "/public", "",
                                 acc.key))["token"]);
  };
  std::string keep = share(a, d), gone = share(a, d), foreign = share(other, od);
  std::string item = "/api/" + a.ns + "/public-tokens/";
  // The cases run in order against shared state. The 204 case deletes gone, so the case after it
  // finds the token missing.
  struct Case {
    std::string method, path, key;
    int status;
    std::string body;
  } cases[] = {
      {"DELETE", item + gone, "", 401, Err("missing X-API-Key header")},
      {"DELETE", item + gone, other.key, 403, Err("not your namespace")},
      // A token of another namespace is not revoked through this one.
      {"DELETE", item + foreign, a.key, 404, Err("token not found")},
      {"DELETE", item + "nosuchtoken00000", a.key, 404, Err("token not found")},
      {"GET", item + gone, a.key, 405, Err("method not allowed")},
      {"DELETE", item + gone + "/x", a.key, 400, Err("invalid path")},
      {"DELETE", item + gone, a.key, 204, ""},
      {"DELETE", item + gone, a.key, 404, Err("token not found")},
  };
  for (const Case& c : cases) {
    auto r = Call(c.method, c.path, "", c.key);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
  }
  EXPECT_FALSE(admin_->GetPublicToken(gone));
  EXPECT_TRUE(admin_->GetPublicToken(keep));
  EXPECT_TRUE(admin_->GetPublicToken(foreign));
}

TEST_F(APISharing, RoleChanges) {
  TestAccount user = MakeAccount();
  TestAccount admin = MakeAccount("admin");
  std::string own = "/api/" + user.ns + "/account/role";
  auto body = [](const std::string& ns, const std::string& role) {
    return nlohmann::json{{"namespace", ns}, {"role", role}}.dump();
  };
  // The user's own path passes the ownership check, so the refusal comes from the role check.
  EXPECT_EQ(Call("PUT", own, body(user.ns, "admin"), user.key).body, Err("admin role required"));
  // With the user's key on the administrator's path, ownership is refused before the role is
  // considered.
  EXPECT_EQ(Call("PUT", "/api/" + admin.ns + "/account/role", body(user.ns, "admin"), user.key).body,
            Err("not your namespace"));

  std::string path = "/api/" + admin.ns + "/account/role";
  // Roles are matched case-sensitively. A namespace given as a number is refused as invalid JSON,
  // not as missing.
  const std::pair<std::string, std::string> bad[] = {
      {body(user.ns, "Admin"), "invalid role"},
      {body(user.ns, "gold"), "invalid role"},
      {R"({"namespace":"x"})", "namespace and role are required"},
      {body("", "free"), "namespace and role are required"},
      {R"({"namespace":1,"role":"free"})", "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const auto& [b, msg] : bad) EXPECT_EQ(Call("PUT", path, b, admin.key).body, Err(msg)) << b;
  // None of the refused requests changed the user's role.
  EXPECT_EQ(admin_->GetAccountByNamespace(user.ns)->Role, "free");

  auto ok = Call("PUT", path, body(user.ns, "membership"), admin.key);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"status\":\"updated\"}\n");
  EXPECT_EQ(admin_->GetAccountByNamespace(user.ns)->Role, "membership");
  // The body names the account; the path's namespace only serves ownership.
  EXPECT_EQ(Call("PUT", own, body(user.ns, "betatester"), admin.key).status, 200);
  EXPECT_EQ(admin_->GetAccountByNamespace(user.ns)->Role, "betatester");
  // A namespace that matches no account still answers 200.
  EXPECT_EQ(Call("PUT", path, body("nobody", "free"), admin.key).status, 200);

  // An administrator may drop its own role; its next change is refused.
  EXPECT_EQ(Call("PUT", path, body(admin.ns, "free"), admin.key).status, 200);
  // The role is looked up again on each request, so the dropped role takes effect at once for the
  // same key.
  EXPECT_EQ(Call("PUT", path, body(user.ns, "free"), admin.key).body, Err("admin role required"));
}

}  // namespace
}  // namespace quorvin::apitest
