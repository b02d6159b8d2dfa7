// The /metrics endpoint: access rule, a strict check of the exposition
// format (and promtool's), and counters that move with real
// requests to the real server.
#include "handler/ops/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/metrics/counters.h"
#include "testutil/server_process.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

// A strict reading of the Prometheus text format (0.0.4): every line is a
// HELP, a TYPE or a sample; names and labels are well formed, label values
// properly escaped, values numbers; a family is declared once, before its
// samples, which stay together; histogram buckets are cumulative and end
// in +Inf equal to _count. Returns the problems found.
std::vector<std::string> checkExposition(const std::string& text) {
  // Problems are collected rather than returned at the first one, so a single run reports all of
  // them.
  std::vector<std::string> problems;
  // Empty text counts as lacking the final newline.
  if (text.empty() || text.back() != '\n') problems.push_back("text does not end in a newline");
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
  static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
  static const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")*)?\})? (-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?|\+Inf|-Inf|NaN))");
  // `types` maps each family to its declared type. `current` is the family of the latest TYPE, and
  // `closed` holds families whose block has already ended. The three bucket maps are keyed by a
  // series' labels with le removed.
  std::map<std::string, std::string> types;
  std::set<std::string> closed;
  std::string current;
  std::map<std::string, double> last_bucket, inf_bucket, counts;
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    std::smatch m;
    auto where = "line " + std::to_string(n) + ": ";
    // HELP lines pass anywhere, with no check of their order against TYPE.
    if (std::regex_match(line, m, help)) continue;
    if (std::regex_match(line, m, type)) {
      if (types.count(m[1])) problems.push_back(where + "second TYPE for " + m[1].str());
      types[m[1]] = m[2];
      // A new TYPE closes the previous family, so any later sample of that family counts as split.
      if (!current.empty()) closed.insert(current);
      current = m[1];
      continue;
    }
    if (!std::regex_match(line, m, sample)) {
      problems.push_back(where + "malformed: " + line);
      continue;
    }
    std::string name = m[1], family = name;
    for (const char* suffix : {"_bucket", "_sum", "_count"})
      if (!types.count(family) && family.ends_with(suffix)) family = family.substr(0, family.size() - strlen(suffix));
    if (!types.count(family)) problems.push_back(where + "sample before its TYPE: " + name);
    // For example, after "# TYPE a counter" and "# TYPE b gauge", a sample "a 1" is flagged
    // because a is closed.
    if (family != current || closed.count(family)) problems.push_back(where + "family not contiguous: " + name);
    // Only histogram samples go on to the bucket checks below.
    if (types[family] != "histogram") continue;
    std::string labels = m[2];
    // Group 7 is the value: group 1 is the name, group 2 the braces with labels, and groups 3 to 6
    // lie inside the label list.
    double value = std::strtod(m[7].str().c_str(), nullptr);
    // Removing le lets a series' buckets line up with its _count. For example,
    // {route="/x",le="0.5"} becomes {route="/x"}.
    std::string series = std::regex_replace(labels, std::regex(R"(,?le="[^"]*")"), "");
    if (name.ends_with("_bucket")) {
      if (labels.find("le=\"") == std::string::npos) problems.push_back(where + "bucket without le");
      // A missing entry reads 0, so the first bucket of a series is compared with zero.
      if (value < last_bucket[series]) problems.push_back(where + "buckets not cumulative");
      last_bucket[series] = value;
      if (labels.find("le=\"+Inf\"") != std::string::npos) inf_bucket[series] = value;
    } else if (name.ends_with("_count")) {
      counts[series] = value;
    }
  }
  // Each _count must equal the +Inf bucket of the same series. A series with buckets but no _count
  // is not compared.
  for (const auto& [series, c] : counts)
    if (!inf_bucket.count(series) || inf_bucket[series] != c) problems.push_back("+Inf bucket != _count for " + series);
  return problems;
}

TEST(Metrics, StrictCheckCatchesBrokenText) {
  EXPECT_TRUE(checkExposition("# TYPE a counter\na 1\n").empty());
  const char* broken[] = {
      "a 1\n",                                              // no TYPE
      "# TYPE a counter\na{x=\"1} 1\n",                      // unterminated label value
      "# TYPE a counter\na one\n",                          // not a number
      "# TYPE a counter\n# TYPE b gauge\nb 1\na 1\n",       // family split
      "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_count 1\n",  // not cumulative
      "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_count 3\n",                         // +Inf != count
      "# TYPE a counter\na 1",                              // no final newline
  };
  // Only the presence of a problem is checked, not how many are reported.
  for (const char* t : broken) EXPECT_FALSE(checkExposition(t).empty()) << t;
}

