// The dashboard page, its view model and the card page, driven through the
// handler with a real data directory and a template that prints the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/namespace_db.h"
#include "testutil/paths.h"
#include "handler/pages/dashboard.h"
#include "handler/pages/errorpage.h"
#include "platform/clock.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

// Prints every member of the view model on its own line.
constexpr std::string_view kModelTemplate =
    "ns={{.Namespace}}\nshared={{.IsShared}}\nrole={{.Role}}\n"
    "dash={{.Dashboard.ID}}|{{.Dashboard.Name}}|{{.Dashboard.BgColor}}|{{.Dashboard.PublicToken}}|"
    "{{.Dashboard.RefreshInterval}}\n"
    "nav={{range .Dashboards}}{{.ID}}:{{.Name}}:{{.CardCount}};{{end}}\n"
    "cards={{range .Cards}}{{.CardID}}|{{.Size}}|{{.SizeClasses}}|"
    "{{range .Tags}}[{{.Text}},{{.BgColor}},{{.TextColor}}]{{end}};{{end}}\n"
    "date={{.Date}}\n"
    "types={{range .CardTypes}}{{.}},{{end}}\n"
    "label={{index .CardTypeLabels \"metric\"}}\n"
    "<script>var d = {{.CardDefaultsJSON}}; var r = {{.CardRequiredMap}};</script>\n";

// Builds one handler over a fresh temporary directory. The layout is written before
// NewDashboardHandler runs because the handler reads it at construction and fails without it. The
// card renderer reads the card templates from the source tree, so card HTML, type lists and labels
// are the shipped ones.
struct Fixture {
  testutil::TempDir dir;
  std::shared_ptr<db::AdminDB> admin;
  std::shared_ptr<cache::FilesystemCache> cache;
  std::shared_ptr<DashboardHandler> handler;

  explicit Fixture(std::string_view layout = kModelTemplate) {
    // Pointing InitErrorTemplate at a directory that does not exist succeeds and leaves error
    // pages in plain text, which is why expected error bodies are built with PlainError.
    EXPECT_TRUE(InitErrorTemplate(dir.Join("no-templates")));  // plain-text error pages
    std::filesystem::create_directories(dir.Join("templates/layouts"));
    std::ofstream(dir.Join("templates/layouts/dashboard.html")) << layout;
    auto a = db::AdminDB::Open(dir.Join("data"));
    EXPECT_TRUE(a) << a.error().message();
    admin = std::make_shared<db::AdminDB>(std::move(*a));
    cache = std::make_shared<cache::FilesystemCache>(dir.Join("cache"), 300);
    auto r = NewCardRenderer(std::string(quorvin::testutil::SourceDir()) + "/templates/cards");
    EXPECT_TRUE(r) << r.error().message();
    auto h = NewDashboardHandler(admin, cache, std::make_shared<CardRenderer>(std::move(*r)), dir.Join("templates"),
                                 dir.Join("data"));
    EXPECT_TRUE(h) << h.error().message();
    handler = *h;
  }

  // Creates an account whose namespace is ns. Without an explicit key, one is derived from the
  // namespace, so "nsA" gets "nsA-key-0123456789abcdef". Tests that send a key by header or cookie
  // pass their own.
  void Account(const std::string& ns, const std::string& role = "free", const std::string& key = "") {
    std::string k = key.empty() ? ns + "-key-0123456789abcdef" : key;
    ASSERT_TRUE(admin->CreateAccount(ns + "@example.com", ns, k, "Test", "", "", true, role));
  }
  // Opens the namespace's own database under the shared data directory. Dashboards and cards
  // created through it are what the handler later reads from disk.
  db::NamespaceDB Open(const std::string& ns) {
    auto n = db::NamespaceDB::Open(dir.Join("data"), ns);
    EXPECT_TRUE(n) << n.error().message();
    return std::move(*n);
  }

  // Builds a GET request and routes it by path prefix. /d/ goes to the owner page, /p/ to the
  // shared page (including its /p/<token>/c/ card paths) and /c/ to the card page. Any other path
  // leaves the response default-constructed.
  http::Response Get(const std::string& path, const std::string& query = "",
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request req;
    req.method = "GET";
    req.path = path;
    req.raw_path = path;
    req.raw_query = query;
    // The target carries the query as well, matching raw_query, so the handler sees the same
    // parameters whichever field it reads.
    req.target = query.empty() ? path : path + "?" + query;
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    http::Response res;
    if (path.starts_with("/d/")) handler->ServeHTTP(req, res);
    if (path.starts_with("/p/")) handler->ServePublic(req, res);
    if (path.starts_with("/c/")) handler->ServeCard(req, res);
    return res;
  }
};

