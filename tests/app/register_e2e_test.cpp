/*
 * Drives sign-up through the real server and assembles an App directly. The sign-up test posts the
 * form, reads the namespace and API key back from the HTML, then opens the admin and namespace
 * databases in the server's data directory. It checks the stored account, the sample dashboard,
 * the dev e-mail notice on standard output, and the duplicate and wrong-method answers. The second
 * test copies the templates, breaks the error layout and expects NewApp to fail with a wrapped
 * cause.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/app.h"
#include "testutil/paths.h"
#include "db/admin_db.h"
#include "db/namespace_db.h"
#include "testutil/server_process.h"

namespace quorvin {
namespace {

using testutil::ServerProcess;

const std::vector<std::pair<std::string, std::string>> kFormHeaders = {
    {"Content-Type", "application/x-www-form-urlencoded"}};

// Counts the .db files under namespaces/. The error_code overload makes a missing directory count
// as zero instead of throwing.
size_t NamespaceFiles(const std::string& data_dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(data_dir + "/namespaces", ec))
    if (e.path().extension() == ".db") ++n;
  return n;
}

TEST(RegisterE2E, SignUpThroughTheServer) {
  // The base URL is set so the e-mail notice's dashboard link can be checked exactly.
  ServerProcess server({.args = {"-base-url", "http://dash.example:9000"}});
  ASSERT_TRUE(server.ready()) << server.Stderr();

  auto form = server.Fetch("GET", "/register");
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(form.body.find(R"(<form id="regForm" method="POST" action="/register")"), std::string::npos);

  // The e-mail has '+' (spaces) on both sides, and the stored address must be trimmed.
  auto res = server.Fetch("POST", "/register",
                          "email=+grace%40example.com+&name=Grace+Hopper&use_type=professional&company=Navy&terms=on",
                          kFormHeaders);
  ASSERT_EQ(res.status, 200) << res.body;
  std::smatch m;
  // The namespace is 12 alphanumerics in the dashboard link; the key is 32 inside a code element.
  ASSERT_TRUE(std::regex_search(res.body, m, std::regex(R"re(href="/d/([A-Za-z0-9]{12})/1")re"))) << res.body;
  std::string ns = m[1];
  ASSERT_TRUE(std::regex_search(res.body, m, std::regex(R"(>([A-Za-z0-9]{32})</code>)")));
  std::string key = m[1];
  // Exactly one cookie is set; 31536000 seconds is 365 days.
  EXPECT_EQ(res.Headers("Set-Cookie"),
            std::vector<std::string>{"quorvin_api_key=" + key +
                                     "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict"});

  {
    auto admin = db::AdminDB::Open(server.data_dir());
    ASSERT_TRUE(admin);
    auto account = admin->GetAccountByNamespace(ns);
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(account->Email, "grace@example.com");
    EXPECT_EQ(account->APIKey, key);
    // As the only account on a fresh server, it is stored as admin.
    EXPECT_EQ(account->Role, "admin");
    EXPECT_EQ(account->Company, "Navy");
    EXPECT_TRUE(account->TermsAccepted);
    admin->Close();
  }
  {
    auto nsdb = db::NamespaceDB::Open(server.data_dir(), ns);
    ASSERT_TRUE(nsdb);
    auto dashboards = nsdb->ListDashboards();
    // Both layers of the result are checked before it is dereferenced.
    ASSERT_TRUE(dashboards && *dashboards);
    ASSERT_EQ((*dashboards)->size(), 1u);
    EXPECT_EQ((**dashboards)[0].ID, 1);
    EXPECT_EQ((**dashboards)[0].Name, "Dashboard");
    auto placed = nsdb->GetDashboardCards(1);
    ASSERT_TRUE(placed && *placed);
    ASSERT_EQ((*placed)->size(), 8u);
    // The eight samples sit at positions 0 to 7 in order, each refreshing every 60 seconds.
    for (int64_t i = 0; i < 8; ++i) {
      EXPECT_EQ((**placed)[i].Position, i);
      ASSERT_TRUE((**placed)[i].Card);
      EXPECT_EQ((**placed)[i].Card->RefreshInterval, 60);
    }
  }

  // Without SMTP_HOST the welcome e-mail is a notice on standard output.
  std::string out = server.Stdout();
  EXPECT_NE(out.find("[DEV EMAIL] To: grace@example.com\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Your dashboard URL: http://dash.example:9000/d/" + ns + "\n"), std::string::npos) << out;
  // The notice must never contain the API key.
  EXPECT_EQ(out.find(key), std::string::npos);

  // A repeat of the same address with other fields returns 200 with a message, sets no cookie and
  // creates no second namespace file.
  auto dup = server.Fetch("POST", "/register", "email=grace%40example.com&name=G&use_type=personal&terms=true",
                          kFormHeaders);
  EXPECT_EQ(dup.status, 200);
  EXPECT_NE(dup.body.find("This email is already registered."), std::string::npos);
  EXPECT_TRUE(dup.Headers("Set-Cookie").empty());
  EXPECT_EQ(NamespaceFiles(server.data_dir()), 1u);

  auto put = server.Fetch("PUT", "/register", "", kFormHeaders);
  EXPECT_EQ(put.status, 405);
  EXPECT_NE(put.body.find("Only GET and POST are allowed on this endpoint."), std::string::npos);
  // The deployment's error template renders the page.
  EXPECT_EQ(put.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(put.body.find("405 Method Not Allowed"), std::string::npos) << put.body;
}

// An error template that cannot be parsed stops the assembly with
// "load error template: <cause>".
TEST(RegisterE2E, BrokenErrorTemplateStopsAssembly) {
  testutil::TempDir root;
  std::filesystem::copy(std::string(quorvin::testutil::SourceDir()) + "/templates", root.Join("templates"),
                        std::filesystem::copy_options::recursive);
  // The layouts folder is created in case the copied tree lacks it.
  std::filesystem::create_directories(root.Join("templates/layouts"));
  // The unclosed action makes the template unparseable.
  std::ofstream(root.Join("templates/layouts/error.html")) << "<p>{{.Status</p>";
  config::Config cfg;
  cfg.DataDir = root.Join("data");
  cfg.CacheDir = root.Join("cache");
  cfg.NoRateLimit = true;
  auto app = app::NewApp(cfg, "http://x", root.Join("templates"), root.Join("static"),
                         std::chrono::system_clock::now());
  ASSERT_FALSE(app);
  EXPECT_TRUE(app.error().message().starts_with("load error template: ")) << app.error().message();
  // The parse error is kept as the cause, not only in the message.
  ASSERT_NE(app.error().cause(), nullptr);
}

}  // namespace
}  // namespace quorvin