TEST(Metrics, AccessNeedsTheAdminTokenOrALoopbackPeer) {
  struct Case {
    std::string remote, auth, token;
    bool allowed;
  };
  // Loopback peers pass without a header: all of 127/8, ::1 and IPv4-mapped loopback. Any other
  // peer needs exactly "Bearer <token>", with the scheme matched case-sensitively. With no token
  // configured, no header admits a remote peer.
  const Case cases[] = {
      {"127.0.0.1:4000", "", "", true},
      {"127.8.9.1:4000", "", "", true},
      {"[::1]:4000", "", "", true},
      {"[::ffff:127.0.0.1]:4000", "", "", true},
      {"192.0.2.7:4000", "", "secret", false},
      {"192.0.2.7:4000", "Bearer secret", "secret", true},
      {"192.0.2.7:4000", "Bearer secre", "secret", false},
      {"192.0.2.7:4000", "bearer secret", "secret", false},
      {"192.0.2.7:4000", "secret", "secret", false},
      {"192.0.2.7:4000", "Bearer ", "", false},  // no token configured: only loopback
      {"[2001:db8::1]:4000", "", "secret", false},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.remote_addr = c.remote;
    // An empty auth string means the header is absent, not present but blank.
    if (!c.auth.empty()) req.headers.Add("Authorization", c.auth);
    EXPECT_EQ(MetricsAllowed(req, c.token), c.allowed) << c.remote << " / " << c.auth;
  }
  auto h = NewMetricsHandler({}, "secret");
  http::Request req;
  req.method = "GET";
  req.remote_addr = "192.0.2.7:4000";
  http::Response res;
  h(req, res);
  EXPECT_EQ(res.status, 403);
  // The 403 body must not leak any metric name.
  EXPECT_EQ(res.body.find("quorvin_"), std::string::npos);
}

// The value of one sample line ("name{labels}") in an exposition, or -1.
double sampleValue(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(series + " ")) return std::strtod(line.c_str() + series.size() + 1, nullptr);
  return -1;
}

TEST(MetricsE2E, CountersMoveWithRealRequests) {
  // The admin token set here is the one presented as a Bearer header further down.
  testutil::ServerProcess server({.env = {{"QUORVIN_ADMIN_TOKEN", "metrics-token"}, {"QUORVIN_NO_RATE_LIMIT", "0"}}});
  ASSERT_TRUE(server.ready()) << server.Stderr();
  // This first fetch carries no token, so it relies on the loopback rule.
  auto before = server.Fetch("GET", "/metrics");
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_TRUE(before.Header("Content-Type").starts_with("text/plain; version=0.0.4")) << before.Header("Content-Type");

  const std::string form = "email=m%40example.com&name=M&use_type=personal&terms=true";
  const std::vector<std::pair<std::string, std::string>> form_headers = {
      {"Content-Type", "application/x-www-form-urlencoded"}};
  auto signup = server.Fetch("POST", "/register", form, form_headers);
  EXPECT_EQ(signup.status, 200);
  std::smatch ns;
  // The new namespace is the 12-character segment after /d/ in the signup response.
  ASSERT_TRUE(std::regex_search(signup.body, ns, std::regex("/d/([A-Za-z0-9]{12})"))) << signup.body;
  // A rendered card: first a miss, then a hit.
  EXPECT_EQ(server.Fetch("GET", "/c/" + ns[1].str() + "/1").status, 200);
  EXPECT_EQ(server.Fetch("GET", "/c/" + ns[1].str() + "/1").Header("X-Cache"), "HIT");
  for (int i = 0; i < 6; ++i) server.Fetch("POST", "/register", "email=x", form_headers);
  // The namespace "none" is looked up under its route pattern. The counter's route label is
  // "/api/{namespace}/card-types", not the raw path.
  for (int i = 0; i < 3; ++i) server.Fetch("GET", "/api/none/card-types");
  // PATCH is counted in the 4xx series, and all four requests land in the duration histogram.
  server.Fetch("PATCH", "/api/none/card-types");

  auto after = server.Fetch("GET", "/metrics", "", {{"Authorization", "Bearer metrics-token"}});
  ASSERT_EQ(after.status, 200);
  auto problems = checkExposition(after.body);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n" << after.body;

  auto delta = [&](const std::string& series) {
    // A series missing before the requests counts up from zero.
    return sampleValue(after.body, series) - std::max(0.0, sampleValue(before.body, series));
  };
  EXPECT_EQ(delta(R"(quorvin_http_requests_total{route="/api/{namespace}/card-types",code="2xx"})"), 3);
  EXPECT_EQ(delta(R"(quorvin_http_requests_total{route="/api/{namespace}/card-types",code="4xx"})"), 1);
  EXPECT_EQ(delta(R"(quorvin_http_request_duration_seconds_count{route="/api/{namespace}/card-types"})"), 4);
  EXPECT_EQ(delta("quorvin_welcome_emails_sent_total"), 1);
  // At least one open, since the server may open namespace databases at other times too.
  EXPECT_GE(delta("quorvin_namespace_db_opens_total"), 1);
  // Five sign-ups a minute: the first and four rejected forms pass, two are refused.
  EXPECT_EQ(delta("quorvin_signups_rate_limited_total"), 2);
  EXPECT_GE(sampleValue(after.body, "quorvin_open_connections"), 1);
  // The start time is in Unix seconds, so it must be a large wall-clock value rather than zero or
  // a monotonic reading.
  EXPECT_GT(sampleValue(after.body, "process_start_time_seconds"), 1.7e9);
  EXPECT_NE(after.body.find("quorvin_build_info{version=\""), std::string::npos);
  EXPECT_EQ(delta("quorvin_render_cache_misses_total"), 1);
  EXPECT_EQ(delta("quorvin_render_cache_hits_total"), 1);

  // Prometheus' own checker agrees (the setup script installs it).
  ASSERT_EQ(std::system("command -v promtool >/dev/null 2>&1"), 0) << "promtool is not installed";
  testutil::TempDir tmp;
  std::ofstream(tmp.path() + "/m.txt") << after.body;
  // Exit status 0 means promtool found nothing wrong with the exposition.
  EXPECT_EQ(std::system(("promtool check metrics < '" + tmp.path() + "/m.txt'").c_str()), 0);
  // Only GET is served on /metrics.
  EXPECT_EQ(server.Fetch("POST", "/metrics").status, 405);
}

}  // namespace
}  // namespace quorvin::handler
