// Fuzz target: the router with the application's kinds of patterns (exact,
// prefix, one-segment wildcards), including its redirects to clean paths.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/router.h"
#include "platform/http/url.h"

std::vector<std::string> FuzzSeeds() {
  return {"GET /api/abc/dashboards/1/cards/2", "POST /api/ns/cards", "GET /c/ns/07", "GET /static/../x",
          "DELETE /api/ns/dashboards/", "GET //d/ns/?x=1", "HEAD /docs/"};
}

std::vector<std::string> FuzzTokens() { return {"/", "//", "/..", "/.", "%2F", "?", "{", "}", "api", "GET ", " "}; }

namespace {

// The router is built on the first call and never freed, so every input shares it. Its patterns
// are exact paths, trailing-slash prefixes, and paths with one {namespace} segment. The handler
// only writes the path.
const quorvin::http::Router& TheRouter() {
  using namespace quorvin::http;
  static Router* r = [] {
    auto* router = new Router();
    Handler ok = [](Request& req, Response& res) { res.body = req.path; };
    for (const char* p : {"/", "/register", "/health", "/docs", "/docs/", "/d/", "/p/", "/c/", "/admin",
                          "/admin/dashboard", "/static/", "/api/{namespace}/dashboards", "/api/{namespace}/dashboards/",
                          "/api/{namespace}/cards", "/api/{namespace}/cards/", "/api/{namespace}/session",
                          "/api/{namespace}/account/role"})
      router->Handle(p, ok);
    return router;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin::http;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The input reads as "METHOD target": the text before the first space is the method. With no
  // space, the whole input is the method and the target is "/".
  size_t space = text.find(' ');
  Request req;
  req.method = std::string(text.substr(0, space));
  req.target = space == std::string_view::npos ? "/" : std::string(text.substr(space + 1));
  // The target splits at its first '?'. For example, "/d/ns/?x=1" gives raw_path "/d/ns/" and
  // raw_query "x=1".
  size_t q = req.target.find('?');
  req.raw_path = req.target.substr(0, q);
  if (q != std::string::npos) req.raw_query = req.target.substr(q + 1);
  // When percent-decoding fails, as for "%zz", the undecoded path is used, so the router still
  // gets a path.
  auto decoded = PercentDecode(req.raw_path, false);
  req.path = decoded ? *decoded : req.raw_path;
  req.headers.Add("Host", "example.test");
  Response res;
  TheRouter().Serve(req, res);
  return 0;
}
