// Shared fixture of the API end-to-end tests: one real server per test
// suite, with accounts written straight into its administration database.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/admin_db.h"
#include "platform/random.h"
#include "testutil/server_process.h"
#include "testutil/temp_dir.h"

namespace quorvin::apitest {

using testutil::HttpResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

// An account made for a test.
struct TestAccount {
  std::string ns;
  std::string key;
};

class APITest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new testutil::TempDir();
    server_ = new testutil::ServerProcess({.env = {{"QUORVIN_CACHE_DIR", cache_->path()}}});
    ASSERT_TRUE(server_->ready()) << server_->Stderr();
    auto admin = db::AdminDB::Open(server_->data_dir());
    ASSERT_TRUE(admin) << admin.error().message();
    admin_ = new db::AdminDB(std::move(*admin));
  }
  static void TearDownTestSuite() {
    delete admin_;
    delete server_;
    delete cache_;
    admin_ = nullptr;
    server_ = nullptr;
    cache_ = nullptr;
  }

  // Creates an account with the role and a stored dashboard counter.
  static TestAccount MakeAccount(const std::string& role = "free", int64_t dashboards = 0) {
    TestAccount a{*RandomString(12), *RandomString(32)};
    auto s = admin_->CreateAccount(a.ns + "@example.com", a.ns, a.key, "Test", "", "", true, role);
    EXPECT_TRUE(s) << s.error().message();
    // Accounts start with a counter of 1.
    EXPECT_TRUE(admin_->UpdateDashboardCount(a.ns, dashboards - 1));
    return a;
  }

  static int64_t Counter(const std::string& ns) { return admin_->GetAccountByNamespace(ns)->DashboardCount; }

  // One request; key, when not empty, goes in the X-API-Key header.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& key = "", Headers headers = {}) {
    if (!key.empty()) headers.emplace_back("X-API-Key", key);
    return server_->Fetch(method, path, body, headers);
  }

  static nlohmann::json Body(const HttpResponse& r) {
    return nlohmann::json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  }

  // Creates a dashboard and returns its id (0 on failure).
  static int64_t NewDashboard(const TestAccount& a, const std::string& name = "Board") {
    auto r = Call("POST", "/api/" + a.ns + "/dashboards", nlohmann::json{{"name", name}}.dump(), a.key);
    EXPECT_EQ(r.status, 201) << r.body;
    auto b = Body(r);
    return b.is_object() ? b.value("id", int64_t{0}) : 0;
  }

  // Creates a clock card (no required data) and returns its id.
  static int64_t NewCard(const TestAccount& a, const std::string& extra = "") {
    auto r = Call("POST", "/api/" + a.ns + "/cards", R"({"type":"clock")" + extra + "}", a.key);
    EXPECT_EQ(r.status, 201) << r.body;
    auto b = Body(r);
    return b.is_object() ? b.value("id", int64_t{0}) : 0;
  }

  static std::string Err(const std::string& msg) { return nlohmann::json{{"error", msg}}.dump() + "\n"; }

  static inline testutil::TempDir* cache_ = nullptr;
  static inline testutil::ServerProcess* server_ = nullptr;
  static inline db::AdminDB* admin_ = nullptr;
};

}  // namespace quorvin::apitest
