/*
 * Starts the real server binary and checks three public surfaces: the JSON health endpoint, the
 * HTML page returned for a disallowed method, and the docs page's download links. Each test starts
 * its own ServerProcess. The docs test runs the server in a scratch working directory that links
 * to the source templates and holds an empty downloads folder, then writes the archives there
 * while the server keeps running.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "testutil/server_process.h"
#include "testutil/paths.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;
using testutil::ServerProcess;

TEST(HealthDocsE2E, HealthAnswersJSON) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.Stderr();

  auto ok = server.Fetch("GET", "/health");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.Header("Content-Type"), "application/json");
  // Keys come in alphabetical order, uptime is any whole number, and the body ends with a newline.
  EXPECT_TRUE(std::regex_match(
      ok.body, std::regex(R"(\{"admin_db":"ok","cache_dir":"ok","data_dir":"ok","status":"ok","uptime_seconds":\d+\}\n)")))
      << ok.body;

  auto post = server.Fetch("POST", "/health");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "{\"error\":\"method not allowed\"}\n");
  // The probes leave nothing in the data directory.
  for (auto& e : fs::directory_iterator(server.data_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".health_check_")) << e.path();
}

TEST(HealthDocsE2E, ErrorPagesUseTheErrorTemplate) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.Stderr();
  auto put = server.Fetch("PUT", "/register");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(put.body.find("<title>405 Method Not Allowed"), std::string::npos) << put.body;
  EXPECT_NE(put.body.find("Only GET and POST are allowed on this endpoint."), std::string::npos) << put.body;
  EXPECT_NE(put.body.find("href=\"/register\""), std::string::npos) << put.body;
}

// The archives are looked up relative to the working directory on every
// request, so archives added while the server runs show up at once.
TEST(HealthDocsE2E, DocsOffersDownloadsOnlyWhenAllArchivesExist) {
  testutil::TempDir work;
  // The server finds templates relative to its working directory, so the scratch directory links
  // to the source copy.
  fs::create_directory_symlink(std::string(quorvin::testutil::SourceDir()) + "/templates", work.Join("templates"));
  fs::create_directories(work.Join("static/downloads"));
  ServerProcess server({.workdir = work.path()});
  ASSERT_TRUE(server.ready()) << server.Stderr();

  const std::string link = "/static/downloads/quorvin-darwin-arm64.zip";
  auto before = server.Fetch("GET", "/docs");
  EXPECT_EQ(before.status, 200);
  EXPECT_EQ(before.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(before.body.find("/api/"), std::string::npos);
  EXPECT_EQ(before.body.find(link), std::string::npos);

  // Only the darwin link is checked, but all three archives must exist before any link appears.
  for (const char* name : {"quorvin-windows-amd64.zip", "quorvin-linux-amd64.zip", "quorvin-darwin-arm64.zip"})
    std::ofstream(work.Join("static/downloads/") + name) << "zip";
  // The trailing slash and a docs subpage render the links too.
  for (std::string path : {"/docs", "/docs/", "/docs/cards"}) {
    auto after = server.Fetch("GET", path);
    EXPECT_EQ(after.status, 200) << path;
    EXPECT_NE(after.body.find(link), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace quorvin
