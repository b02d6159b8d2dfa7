// The account list: its template file read on every request, the record
// handed to it, and the four server-error answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "handler/admin/admin_page.h"
#include "handler/pages/errorpage.h"
#include "testutil/paths.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

// Each test gets a fresh temporary directory holding an AdminDB opened under data/ and an empty
// templates/layouts/ folder, so admin.html exists only after a test calls Layout.
class AdminPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error template directory is never created, which gives plain-text error pages;
    // ServerErrors depends on that when it checks that no "{{" reaches the body.
    ASSERT_TRUE(InitErrorTemplate(dir_.Join("no-templates")));  // plain-text error pages
    std::filesystem::create_directories(dir_.Join("templates/layouts"));
    // Open returns a result object rather than the database, so the database is moved into the
    // optional only after the check passes.
    auto a = db::AdminDB::Open(dir_.Join("data"));
    ASSERT_TRUE(a) << a.error().message();
    admin_.emplace(std::move(*a));
  }
  // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
  // admin.html before the next Serve reads it.
  void Layout(std::string_view text) { std::ofstream(dir_.Join("templates/layouts/admin.html")) << text; }
  http::Response Serve() {
    http::Request req;
    req.method = "GET";
    req.path = "/admin";
    http::Response res;
    ServeAdmin(req, res, dir_.Join("templates"), *admin_);
    return res;
  }
  testutil::TempDir dir_;
  std::optional<db::AdminDB> admin_;
};

// Both accounts start with one dashboard; only Bob's last view is set, and Ann's empty role is
// shown as "free".
TEST_F(AdminPageTest, RendersEveryAccountWithoutKeys) {
  ASSERT_TRUE(admin_->CreateAccount("a@example.com", "nsAAAAAAAAAA", "secretKeyA", "Ann", "personal", "", true, ""));
  ASSERT_TRUE(admin_->CreateAccount("b@example.com", "nsBBBBBBBBBB", "secretKeyB", "Bob", "professional", "Acme",
                                    false, "admin"));
  ASSERT_TRUE(admin_->UpdateLastView("nsBBBBBBBBBB"));
  // APIKey is placed between brackets so that an empty key shows up as "[]" rather than vanishing
  // from the line.
  Layout("{{range .Accounts}}{{.Email}}|{{.Namespace}}|[{{.APIKey}}]|{{.Name}}|{{.UseType}}|{{.Company}}|"
         "{{.TermsAccepted}}|{{if .TermsAcceptedAt}}T{{else}}-{{end}}|{{.Role}}|{{.DashboardCount}}|"
         "{{if .LastView}}V{{else}}-{{end}}|{{slice .CreatedAt 0 4}}\n{{end}}");
  auto res = Serve();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.body.find("secretKey"), std::string::npos);
  // The find is a substring match, so only the first two of the four characters kept from
  // CreatedAt are checked.
  EXPECT_NE(res.body.find("a@example.com|nsAAAAAAAAAA|[]|Ann|personal||true|T|free|1|-|20"), std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("b@example.com|nsBBBBBBBBBB|[]|Bob|professional|Acme|false|-|admin|1|V|20"),
            std::string::npos)
      << res.body;
}

// The cases in order are a missing file, an unclosed range that fails to parse, and an index past
// the end of the list that fails while executing.
TEST_F(AdminPageTest, ServerErrors) {
  struct Case {
    const char* layout;  // nullptr: no file
    const char* message;
  };
  for (const Case& c : std::initializer_list<Case>{{nullptr, "Template not found."},
                                                   {"{{range .Accounts}}", "Failed to parse template."},
                                                   {"{{index .Accounts 5}}", "Failed to render template."}}) {
    // The file is removed before every case so the nullptr case really has no layout, even though
    // an earlier case wrote one.
    std::filesystem::remove(dir_.Join("templates/layouts/admin.html"));
    if (c.layout) Layout(c.layout);
    auto res = Serve();
    EXPECT_EQ(res.status, 500) << c.message;
    EXPECT_NE(res.body.find(c.message), std::string::npos) << res.body;
    EXPECT_EQ(res.body.find("{{"), std::string::npos);
  }
  // A valid layout with the database closed isolates the last error: only reading the accounts can
  // fail.
  Layout("ok");
  admin_->Close();
  auto res = Serve();
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("Failed to load accounts."), std::string::npos) << res.body;
}

// The real layout says "No accounts yet." for an empty list, links each account to /d/<namespace>,
// and escapes markup in names rather than emitting it.
TEST_F(AdminPageTest, ShippedTemplateRenders) {
  std::filesystem::copy_file(std::string(testutil::SourceDir()) + "/templates/layouts/admin.html",
                             dir_.Join("templates/layouts/admin.html"));
  auto empty = Serve();
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_NE(empty.body.find("No accounts yet."), std::string::npos);
  ASSERT_TRUE(admin_->CreateAccount("x<y>@example.com", "nsXXXXXXXXXX", "k", "<b>Eve</b>", "personal", "", true, ""));
  auto res = Serve();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("href=\"/d/nsXXXXXXXXXX\""), std::string::npos);
  EXPECT_EQ(res.body.find("<b>Eve</b>"), std::string::npos);
  EXPECT_NE(res.body.find("&lt;b&gt;Eve&lt;/b&gt;"), std::string::npos);
}

}  // namespace
}  // namespace quorvin::handler
