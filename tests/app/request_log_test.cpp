/*
 * Checks how request log lines are built and whether they hide credentials. RedactedPath replaces
 * the segment after /api, /d and /c with {namespace} and everything after /p with {token}; it also
 * drops the query and percent-encodes blanks and control bytes. RequestLogLine joins host without
 * port, method, redacted path, status, body size and duration. WithRequestLog wraps a handler and
 * hands one line per call to a sink. The end-to-end test searches the real binary's stderr for the
 * line and for leaked secrets.
 */
#include "app/request_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testutil/server_process.h"

namespace quorvin::app {
namespace {

TEST(RequestLog, RedactsCredentialsInPaths) {
  struct Case {
    const char* path;
    const char* want;
  };
  // The segment after a marker is replaced whatever it holds, even "..". That is why
  // "/api/../p/..." keeps both markers and hides both segments.
  const Case cases[] = {
      {"/api/AbCdEf123456/dashboards/7", "/api/{namespace}/dashboards/7"},
      {"/api/AbCdEf123456", "/api/{namespace}"},
      {"/d/AbCdEf123456/2", "/d/{namespace}/2"},
      {"/c/AbCdEf123456/5", "/c/{namespace}/5"},
      {"/p/SecretToken12345", "/p/{token}"},
      {"/p/SecretToken12345/more/parts", "/p/{token}"},
      // Unclean paths still hide what follows the credential's marker.
      {"/x/../p/SecretToken12345", "/x/../p/{token}"},
      {"//d/AbCdEf123456", "//d/{namespace}"},
      {"/api/../p/SecretToken12345", "/api/{namespace}/p/{token}"},
      {"/register?email=a@b", "/register"},
      {"/static/app.css", "/static/app.css"},
      {"/", "/"},
      // Control bytes and blanks cannot break or fake a line.
      {"/a b\n200", "/a%20b%0A200"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedPath(c.path), c.want) << c.path;
}

TEST(RequestLog, LineHasAddressMethodPathStatusBytesDuration) {
  http::Request req;
  req.method = "POST";
  req.path = "/api/AbCdEf123456/cards";
  req.raw_query = "key=abc";
  req.remote_addr = "192.0.2.7:51234";
  req.headers.Add("X-API-Key", "k3yk3yk3y");
  http::Response res;
  res.status = 201;
  res.body = "0123456789";
  std::string line = RequestLogLine(req, res, std::chrono::microseconds(1500));
  // The port is stripped, and the query, the API key header and the namespace all stay out of the
  // line. The 10 body bytes are counted, and 1500 µs prints as 1.500ms.
  EXPECT_EQ(line, "192.0.2.7 POST /api/{namespace}/cards 201 10 1.500ms");

  req.remote_addr = "[::1]:80";
  req.method = "HEAD";
  // The brackets of an IPv6 host are removed along with the port. HEAD logs 0 bytes even though
  // the body holds 10.
  EXPECT_EQ(RequestLogLine(req, res, std::chrono::milliseconds(2)), "::1 HEAD /api/{namespace}/cards 201 0 2.000ms");
}

TEST(RequestLog, WrapperLogsOneLinePerRequest) {
  std::vector<std::string> lines;
  auto h = WithRequestLog([](http::Request&, http::Response& res) { res.status = 404; },
                          [&](std::string_view l) { lines.emplace_back(l); });
  http::Request req;
  req.method = "GET";
  req.path = "/nowhere";
  req.remote_addr = "127.0.0.1:1";
  http::Response res;
  h(req, res);
  ASSERT_EQ(lines.size(), 1u);
  // Only the prefix is compared, because the duration at the end depends on timing.
  EXPECT_TRUE(lines[0].starts_with("127.0.0.1 GET /nowhere 404 0 ")) << lines[0];
}

// The real binary: off by default, on with the variable or the flag, and
// never shows the namespace, key, share token or query.
TEST(RequestLogE2E, OffByDefaultOnWithVariableOrFlag) {
  const std::string target = "/p/SecretToken12345?q=hidden";
  const std::string ns_path = "/api/NsSecret1234/dashboards";
  // regex_search finds this line anywhere in stderr: a date and time stamp, then the client
  // address, GET, the redacted token path, status, bytes and duration.
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 127\.0\.0\.1 GET /p/\{token\} \d{3} \d+ [0-9.]+ms\n)");

  testutil::ServerProcess off;
  ASSERT_TRUE(off.ready()) << off.Stderr();
  off.Fetch("GET", target);
  // Without the variable or flag, nothing mentioning /p/ reaches stderr.
  EXPECT_EQ(off.Stderr().find("/p/"), std::string::npos) << off.Stderr();

  testutil::ServerProcess by_env({.env = {{"QUORVIN_ACCESS_LOG", "1"}}});
  testutil::ServerProcess by_flag({.args = {"-access-log"}});
  for (auto* s : {&by_env, &by_flag}) {
    ASSERT_TRUE(s->ready()) << s->Stderr();
    s->Fetch("GET", target);
    s->Fetch("POST", ns_path, "{}", {{"X-API-Key", "KeySecret"}});
    std::string err = s->Stderr();
    EXPECT_TRUE(std::regex_search(err, line)) << err;
    EXPECT_NE(err.find("POST /api/{namespace}/dashboards 401 "), std::string::npos) << err;
    // The token, the query value, the namespace and the header key must each be absent from all of
    // stderr.
    for (const char* secret : {"SecretToken12345", "hidden", "NsSecret1234", "KeySecret"})
      EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in " << err;
  }
}

}  // namespace
}  // namespace quorvin::app