// Returns the value of a key=value line in a rendered body, matching the key only at the start of
// the body or of a line. For body "ns=a\nshared=false\n" and key "shared", the search finds
// "\nshared=" at 4, moves to 5, starts the value at 5+6+1=12 and returns "false". A last line
// without a newline runs to the end, and a missing key returns a marker naming it.
std::string Line(const std::string& body, const std::string& key) {
  size_t at = body.find("\n" + key + "=");
  if (body.starts_with(key + "=")) at = 0; else if (at != std::string::npos) ++at;
  if (at == std::string::npos) return "<missing " + key + ">";
  size_t start = at + key.size() + 1;
  return body.substr(start, body.find('\n', start) - start);
}

// Rebuilds the plain-text error body: code, space, title, newline, message, newline, e.g. "404 Not
// Found\nNamespace not found.\n".
std::string PlainError(int code, const std::string& title, const std::string& msg) {
  return std::to_string(code) + " " + title + "\n" + msg + "\n";
}

// The view date is a three-letter month, a zero-padded two-digit day and the year. The time of day
// never changes it, so 23:59 on 5 March still prints "Mar 05, 2025".
TEST(DashboardView, DateFormat) {
  EXPECT_EQ(formatViewDate(clock::LocalDate(2025, 3, 5, 23, 59)), "Mar 05, 2025");
  EXPECT_EQ(formatViewDate(clock::LocalDate(1999, 12, 31)), "Dec 31, 1999");
  EXPECT_EQ(formatViewDate(clock::LocalDate(2024, 1, 1, 0, 0)), "Jan 01, 2024");
}

// A size "WxH" spans W columns and, when taller than one row, H rows; a
// size the grid does not offer (or any other text) takes one cell.
TEST(DashboardView, SizeClasses) {
  // Derives the expected classes from the two digits. "2x3" gives "md:col-span-2 lg:col-span-2
  // md:row-span-3", while "2x1" stops after the column spans.
  for (const char* size : {"1x1", "2x1", "1x2", "2x2", "2x3", "3x2", "3x3"}) {
    std::string w(1, size[0]), h(1, size[2]);
    std::string want = "md:col-span-" + w + " lg:col-span-" + w + (h == "1" ? "" : " md:row-span-" + h);
    EXPECT_EQ(sizeClasses(size), want) << size;
  }
  // Only exact spellings count. "3x1" is not offered, "2X2" uses a capital X and "1x1 " has a
  // trailing space. All of them, like the empty string, fall back to the single-cell classes.
  for (const char* other : {"3x1", "", "2X2", "1x1 "}) EXPECT_EQ(sizeClasses(other), sizeClasses("1x1")) << other;
}

// Tags are read in order from the configuration's tags array. Non-objects and objects without a
// non-empty string text are skipped, a non-string bg_color becomes empty, and only the first three
// valid tags are kept. Here "a" is kept whole; 7, the empty text and the text-less entry are
// skipped; "b" keeps an empty background; "c" is third; and "d" is dropped.
TEST(DashboardView, Tags) {
  auto t = cardTags(R"({"tags":[{"text":"a","bg_color":"#111","text_color":"#eee"},7,{"text":""},
      {"text":"b","bg_color":5},{"bg_color":"red"},{"text":"c"},{"text":"d"}]})");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].Text + t[0].BgColor + t[0].TextColor, "a#111#eee");
  EXPECT_EQ(t[1].Text + "|" + t[1].BgColor, "b|");
  EXPECT_EQ(t[2].Text, "c");
  // A body that is not JSON, a tags value that is not an array and a top-level array all yield no
  // tags rather than an error.
  EXPECT_TRUE(cardTags("not json").empty());
  EXPECT_TRUE(cardTags(R"({"tags":"x"})").empty());
  EXPECT_TRUE(cardTags(R"([{"tags":[]}])").empty());
}

