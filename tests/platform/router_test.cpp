/*
 * Checks the HTTP router with routes shaped like the real table. It covers which pattern takes a
 * request, when a 301 redirect answers instead, the 404 fallback, and ServeQuick, which answers
 * only when no full handler has to run. MakeRequest splits a target into raw path, query and
 * decoded path, and Serve runs one request through Router::Serve.
 */
#include <gtest/gtest.h>

#include "platform/http/router.h"

namespace quorvin::http {
namespace {

// A router with the shapes of the real route table; each handler answers
// with its pattern so the test sees who took the request.
Router MakeRouter() {
  Router r;
  auto tag = [](std::string name) {
    // Each handler writes its own pattern as the body, so the status stays 200 and the body names
    // the pattern that won.
    return [name](Request&, Response& res) { res.body = name; };
  };
  for (const char* p : {"/", "/register", "/docs", "/docs/", "/d/", "/p/", "/c/", "/static/", "/admin",
                        "/admin/dashboard", "/api/{namespace}/dashboards", "/api/{namespace}/dashboards/",
                        "/api/{namespace}/cards", "/api/{namespace}/cards/", "/api/{namespace}/account",
                        "/api/{namespace}/account/role", "/api/{namespace}/account/regenerate-api-key"})
    r.Handle(p, tag(p));
  return r;
}

Request MakeRequest(std::string method, std::string target) {
  Request req;
  req.method = std::move(method);
  req.target = target;
  size_t q = target.find('?');
  // raw_path keeps escapes such as %2F while path is decoded, so every target used here must
  // decode without error.
  req.raw_path = target.substr(0, q);
  if (q != std::string::npos) req.raw_query = target.substr(q + 1);
  req.path = PercentDecode(req.raw_path, false).value();
  return req;
}

Response Serve(const Router& r, std::string method, std::string target) {
  Request req = MakeRequest(std::move(method), std::move(target));
  Response res;
  r.Serve(req, res);
  return res;
}

TEST(Router, MostSpecificPatternWins) {
  Router r = MakeRouter();
  // Patterns ending in '/' cover their whole subtree and the others match only exactly, so
  // "/register/" and "/admin/" fall back to "/". {namespace} takes one segment, and
  // "/api/a%2Fb/cards" still matches because its raw %2F does not split a segment.
  struct Case { const char* target; const char* want; } cases[] = {
      {"/", "/"}, {"/register", "/register"}, {"/register/", "/"}, {"/docs", "/docs"},
      {"/docs/x/y", "/docs/"}, {"/d/abc", "/d/"}, {"/admin", "/admin"}, {"/admin/", "/"},
      {"/admin/dashboard", "/admin/dashboard"}, {"/api/x/dashboards", "/api/{namespace}/dashboards"},
      {"/api/x/dashboards/7", "/api/{namespace}/dashboards/"},
      {"/api/x/dashboards/", "/api/{namespace}/dashboards/"},
      {"/api/x/account", "/api/{namespace}/account"}, {"/api/x/account/", "/"},
      {"/api/x/account/role", "/api/{namespace}/account/role"}, {"/api/x", "/"},
      {"/api/a%2Fb/cards", "/api/{namespace}/cards"}, {"/favicon.ico", "/"},
      {"/api/x/whatever", "/"},
  };
  for (auto& c : cases) {
    Response res = Serve(r, "GET", c.target);
    EXPECT_EQ(res.status, 200) << c.target;
    EXPECT_EQ(res.body, c.want) << c.target;
  }
}

TEST(Router, Redirects) {
  Router r = MakeRouter();
  // A subtree pattern reached without its slash redirects to the slashed form and keeps the query.
  // Unclean paths redirect to their cleaned form, so "/d/x/.." goes to "/d".
  struct Case { const char* target; const char* location; } cases[] = {
      {"/d", "/d/"}, {"/p?x=1", "/p/?x=1"}, {"/c", "/c/"}, {"/static", "/static/"},
      {"/d/./x", "/d/x"}, {"/d//x?q=a%20b", "/d/x?q=a%20b"}, {"/a/../register", "/register"},
      {"/d/x/..", "/d"},
  };
  for (auto& c : cases) {
    Response res = Serve(r, "GET", c.target);
    EXPECT_EQ(res.status, 301) << c.target;
    EXPECT_EQ(res.headers.Get("Location"), c.location) << c.target;
  }
  // Exact patterns of their own are never redirected.
  EXPECT_EQ(Serve(r, "GET", "/docs").status, 200);
  EXPECT_EQ(Serve(r, "GET", "/api/x/dashboards").status, 200);
}

TEST(Router, NoRouteIsNotFound) {
  Router r;
  r.Handle("/x", [](Request&, Response& res) { res.body = "x"; });
  // With no "/" pattern nothing catches the leftover paths, so an unknown path gets a 404.
  EXPECT_EQ(Serve(r, "GET", "/y").status, 404);
}

TEST(Router, ServeQuickAnswersOnlyWhatNeedsNoHandler) {
  Router r;
  r.Handle("/slow", [](Request&, Response& res) { res.body = "slow"; });
  // The third argument is the quick handler. It returns true once it has answered, and false to
  // leave the request for the full handler.
  r.Handle("/c/", [](Request&, Response& res) { res.body = "full"; },
           [](const Request& req, Response& res) {
             if (!req.path.ends_with("/held")) return false;
             res.status = 200;
             res.body = "quick";
             return true;
           });
  struct Case {
    const char* target;
    bool answered;
    const char* pattern;
    int status;
    const char* body;
  } cases[] = {
      {"/c/ns/held", true, "/c/", 200, "quick"},
      {"/c/ns/other", false, "", 0, ""},       // the quick handler declines
      {"/slow", false, "", 0, ""},             // no quick handler
      {"/c/./ns/held", true, "/c/", 301, ""},  // the router's own redirect
      {"/c", true, "", 301, ""},
      {"/nothing", true, "", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    Response res;
    res.status = 0;  // stays 0 unless something answers
    // ServeQuick returns the pattern that answered, which is empty for the router's own redirects
    // and 404s. It returns no value when the request still needs a full handler.
    auto pattern = r.ServeQuick(MakeRequest("GET", c.target), res);
    ASSERT_EQ(pattern.has_value(), c.answered) << c.target;
    EXPECT_EQ(res.status, c.status) << c.target;
    // Redirect bodies are left unchecked; only their status is compared.
    if (c.status != 301) EXPECT_EQ(res.body, c.body) << c.target;
    if (pattern) EXPECT_EQ(*pattern, c.pattern) << c.target;
    if (!pattern) EXPECT_TRUE(res.headers.entries().empty()) << c.target << ": a declined request is left untouched";
  }
  // What was declined is still served in full.
  EXPECT_EQ(Serve(r, "GET", "/c/ns/other").body, "full");
}

}  // namespace
}  // namespace quorvin::http
