/*
 * Tests the process-wide error page. InitErrorTemplate either loads layouts/error.html from a
 * directory or, when the directory is absent, falls back to a plain-text form. WriteErrorPage then
 * writes the status, headers and body in whichever form is loaded. Because the choice is global,
 * the fixture resets it to plain text before and after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "handler/pages/errorpage.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

// The error template is process-wide: each test starts and ends without one.
class ErrorPage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitErrorTemplate(dir.Join("none"))); }
  void TearDown() override { EXPECT_TRUE(InitErrorTemplate(dir.Join("none"))); }

  // Writes the layout under t/layouts/error.html and returns t, the root directory
  // InitErrorTemplate expects.
  std::string WriteLayout(const std::string& text) {
    std::filesystem::create_directories(dir.Join("t/layouts"));
    std::ofstream(dir.Join("t/layouts/error.html")) << text;
    return dir.Join("t");
  }

  testutil::TempDir dir;
};

TEST_F(ErrorPage, PlainTextWithoutTemplate) {
  http::Response res;
  WriteErrorPage(res, 404, "Not Found", "Namespace not found.");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.body, "404 Not Found\nNamespace not found.\n");
}

TEST_F(ErrorPage, TemplateGetsCodeTitleStatusAndEscapedMessage) {
  // A bare template and one that only defines "error" are both accepted. Status is the code and
  // title joined ("403 Forbidden"), Code is the number alone, and the message is HTML-escaped.
  for (std::string layout : {
           std::string("<h1>{{.Status}}</h1><p data-code=\"{{.Code}}\">{{.Title}}: {{.Message}}</p>"),
           std::string("{{define \"error\"}}<h1>{{.Status}}</h1><p data-code=\"{{.Code}}\">{{.Title}}: "
                       "{{.Message}}</p>{{end}}"),
       }) {
    // Each layout replaces the previously loaded one, since the template is global.
    ASSERT_TRUE(InitErrorTemplate(WriteLayout(layout)));
    http::Response res;
    WriteErrorPage(res, 403, "Forbidden", "No <access> & more.");
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res.body, "<h1>403 Forbidden</h1><p data-code=\"403\">Forbidden: No &lt;access&gt; &amp; more.</p>");
  }
}

TEST_F(ErrorPage, BrokenOrUnreadableTemplateIsAnError) {
  auto broken = InitErrorTemplate(WriteLayout("<h1>{{.Status</h1>"));
  EXPECT_FALSE(broken);

  std::filesystem::create_directories(dir.Join("d/layouts/error.html"));  // a directory, not a file
  EXPECT_FALSE(InitErrorTemplate(dir.Join("d")));

  // A failed load leaves the plain form in place.
  http::Response res;
  WriteErrorPage(res, 500, "Internal Server Error", "Boom.");
  EXPECT_EQ(res.body, "500 Internal Server Error\nBoom.\n");
}

// A template that fails while running leaves the status and no body.
TEST_F(ErrorPage, ExecutionFailureKeepsStatus) {
  ASSERT_TRUE(InitErrorTemplate(WriteLayout("{{template \"missing\" .}}")));
  http::Response res;
  WriteErrorPage(res, 404, "Not Found", "x");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.body, "");
}

}  // namespace
}  // namespace quorvin::handler