TEST(DashboardView, JSONTablesAreSortedAndScriptSafe) {
  // Keys come out in sorted order whatever the input order, so "clock" precedes "quote". Each
  // value lists that type's required fields, which is empty for clock.
  EXPECT_EQ(cardRequiredMap({"quote", "clock"}), R"({"clock":"","quote":"text, author"})");
  std::string defaults = cardDefaultsJSON({"metric", "nope"});
  EXPECT_TRUE(defaults.starts_with(R"({"metric":")")) << defaults;
  // Every type gets a JSON-string value in the defaults table, and an unknown type such as "nope"
  // gets "{}".
  EXPECT_TRUE(defaults.ends_with(R"(","nope":"{}"})")) << defaults;
  EXPECT_EQ(cardRequiredMap({}), "{}");
}

// Seeds an admin namespace with two dashboards, three cards, one broken card configuration and a
// public token per dashboard, then checks every member the model template prints.
TEST(DashboardPage, OwnerViewModel) {
  Fixture f;
  f.Account("nsA", "admin");
  auto n = f.Open("nsA");
  int64_t d1 = *n.CreateDashboard("First", "midnight", 10);
  int64_t d2 = *n.CreateDashboard("Second <b>", "ocean", 0);
  int64_t c1 = *n.CreateCard("metric", "M", R"({"label":"x","value":"1","tags":[{"text":"a","bg_color":3},)"
                                            R"({"text":"b","text_color":"#fff"},{"text":"c"},{"text":"d"}]})", 0);
  int64_t c2 = *n.CreateCard("clock", "C", "{broken", 0);
  int64_t c3 = *n.CreateCard("clock", "C", "{}", 0);
  // The cards are attached at positions 1, 0 and 2, so the cards line must list c1, c2, c3 by
  // position, not by attach order.
  ASSERT_TRUE(n.AttachCard(d1, c2, 1, "3x1"));
  ASSERT_TRUE(n.AttachCard(d1, c1, 0, "2x3"));
  ASSERT_TRUE(n.AttachCard(d1, c3, 2, ""));
  ASSERT_TRUE(f.admin->CreatePublicToken("tokFirst00000000", "nsA", d1));
  ASSERT_TRUE(f.admin->CreatePublicToken("tokSecond0000000", "nsA", d2));
  auto listed = *n.ListDashboards();
  n.Close();

  // The segment after the dashboard id is ignored; the page still renders d1.
  auto res = f.Get("/d/nsA/" + std::to_string(d1) + "/anything");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  const std::string& b = res.body;
  EXPECT_EQ(Line(b, "ns"), "nsA");
  EXPECT_EQ(Line(b, "shared"), "false");
  EXPECT_EQ(Line(b, "role"), "admin");
  // The stored interval 10 is shown as 15, and the token shown is the one created for d1.
  EXPECT_EQ(Line(b, "dash"), std::to_string(d1) + "|First|midnight|tokFirst00000000|15");
  std::string nav;
  // The nav follows the ListDashboards order. The name is HTML-escaped, and the count is the
  // number of attached cards: 3 for d1 and 0 for d2.
  for (const auto& d : *listed) {
    nav += std::to_string(d.ID) + ":" + (d.ID == d2 ? "Second &lt;b&gt;" : "First") + ":" +
           (d.ID == d1 ? "3" : "0") + ";";
  }
  EXPECT_EQ(Line(b, "nav"), nav);
  auto id = [](int64_t v) { return std::to_string(v); };
  // c1's tags lose the numeric bg_color and stop at three. c2's broken configuration yields no
  // tags instead of failing the page, and its "3x1" falls back to one cell. c3's empty size prints
  // empty but still gets single-cell classes.
  EXPECT_EQ(Line(b, "cards"), id(c1) + "|2x3|md:col-span-2 lg:col-span-2 md:row-span-3|[a,,][b,,#fff][c,,];" +
                                  id(c2) + "|3x1|md:col-span-1 lg:col-span-1|;" +
                                  id(c3) + "||md:col-span-1 lg:col-span-1|;");
  EXPECT_EQ(Line(b, "date"), formatViewDate(clock::Now()));
  // The admin role adds admin- card types to the type list.
  EXPECT_NE(Line(b, "types").find("admin-metric,"), std::string::npos);
  // The label comes from the type label table, with its plus sign escaped by the template.
  EXPECT_EQ(Line(b, "label"), "Metric (number &#43; sparkline)");
  // The JSON tables arrive as script literals, not as quoted strings.
  EXPECT_NE(b.find(R"(var r = {"admin-bar-list":)"), std::string::npos) << b;
  EXPECT_NE(b.find(R"(var d = {"admin-bar-list":")"), std::string::npos);

  // The second dashboard: no token of its own, interval 0 stays 0.
  auto second = f.Get("/d/nsA/" + std::to_string(d2));
  // Each dashboard shows its own token, and its name is escaped in the header line just as in the
  // nav.
  EXPECT_EQ(Line(second.body, "dash"), std::to_string(d2) + "|Second &lt;b&gt;|ocean|tokSecond0000000|0");
  EXPECT_EQ(Line(second.body, "cards"), "");
}

TEST(DashboardPage, RefreshIntervalShown) {
  Fixture f;
  f.Account("nsR");
  auto n = f.Open("nsR");
  // Each pair is a stored interval and the interval shown. Anything from 1 to 14 is raised to 15,
  // while 0, 15, 60 and a negative value pass unchanged.
  const std::pair<int64_t, int64_t> cases[] = {{10, 15}, {1, 15}, {14, 15}, {15, 15}, {0, 0}, {60, 60}, {-5, -5}};
  for (auto [stored, shown] : cases) {
    int64_t d = *n.CreateDashboard("D", "midnight", stored);
    auto res = f.Get("/d/nsR/" + std::to_string(d));
    // No token exists in this namespace, so the token field is empty and the line ends in "||"
    // followed by the shown interval.
    EXPECT_TRUE(Line(res.body, "dash").ends_with("||" + std::to_string(shown))) << stored << ": " << res.body;
  }
}

// A bare namespace path redirects to the dashboard that ListDashboards returns first. That visit
// sets the account's LastView flag, which starts unset.
TEST(DashboardPage, RedirectAndLastView) {
  Fixture f;
  f.Account("nsV");
  auto n = f.Open("nsV");
  ASSERT_TRUE(n.CreateDashboard("Old", "midnight", 0));
  ASSERT_TRUE(n.CreateDashboard("New", "midnight", 0));
  int64_t first = (*n.ListDashboards())->front().ID;
  n.Close();
  EXPECT_FALSE(f.admin->GetAccountByNamespace("nsV")->LastView);
  for (const char* path : {"/d/nsV", "/d/nsV/"}) {
    auto res = f.Get(path);
    EXPECT_EQ(res.status, 302) << path;
    EXPECT_EQ(res.headers.Get("Location"), "/d/nsV/" + std::to_string(first)) << path;
  }
  EXPECT_TRUE(f.admin->GetAccountByNamespace("nsV")->LastView);
}

TEST(DashboardPage, ErrorPages) {
  Fixture f;
  f.Account("nsE");
  f.Account("nsEmpty");
  auto n = f.Open("nsE");
  int64_t d = *n.CreateDashboard("D", "midnight", 0);
  int64_t bad = *n.CreateCard("nope", "N", "{}", 0);
  // The token points at dashboard 4242, which does not exist, so the token resolves but the
  // dashboard lookup fails.
  ASSERT_TRUE(f.admin->CreatePublicToken("gone000000000000", "nsE", 4242));
  n.Close();
  // Each case pairs a path with its expected status and plain-text body. Ids must be whole decimal
  // segments, so "12x" fails. A card path needs exactly a namespace and an id. A card of an
  // unknown type fails in the renderer, and that error text is carried into a 500.
  struct Case {
    std::string path;
    int code;
    std::string title, msg;
  } cases[] = {
      {"/d/", 404, "Not Found", "The requested page could not be found."},
      {"/d/unknownNs", 404, "Not Found", "Namespace not found."},
      {"/d/nsE/abc", 400, "Bad Request", "Invalid dashboard ID."},
      {"/d/nsE/12x", 400, "Bad Request", "Invalid dashboard ID."},
      {"/d/nsE/999", 404, "Not Found", "Dashboard not found."},
      {"/d/nsEmpty", 404, "Not Found", "No dashboards found."},
      {"/p/", 404, "Not Found", "The requested page could not be found."},
      {"/p/unknownToken00", 404, "Not Found", "This shared link is invalid or has been revoked."},
      {"/p/gone000000000000", 404, "Not Found", "Dashboard not found."},
      {"/c/nsE", 404, "Not Found", "The requested page could not be found."},
      {"/c/nsE/1/extra", 404, "Not Found", "The requested page could not be found."},
      {"/c/unknownNs/1", 404, "Not Found", "Namespace not found."},
      {"/c/nsE/x", 400, "Bad Request", "Invalid card ID."},
      {"/c/nsE/", 400, "Bad Request", "Invalid card ID."},
      {"/c/nsE/999", 404, "Not Found", "Card not found."},
      {"/c/nsE/" + std::to_string(bad), 500, "Server Error", "Failed to render card: unknown card type: nope"},
  };
  for (const Case& c : cases) {
    auto res = f.Get(c.path);
    EXPECT_EQ(res.status, c.code) << c.path;
    EXPECT_EQ(res.body, PlainError(c.code, c.title, c.msg)) << c.path;
  }
  // Neither a failed render nor an invalid id writes a cache entry, so the namespace's cache
  // directory is never created.
  EXPECT_FALSE(std::filesystem::exists(f.dir.Join("cache/nsE"))) << "no cache entry for failed or non-decimal ids";
  // The owner view of nsE recorded its visits; nsEmpty's too.
  EXPECT_TRUE(f.admin->GetAccountByNamespace("nsE")->LastView);
  (void)d;
}

// Template failures are checked at two stages. A missing or unparsable layout makes
// NewDashboardHandler return an error. A layout that parses but names a member the model lacks
// fails only when rendered, which gives a 500.
TEST(DashboardPage, BrokenTemplates) {
  testutil::TempDir dir;
  auto admin = std::make_shared<db::AdminDB>(std::move(*db::AdminDB::Open(dir.Join("data"))));
  auto make = [&] {
    // Only the template directory's contents change between the two calls; the cache and card
    // renderer are left null.
    return NewDashboardHandler(admin, nullptr, nullptr, dir.Join("templates"), dir.Join("data"));
  };
  EXPECT_FALSE(make()) << "missing file";
  std::filesystem::create_directories(dir.Join("templates/layouts"));
  // An {{if}} without a condition does not parse.
  std::ofstream(dir.Join("templates/layouts/dashboard.html")) << "{{if}}";
  EXPECT_FALSE(make()) << "unparsable file";

  Fixture f("{{.NoSuchMember}}");
  // Resets the error template to plain text so the 500 body can be compared with PlainError.
  EXPECT_TRUE(InitErrorTemplate(f.dir.Join("none")));
  f.Account("nsT");
  int64_t d = *f.Open("nsT").CreateDashboard("D", "midnight", 0);
  auto res = f.Get("/d/nsT/" + std::to_string(d));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, PlainError(500, "Server Error", "Failed to render template."));
}

// A public token shows the owner's dashboard as a shared view. Shared is true, and the role is
// empty even though the owner is an admin. No quoted admin- type appears anywhere in the body,
// including the JSON tables, and the visit does not set LastView.
TEST(DashboardPage, SharedView) {
  Fixture f;
  f.Account("nsS", "admin");
  auto n = f.Open("nsS");
  int64_t d = *n.CreateDashboard("Shared", "midnight", 0);
  n.Close();
  ASSERT_TRUE(f.admin->CreatePublicToken("tok0000000000001", "nsS", d));
  auto res = f.Get("/p/tok0000000000001");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Line(res.body, "shared"), "true");
  EXPECT_EQ(Line(res.body, "role"), "");
  EXPECT_EQ(Line(res.body, "dash"), std::to_string(d) + "|Shared|midnight|tok0000000000001|0");
  EXPECT_EQ(Line(res.body, "types").find("admin-"), std::string::npos);
  EXPECT_EQ(res.body.find("\"admin-"), std::string::npos);
  EXPECT_FALSE(f.admin->GetAccountByNamespace("nsS")->LastView) << "the shared view records no view";
}

// Only the _admin_ namespace is gated. Before an admin token is set, an admin-role account's key
// opens it by X-API-Key header or by cookie. A free account's key, an unknown cookie or an empty
// token is refused with 403 and no cookie.
TEST(DashboardPage, AdminNamespaceGate) {
  Fixture f;
  f.Account("_admin_", "admin", "11111111-2222-4333-8444-555555555555");
  f.Account("boss", "admin", "bossKey000000000000000000000000a");
  f.Account("user", "free", "userKey000000000000000000000000a");
  auto n = f.Open("_admin_");
  int64_t d = *n.CreateDashboard("Platform", "midnight", 0);
  n.Close();
  std::string page = "/d/_admin_/" + std::to_string(d);
  using H = std::vector<std::pair<std::string, std::string>>;

  // No admin token configured: an empty token parameter opens nothing.
  for (auto [query, headers] : std::vector<std::pair<std::string, H>>{
           {"", {}},
           {"token=", {}},
           {"", {{"X-API-Key", "userKey000000000000000000000000a"}}},
           {"", {{"Cookie", "quorvin_api_key=unknown"}}}}) {
    auto res = f.Get(page, query, headers);
    EXPECT_EQ(res.status, 403) << query;
    EXPECT_EQ(res.body, PlainError(403, "Forbidden", "Invalid or missing admin token."));
    EXPECT_TRUE(res.headers.Values("Set-Cookie").empty());
  }
  // Either way of presenting the admin-role key opens the page. The response then stores the
  // _admin_ account's own key in the cookie, not the key that was presented.
  for (const H& headers : {H{{"X-API-Key", "bossKey000000000000000000000000a"}},
                           H{{"Cookie", "quorvin_api_key=bossKey000000000000000000000000a"}}}) {
    auto res = f.Get(page, "", headers);
    EXPECT_EQ(res.status, 200) << res.body;
    auto cookie = res.headers.Get("Set-Cookie");
    EXPECT_NE(cookie.find("quorvin_api_key=11111111-2222-4333-8444-555555555555"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("Max-Age=31536000"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  }

  f.handler->SetAdminToken("s3cret");
  // A prefix and an extension of the configured token are both refused. Only the exact value
  // passes, and it also passes the redirect from the bare namespace path.
  EXPECT_EQ(f.Get(page, "token=s3cre").status, 403);
  EXPECT_EQ(f.Get(page, "token=s3cret0").status, 403);
  EXPECT_EQ(f.Get(page, "token=s3cret").status, 200);
  EXPECT_EQ(f.Get("/d/_admin_", "token=s3cret").status, 302);
  // The gate guards only _admin_: other namespaces stay open by their link.
  f.Account("plain");
  int64_t pd = *f.Open("plain").CreateDashboard("P", "midnight", 0);
  // The plain namespace's page opens with no key, header or token.
  EXPECT_EQ(f.Get("/d/plain/" + std::to_string(pd)).status, 200);
}

// The card page renders on a miss and caches the HTML under the namespace and the canonical
// decimal id. The X-Cache header reports whether the response came from the cache.
TEST(CardPage, CachesUnderTheCanonicalId) {
  Fixture f;
  f.Account("nsC");
  auto n = f.Open("nsC");
  int64_t c = *n.CreateCard("quote", "Q", R"({"text":"Hello <world>","author":"Me"})", 0);
  n.Close();
  std::string id = std::to_string(c);
  auto miss = f.Get("/c/nsC/" + id);
  ASSERT_EQ(miss.status, 200) << miss.body;
  EXPECT_EQ(miss.headers.Get("X-Cache"), "MISS");
  EXPECT_EQ(miss.headers.Get("Content-Type"), "text/html; charset=utf-8");
  // The quote text is HTML-escaped in the rendered card.
  EXPECT_NE(miss.body.find("Hello &lt;world&gt;"), std::string::npos);
  auto hit = f.Get("/c/nsC/" + id);
  EXPECT_EQ(hit.headers.Get("X-Cache"), "HIT");
  EXPECT_EQ(hit.body, miss.body);

  // A cached entry is served as stored, without touching the database, and
  // every spelling of the id ("007", "+7") reads and writes the canonical
  // entry, the one the API removes when the card changes.
  ASSERT_TRUE(f.cache->Set("nsC", id, "cached bytes"));
  // Leading zeros and a plus sign parse to the same id, so both spellings read the entry that was
  // set directly under the canonical id.
  EXPECT_EQ(f.Get("/c/nsC/00" + id).body, "cached bytes");
  EXPECT_EQ(f.Get("/c/nsC/+" + id).body, "cached bytes");
  ASSERT_TRUE(f.cache->Delete("nsC", id));
  // After the entry is deleted, the padded spelling renders afresh and writes only under the
  // canonical id, as the two exists checks show.
  auto padded = f.Get("/c/nsC/000" + id);
  EXPECT_EQ(padded.headers.Get("X-Cache"), "MISS");
  EXPECT_EQ(padded.body, miss.body);
  EXPECT_TRUE(std::filesystem::exists(f.cache->path("nsC", id)));
  EXPECT_FALSE(std::filesystem::exists(f.cache->path("nsC", "000" + id)));
}

}  // namespace
}  // namespace quorvin::handler

namespace quorvin::handler {
namespace {

// Prints what the editor and the shared view add to the model.
constexpr std::string_view kEditorTemplate =
    "base={{.CardBase}}\nedit={{.Editor.SignedIn}}|{{.Editor.CanEdit}}|{{.Editor.OwnAccount}}|{{.Editor.Role}}|"
    "{{.Editor.KeyMask}}|{{.Editor.DashboardLimit}}|{{.Editor.CardLimit}}|{{.Editor.DashboardsUsed}}|"
    "{{.Editor.CardsUsed}}\npicker={{range .PickerTypes}}{{.}},{{end}}\n"
    "cards={{range .Cards}}{{.CardID}}:{{.Title}}:{{.Type}}:{{.Position}};{{end}}\n"
    "display={{.Display}}|{{.RotateSeconds}}|{{.NextURL}}\n";

// The editor part of the model follows the key in the quorvin_api_key cookie. An absent or unknown
// key is signed out, and another account's key is signed in without edit rights. The owner's key
// edits with its own role, masked key and limits. An admin key edits with admin limits and types
// but gets no key mask.
TEST(DashboardPage, EditorFollowsTheKeyCookie) {
  Fixture f(kEditorTemplate);
  f.Account("own", "free", "ownKey00000000000000000000000abcd");
  f.Account("other", "free", "otherKey000000000000000000000abc");
  f.Account("root", "admin", "rootKey0000000000000000000000abc");
  auto n = f.Open("own");
  int64_t d = *n.CreateDashboard("D", "midnight", 0);
  int64_t c = *n.CreateCard("clock", "My clock", "{}", 0);
  ASSERT_TRUE(n.AttachCard(d, c, 4, "2x1"));
  n.Close();
  std::string page = "/d/own/" + std::to_string(d);
  auto cookie = [](const std::string& key) {
    return std::vector<std::pair<std::string, std::string>>{{"Cookie", "quorvin_api_key=" + key}};
  };

  // Each expected edit line lists SignedIn, CanEdit, OwnAccount, Role, KeyMask, the two limits and
  // the two used counts. The owner's mask keeps the first four and last four characters of the key
  // with four bullets between them. The free role shows limits 3 and 16, and the admin shows -1
  // for both.
  struct Case {
    std::string key;
    std::string edit;
    bool adminTypes;
  } cases[] = {
      {"", "false|false|false|||0|0|1|1", false},
      {"unknownKey", "false|false|false|||0|0|1|1", false},
      {"otherKey000000000000000000000abc", "true|false|false|||0|0|1|1", false},
      {"ownKey00000000000000000000000abcd", "true|true|true|free|ownK\u2022\u2022\u2022\u2022abcd|3|16|1|1", false},
      // An administrator edits any namespace with its own limits and types,
      // but sees nothing of the owner's key.
      {"rootKey0000000000000000000000abc", "true|true|false|admin||-1|-1|1|1", true},
  };
  for (const Case& tc : cases) {
    auto res = f.Get(page, "", tc.key.empty() ? std::vector<std::pair<std::string, std::string>>{} : cookie(tc.key));
    ASSERT_EQ(res.status, 200) << res.body;
    std::string edit = tc.edit;
    // Empty limits print as 0 for viewers who cannot edit.
    EXPECT_EQ(Line(res.body, "edit"), edit) << tc.key;
    std::string picker = Line(res.body, "picker");
    // Admin types appear in the picker only for the admin key.
    EXPECT_EQ(picker.find("admin-") != std::string::npos, tc.adminTypes) << tc.key;
    // The picker is empty exactly when CanEdit is false. For these cases the edit line contains
    // "|true|" only when its second field is true.
    EXPECT_EQ(picker.empty(), Line(res.body, "edit").find("|true|") == std::string::npos) << tc.key;
    EXPECT_EQ(res.body.find("ownKey00000000000000000000000abcd"), std::string::npos) << "never the whole key";
  }
  auto res = f.Get(page, "", cookie("ownKey00000000000000000000000abcd"));
  // The owner view fetches its cards from /c/<namespace>/.
  EXPECT_EQ(Line(res.body, "base"), "/c/own/");
  // Each card entry carries its title, its type and the position it was given when attached.
  EXPECT_EQ(Line(res.body, "cards"), std::to_string(c) + ":My clock:clock:4;");
}

// A shared page sends its card requests through /p/<token>/c/, and that path serves only cards
// attached to the token's dashboard. Any other shape after the token is treated as an unknown
// token.
TEST(DashboardPage, SharedCardsGoThroughTheToken) {
  Fixture f(kEditorTemplate);
  f.Account("nsT");
  auto n = f.Open("nsT");
  int64_t d = *n.CreateDashboard("Shared", "midnight", 0);
  int64_t other = *n.CreateDashboard("Private", "midnight", 0);
  int64_t placed = *n.CreateCard("quote", "Q", R"({"text":"Hi","author":"Me"})", 0);
  int64_t hidden = *n.CreateCard("quote", "H", R"({"text":"Secret","author":"Me"})", 0);
  ASSERT_TRUE(n.AttachCard(d, placed, 0, "1x1"));
  ASSERT_TRUE(n.AttachCard(other, hidden, 0, "1x1"));
  n.Close();
  ASSERT_TRUE(f.admin->CreatePublicToken("tokShare00000001", "nsT", d));

  auto page = f.Get("/p/tokShare00000001");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(Line(page.body, "base"), "/p/tokShare00000001/c/");
  // Nothing is editable for a shared viewer. The namespace holds two dashboards and two cards, yet
  // the used counts read 2 and 1.
  EXPECT_EQ(Line(page.body, "edit"), "false|false|false|||0|0|2|1");
  EXPECT_EQ(Line(page.body, "picker"), "");

  auto card = f.Get("/p/tokShare00000001/c/" + std::to_string(placed));
  ASSERT_EQ(card.status, 200) << card.body;
  EXPECT_NE(card.body.find("Hi"), std::string::npos);
  // Cards fetched under the token are cached like owner card requests: first a miss, then a hit.
  EXPECT_EQ(card.headers.Get("X-Cache"), "MISS");
  EXPECT_EQ(f.Get("/p/tokShare00000001/c/" + std::to_string(placed)).headers.Get("X-Cache"), "HIT");

  // The hidden card exists but sits on another dashboard, so it is refused exactly as a missing id
  // is.
  const std::pair<std::string, std::string> refused[] = {
      {"/p/tokShare00000001/c/" + std::to_string(hidden), PlainError(404, "Not Found", "Card not found.")},
      {"/p/tokShare00000001/c/999", PlainError(404, "Not Found", "Card not found.")},
      {"/p/tokShare00000001/c/x", PlainError(400, "Bad Request", "Invalid card ID.")},
      {"/p/unknownToken000/c/" + std::to_string(placed),
       PlainError(404, "Not Found", "This shared link is invalid or has been revoked.")},
      {"/p//c/" + std::to_string(placed), PlainError(404, "Not Found", "This shared link is invalid or has been revoked.")},
      // Anything else after the token is still an unknown token.
      {"/p/tokShare00000001/c/1/2", PlainError(404, "Not Found", "This shared link is invalid or has been revoked.")},
      {"/p/tokShare00000001/x/1", PlainError(404, "Not Found", "This shared link is invalid or has been revoked.")},
  };
  for (const auto& [path, body] : refused) EXPECT_EQ(f.Get(path).body, body) << path;

  // Once the token is revoked, its card path returns 404 even though the card was cached before.
  ASSERT_TRUE(f.admin->RevokePublicToken("tokShare00000001"));
  EXPECT_EQ(f.Get("/p/tokShare00000001/c/" + std::to_string(placed)).status, 404);
}

// Display mode needs display=1. With a rotate value it also links to the next listed dashboard,
// carrying both parameters on. The ampersand in that link is escaped in the rendered output.
TEST(DashboardPage, DisplayModeAndRotation) {
  Fixture f(kEditorTemplate);
  f.Account("nsW");
  auto n = f.Open("nsW");
  int64_t a = *n.CreateDashboard("A", "midnight", 0);
  int64_t b = *n.CreateDashboard("B", "midnight", 0);
  n.Close();
  // Listed newest first: b, then a; the last one wraps round to the first.
  EXPECT_EQ(Line(f.Get("/d/nsW/" + std::to_string(b), "display=1&rotate=30").body, "display"),
            "true|30|/d/nsW/" + std::to_string(a) + "?display=1&amp;rotate=30");
  EXPECT_EQ(Line(f.Get("/d/nsW/" + std::to_string(a), "display=1&rotate=30").body, "display"),
            "true|30|/d/nsW/" + std::to_string(b) + "?display=1&amp;rotate=30");
  // A rotate value without display=1 is ignored entirely, and display without rotate shows no next
  // link.
  EXPECT_EQ(Line(f.Get("/d/nsW/" + std::to_string(a), "rotate=30").body, "display"), "false|0|");
  EXPECT_EQ(Line(f.Get("/d/nsW/" + std::to_string(a), "display=1").body, "display"), "true|0|");
}

// rotateSeconds accepts only plain positive decimal text. Empty, zero, negative, exponent and
// overflowing inputs give 0. A value below 10 is raised to 10, and a value above 86400 is capped
// at 86400.
TEST(DashboardView, RotateSeconds) {
  const std::pair<std::string_view, int64_t> cases[] = {
      {"", 0}, {"0", 0}, {"abc", 0}, {"-5", 0}, {"5", 10}, {"10", 10}, {"90", 90}, {"999999999", 86400}, {"1e3", 0},
      {"12345678901234567890", 0}};
  for (auto [text, want] : cases) EXPECT_EQ(rotateSeconds(text), want) << text;
  // With a single dashboard there is nothing to rotate to. With {7, 3} the current id 3 is last,
  // so the link wraps round to 7, unescaped because no template renders it.
  EXPECT_EQ(nextDisplayURL("n", {7}, 7, 30), "");
  EXPECT_EQ(nextDisplayURL("n", {7, 3}, 3, 30), "/d/n/7?display=1&rotate=30");
}

}  // namespace
}  // namespace quorvin::handler
