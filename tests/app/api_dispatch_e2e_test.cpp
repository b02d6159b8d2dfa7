// The dispatchers and the key check through real HTTP: which answers a
// path, a method and a credential get before any operation runs.
#include <algorithm>
#include <filesystem>

#include "app/api_e2e_fixture.h"

namespace quorvin::apitest {
namespace {

class APIDispatch : public APITest {};

TEST_F(APIDispatch, PathMethodAndKeyAnswers) {
  TestAccount a = MakeAccount();
  TestAccount root = MakeAccount("admin");
  const std::string ns = a.ns;
  const std::string missing = Err("missing X-API-Key header");
  const std::string invalid = Err("invalid API key");
  const std::string badPath = Err("invalid path");
  const std::string notAllowed = Err("method not allowed");
  struct Row {
    std::string method, path;
    Headers headers;
    std::string request;  // request body
    int status;
    std::string body;  // empty: not compared
  };
  const Row rows[] = {
      // The key check: header, then cookie; reads never look at the key.
      {"POST", "/api/x/dashboards", {}, "", 401, missing},
      {"POST", "/api/" + ns + "/dashboards", {{"X-API-Key", "wrong"}}, "", 401, invalid},
      {"POST", "/api/" + ns + "/dashboards", {{"X-API-Key", "wrong"}, {"Cookie", "quorvin_api_key=" + a.key}}, "", 401,
       invalid},
      {"POST", "/api/" + ns + "/dashboards", {{"Cookie", "quorvin_api_key=" + a.key}}, "{}", 400, Err("name is required")},
      {"POST", "/api/" + ns + "/dashboards", {{"X-API-Key", ""}, {"Cookie", "other=1; quorvin_api_key=" + a.key}},
       "{}", 400, Err("name is required")},
      {"DELETE", "/api/" + ns + "/cards/1", {{"Cookie", "quorvin_api_key=nope"}}, "", 401, invalid},
      {"GET", "/api/" + ns + "/dashboards", {{"X-API-Key", "wrong"}}, "", 200, "null\n"},
      {"PUT", "/api/x/account/role", {}, "", 401, missing},
      {"POST", "/api/x/account/regenerate-api-key", {}, "", 401, missing},
      // Another namespace's valid key passes the check; the operation refuses.
      {"POST", "/api/someoneelse/cards", {{"X-API-Key", a.key}}, "", 403, Err("not your namespace")},
      // Methods not served on a well-formed path.
      {"POST", "/api/x/dashboards/5", {}, "", 405, notAllowed},
      {"GET", "/api/x/dashboards/5/duplicate", {}, "", 405, notAllowed},
      {"PATCH", "/api/x/cards", {}, "", 405, notAllowed},
      {"PATCH", "/api/x/dashboards/5/cards/1", {}, "", 405, notAllowed},
      {"GET", "/api/x/dashboards/5/reorder", {}, "", 405, notAllowed},
      {"GET", "/api/x/dashboards/5/public", {}, "", 405, notAllowed},
      {"HEAD", "/api/x/cards", {}, "", 405, ""},
      {"OPTIONS", "/api/x/dashboards", {}, "", 405, notAllowed},
      {"POST", "/api/x/card-types", {}, "", 405, notAllowed},
      {"DELETE", "/api/x/public-tokens", {}, "", 405, notAllowed},
      {"GET", "/api/x/session", {}, "", 405, notAllowed},
      {"POST", "/api/x/account", {}, "", 405, notAllowed},
      {"GET", "/api/x/account/regenerate-api-key", {}, "", 405, notAllowed},
      {"GET", "/api/x/account/role", {}, "", 405, notAllowed},
      // Paths the dispatchers do not accept, whatever the method.
      {"GET", "/api/x/dashboards/5/foo", {}, "", 400, badPath},
      {"PATCH", "/api/x/dashboards/5/foo", {}, "", 400, badPath},
      {"DELETE", "/api/x/dashboards/5/cards/9/extra", {}, "", 400, badPath},
      {"GET", "/api/x/dashboards/5/duplicate/1", {}, "", 400, badPath},
      {"GET", "/api/a%2Fb/dashboards", {}, "", 400, badPath},
      {"PUT", "/api/a%2Fb/account/role", {}, "", 400, badPath},
      {"GET", "/api/a%2Fb/account", {}, "", 400, badPath},
      // The operation judges the ids the dispatcher passed on.
      {"GET", "/api/x/dashboards/", {}, "", 400, badPath},
      {"GET", "/api/x/dashboards/7a", {}, "", 400, badPath},
      {"GET", "/api/x/dashboards/99999999999999999999", {}, "", 400, badPath},
      {"GET", "/api/" + ns + "/cards/7/anything", {}, "", 404, Err("card not found")},
      {"PUT", "/api/" + ns + "/dashboards/5/cards", {{"X-API-Key", a.key}}, "", 400, badPath},
      {"POST", "/api/" + ns + "/dashboards/5/cards/12x", {{"X-API-Key", a.key}}, "", 400, Err("invalid card id")},
      {"POST", "/api/" + ns + "/dashboards/abc/cards/1", {{"X-API-Key", a.key}}, "", 400, badPath},
      // The import path is also an item path; the export path answers only GET.
      {"PATCH", "/api/x/dashboards/import", {}, "", 405, notAllowed},
      {"PUT", "/api/x/dashboards/import", {}, "", 401, missing},
      {"PUT", "/api/x/dashboards/5/export", {}, "", 400, badPath},
      {"DELETE", "/api/x/public-tokens/", {}, "", 400, badPath},
      // The reads that need an account: the token list takes the key from
      // the header or the cookie, the account information from the header only.
      {"GET", "/api/" + ns + "/public-tokens", {{"Cookie", "quorvin_api_key=" + a.key}}, "", 200, "null\n"},
      {"GET", "/api/" + ns + "/public-tokens", {}, "", 403, Err("not your namespace")},
      {"GET", "/api/" + ns + "/account", {{"Cookie", "quorvin_api_key=" + a.key}}, "", 401, Err("unauthenticated")},
      {"GET", "/api/" + ns + "/account", {{"X-API-Key", "wrong"}}, "", 401, Err("unauthenticated")},
      {"GET", "/api/nosuchspace1/dashboards", {}, "", 404, Err("namespace not found")},
      {"GET", "/api/nosuchspace1/cards/1", {}, "", 404, Err("namespace not found")},
      // An item operation judges its path, then the owner, then a placement's
      // card id, and opens the namespace last (an administrator may change any).
      {"GET", "/api/nosuchspace1/dashboards/7a", {}, "", 400, badPath},
      {"DELETE", "/api/nosuchspace1/dashboards/5/cards/1", {{"X-API-Key", a.key}}, "", 403, Err("not your namespace")},
      {"POST", "/api/nosuchspace1/dashboards/5/cards/12x", {{"X-API-Key", root.key}}, "", 400, Err("invalid card id")},
      {"PUT", "/api/nosuchspace1/dashboards/5/cards/12", {{"X-API-Key", root.key}}, "{}", 404, Err("namespace not found")},
      {"PUT", "/api/nosuchspace1/dashboards/5/reorder", {{"X-API-Key", root.key}}, "", 404, Err("namespace not found")},
      {"DELETE", "/api/nosuchspace1/cards/3", {{"X-API-Key", root.key}}, "", 404, Err("namespace not found")},
  };
  for (const Row& row : rows) {
    auto r = server_->Fetch(row.method, row.path, row.request, row.headers);
    SCOPED_TRACE(row.method + " " + row.path);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (!row.body.empty()) {
      EXPECT_EQ(r.body, row.body);
    }
    if (row.status >= 400) {
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
      EXPECT_EQ(r.Header("Allow"), "");
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "");
    }
  }
  // Nothing above created a database for a namespace without an account.
  EXPECT_FALSE(std::filesystem::exists(server_->data_dir() + "/namespaces/nosuchspace1.db"));
  EXPECT_FALSE(std::filesystem::exists(server_->data_dir() + "/namespaces/x.db"));
}

TEST_F(APIDispatch, IdsWithSignAndLeadingZerosAddressTheSameDashboard) {
  TestAccount a = MakeAccount();
  int64_t id = NewDashboard(a, "Zeros");
  std::string plain = Call("GET", "/api/" + a.ns + "/dashboards/" + std::to_string(id)).body;
  ASSERT_NE(plain.find("Zeros"), std::string::npos);
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/dashboards/00" + std::to_string(id)).body, plain);
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/dashboards/+" + std::to_string(id)).body, plain);
}

TEST_F(APIDispatch, CardTypesForAnyNamespace) {
  auto r = Call("GET", "/api/not-an-account/card-types");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind("{\"defaults\":{", 0), 0u) << r.body.substr(0, 40);
  auto b = Body(r);
  ASSERT_EQ(b["types"].size(), 16u);
  EXPECT_TRUE(std::is_sorted(b["types"].begin(), b["types"].end()));
  EXPECT_NE(std::find(b["types"].begin(), b["types"].end(), "admin-metric"), b["types"].end())
      << b["types"].dump();
  // Default texts are pretty-printed JSON held as strings.
  std::string metric = b["defaults"]["metric"];
  EXPECT_NE(metric.find('\n'), std::string::npos);
  EXPECT_TRUE(nlohmann::json::parse(metric).is_object());
}

}  // namespace
}  // namespace quorvin::apitest
