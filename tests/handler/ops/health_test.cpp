/*
 * Tests the /health handler against a real admin database in a temporary directory: a JSON body
 * with its members in name order, a degraded status that still answers 200, the refusal of other
 * methods, and the writability probe. The fixture creates the data and cache directories, then
 * opens the database inside data. One test closes that database early to make its check fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "db/admin_db.h"
#include "handler/ops/health.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

namespace fs = std::filesystem;

class Health : public ::testing::Test {
 protected:
  // The data directory must exist before AdminDB::Open, and a failed open aborts the test.
  void SetUp() override {
    fs::create_directories(dir.Join("data"));
    fs::create_directories(dir.Join("cache"));
    auto db = db::AdminDB::Open(dir.Join("data"));
    ASSERT_TRUE(db) << db.error().message();
    // Handlers and fixture share one database object, so closing it through `admin` is seen by
    // every handler built from it.
    admin = std::make_shared<db::AdminDB>(std::move(*db));
  }
  void TearDown() override {
    if (admin) admin->Close();
  }

  http::Response Get(const HealthHandler& h, const std::string& method = "GET") {
    http::Request req;
    req.method = method;
    req.path = "/health";
    http::Response res;
    h.ServeHTTP(req, res);
    return res;
  }

  testutil::TempDir dir;
  std::shared_ptr<db::AdminDB> admin;
};

TEST_F(Health, AllChecksPassWithMembersInNameOrder) {
  // Uptime counts whole seconds since the handler's start, rounded down.
  HealthHandler h(std::chrono::steady_clock::now() - std::chrono::milliseconds(75900), admin, dir.Join("data"),
                  dir.Join("cache"));
  auto res = Get(h);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  // Status is "ok" only because all three checks passed. Keys are alphabetical and the body ends
  // in a newline.
  EXPECT_EQ(res.body, "{\"admin_db\":\"ok\",\"cache_dir\":\"ok\",\"data_dir\":\"ok\",\"status\":\"ok\",\"uptime_seconds\":75}\n");
}

TEST_F(Health, FailingChecksDegradeButStillAnswer200) {
  // A regular file in place of the cache directory: nothing can be created
  // in it, even for root.
  std::ofstream(dir.Join("not-a-dir")) << "x";
  // NewHealthHandler starts its clock at creation, so uptime reads 0 here.
  auto fresh = NewHealthHandler(admin, dir.Join("data"), dir.Join("not-a-dir"));
  auto res = Get(*fresh);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            "{\"admin_db\":\"ok\",\"cache_dir\":\"error\",\"data_dir\":\"ok\",\"status\":\"degraded\",\"uptime_seconds\":0}\n");

  // A closed database and a missing data directory are reported the same way.
  admin->Close();
  // Only the cache check passes, yet the answer is still 200 with status "degraded".
  auto closed = NewHealthHandler(admin, dir.Join("gone"), dir.Join("cache"));
  res = Get(*closed);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            "{\"admin_db\":\"error\",\"cache_dir\":\"ok\",\"data_dir\":\"error\",\"status\":\"degraded\",\"uptime_seconds\":0}\n");
}

TEST_F(Health, OnlyGetIsServed) {
  auto h = NewHealthHandler(admin, dir.Join("data"), dir.Join("cache"));
  // HEAD is refused along with the writes, with the same JSON error body.
  for (std::string method : {"POST", "HEAD", "PUT", "DELETE"}) {
    auto res = Get(*h, method);
    EXPECT_EQ(res.status, 405) << method;
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json") << method;
    EXPECT_EQ(res.body, "{\"error\":\"method not allowed\"}\n") << method;
  }
}

TEST_F(Health, WritabilityProbeLeavesNothingBehind) {
  // Three probes in a row leave the directory empty, so each probe removes whatever it creates.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(checkWritable(dir.Join("cache")));
  EXPECT_TRUE(fs::is_empty(dir.Join("cache")));

  auto missing = checkWritable(dir.Join("missing"));
  ASSERT_FALSE(missing);
  // The error for a missing directory names the probe file it tried to create.
  EXPECT_NE(missing.error().message().find(".health_check_"), std::string::npos) << missing.error().message();
}

}  // namespace
}  // namespace quorvin::handler
