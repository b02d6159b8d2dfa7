/*
 * Checks DocsHandler, which loads layouts/docs.html from the template directory when it is built
 * and renders it for any request. The page gets a HasDownloads flag that is true only while all
 * three release archives exist under static/downloads, relative to the working directory. The
 * fixture moves into a temporary directory so those relative paths land there. The flag is checked
 * again on every request rather than fixed at construction.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "handler/pages/docs.h"
#include "testutil/paths.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

namespace fs = std::filesystem;

// Paths are relative to the working directory, and every one of them must exist for downloads to
// be offered.
const char* const kArchives[] = {
    "static/downloads/quorvin-windows-amd64.zip",
    "static/downloads/quorvin-linux-amd64.zip",
    "static/downloads/quorvin-darwin-arm64.zip",
};

// Runs each test inside a temporary working directory, since the archives
// are looked up relative to it.
class Docs : public ::testing::Test {
 protected:
  // The previous directory is saved before the switch and restored in TearDown, so later tests run
  // where they started.
  void SetUp() override {
    old_cwd = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override { fs::current_path(old_cwd); }

  void WriteDocs(const std::string& text) {
    fs::create_directories(dir.Join("templates/layouts"));
    std::ofstream(dir.Join("templates/layouts/docs.html")) << text;
  }

  http::Response Serve(const DocsHandler& h, const std::string& method, const std::string& path) {
    http::Request req;
    req.method = method;
    req.path = path;
    http::Response res;
    h.ServeHTTP(req, res);
    return res;
  }

  testutil::TempDir dir;
  fs::path old_cwd;
};

TEST_F(Docs, MissingOrBrokenTemplateIsAnError) {
  EXPECT_FALSE(NewDocsHandler(dir.Join("templates")));
  // The action's closing braces are incomplete, so parsing fails and no handler is built.
  WriteDocs("<p>{{if .HasDownloads}</p>");
  EXPECT_FALSE(NewDocsHandler(dir.Join("templates")));
}

TEST_F(Docs, DownloadsShowOnlyWhenAllThreeArchivesExist) {
  WriteDocs("<p>{{if .HasDownloads}}yes{{else}}no{{end}}</p>");
  auto h = NewDocsHandler(dir.Join("templates"));
  ASSERT_TRUE(h) << h.error().message();
  fs::create_directories("static/downloads");

  // Before each archive is written the flag is still false, so the page says no with zero, one and
  // two archives present; only after the loop do all three exist.
  for (const char* archive : kArchives) {
    EXPECT_FALSE(downloadsExist()) << "before " << archive;
    auto res = Serve(**h, "GET", "/docs");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res.body, "<p>no</p>");
    std::ofstream(archive) << "zip";
  }
  EXPECT_TRUE(downloadsExist());
  // Any method and any path under /docs/ gets the page.
  for (auto [method, path] : {std::pair{"GET", "/docs"}, {"POST", "/docs/anything"}, {"DELETE", "/docs/"}}) {
    auto res = Serve(**h, method, path);
    EXPECT_EQ(res.status, 200) << method << " " << path;
    EXPECT_EQ(res.body, "<p>yes</p>") << method << " " << path;
  }

  // One archive removed again: the page notices at once.
  fs::remove(kArchives[1]);
  EXPECT_EQ(Serve(**h, "GET", "/docs").body, "<p>no</p>");
}

// Uses the shipped docs template from the source tree. It must parse and mention the X-API-Key
// header, and it must link each archive by its path with a leading slash, but only once the files
// exist.
TEST_F(Docs, DeploymentTemplateParsesAndOffersArchivesOnlyWhenPresent) {
  auto h = NewDocsHandler(std::string(quorvin::testutil::SourceDir()) + "/templates");
  ASSERT_TRUE(h) << h.error().message();
  auto without = Serve(**h, "GET", "/docs");
  EXPECT_EQ(without.status, 200);
  EXPECT_NE(without.body.find("X-API-Key"), std::string::npos);
  EXPECT_EQ(without.body.find("/static/downloads/"), std::string::npos);

  fs::create_directories("static/downloads");
  for (const char* archive : kArchives) std::ofstream(archive) << "zip";
  auto with = Serve(**h, "GET", "/docs");
  for (const char* archive : kArchives) EXPECT_NE(with.body.find(std::string("/") + archive), std::string::npos) << archive;
}

}  // namespace
}  // namespace quorvin::handler
