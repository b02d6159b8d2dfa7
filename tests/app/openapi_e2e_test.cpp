// The served API description: valid OpenAPI 3.1 by a real validator, and
// listing exactly the operations the API dispatchers serve.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/api_routes.h"
#include "handler/api/openapi.h"
#include "testutil/paths.h"
#include "testutil/server_process.h"
#include "testutil/temp_dir.h"

namespace quorvin::app {
namespace {

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs the validator script on a file; its output lists "METHOD path".
RunResult validate(const std::string& file) {
  std::string cmd = std::string("node '") + testutil::SourceDir() + "/tests/tools/validate_openapi.mjs' '" + file +
                    "' 2>&1";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.insert(l);
  return out;
}

// A concrete request path for a template.
std::string concrete(std::string path) {
  for (auto [from, to] : {std::pair{"{namespace}", "probeNamespace"}, {"{id}", "1"}, {"{cardid}", "2"}})
    if (auto i = path.find(from); i != std::string::npos) path.replace(i, std::string(from).size(), to);
  return path;
}

TEST(OpenAPIE2E, ServedDocumentIsValidAndMatchesTheDispatchers) {
  testutil::ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.Stderr();
  auto res = server.Fetch("GET", "/openapi.json");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  auto doc = nlohmann::json::parse(res.body, nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_TRUE(doc["components"]["securitySchemes"].contains("apiKeyHeader"));
  EXPECT_TRUE(doc["components"]["securitySchemes"].contains("apiKeyCookie"));

  testutil::TempDir tmp;
  std::string file = tmp.path() + "/served.json";
  std::ofstream(file) << res.body;
  RunResult valid = validate(file);
  ASSERT_EQ(valid.status, 0) << valid.out;

  // The same routes as the dispatch tables, no more and no fewer.
  std::set<std::string> served;
  for (const auto& r : NewAPIRouteTable(nullptr, nullptr, nullptr)->DocumentedForTest()) served.insert(r);
  EXPECT_EQ(lines(valid.out), served);

  // The validator does reject broken descriptions: one without its info
  // object, one with an answer that lacks its description.
  auto broken = doc;
  broken.erase("info");
  std::ofstream(tmp.path() + "/broken.json") << broken.dump();
  EXPECT_NE(validate(tmp.path() + "/broken.json").status, 0);
  broken = doc;
  broken["paths"]["/api/{namespace}/cards"]["get"]["responses"]["200"].erase("description");
  std::ofstream(tmp.path() + "/broken2.json") << broken.dump();
  EXPECT_NE(validate(tmp.path() + "/broken2.json").status, 0);
}

// Every listed operation is reached through the real router: the answer is
// never the dispatcher's own 405 or "invalid path".
TEST(OpenAPIE2E, EveryListedOperationIsServed) {
  testutil::ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.Stderr();
  for (const std::string& r : NewAPIRouteTable(nullptr, nullptr, nullptr)->DocumentedForTest()) {
    std::string method = r.substr(0, r.find(' ')), path = r.substr(r.find(' ') + 1);
    auto res = server.Fetch(method, concrete(path), "{}");
    EXPECT_NE(res.status, 405) << r << ": " << res.body;
    EXPECT_EQ(res.body.find("invalid path"), std::string::npos) << r << ": " << res.body;
    EXPECT_NE(res.status, 302) << r;
  }
  EXPECT_EQ(server.Fetch("POST", "/openapi.json").status, 405);
}

TEST(OpenAPI, MissingOrMalformedDocument) {
  testutil::TempDir tmp;
  EXPECT_FALSE(handler::LoadOpenAPIDocument(tmp.path() + "/none.json"));
  std::ofstream(tmp.path() + "/list.json") << "[1]";
  EXPECT_FALSE(handler::LoadOpenAPIDocument(tmp.path() + "/list.json"));
  // Without a document the route says so instead of serving nothing.
  auto h = handler::NewOpenAPIHandler("");
  http::Request req;
  req.method = "GET";
  http::Response res;
  h(req, res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "{\"error\":\"API description not installed\"}\n");
}

}  // namespace
}  // namespace quorvin::app
