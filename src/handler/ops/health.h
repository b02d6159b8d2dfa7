// The monitoring endpoint /health: database and directory checks as JSON.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "db/admin_db.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"

namespace quorvin::handler {

// Answers GET /health with the state of the administration database, the
// data directory and the cache directory, and the uptime. Its members are
// fixed at construction, so one handler serves all request threads.
class HealthHandler {
 public:
  HealthHandler(std::chrono::steady_clock::time_point start, std::shared_ptr<db::AdminDB> admin,
                std::string dataDir, std::string cacheDir);

  // GET: 200 with {admin_db, cache_dir, data_dir, status, uptime_seconds},
  // status "degraded" when a check fails. Other methods: 405 JSON error.
  void ServeHTTP(http::Request& req, http::Response& res) const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::shared_ptr<db::AdminDB> admin_;
  std::string dataDir_;
  std::string cacheDir_;
};

// Builds the health handler; its uptime counts from this call.
std::shared_ptr<HealthHandler> NewHealthHandler(std::shared_ptr<db::AdminDB> admin, std::string dataDir,
                                                std::string cacheDir);

// Creates a uniquely named ".health_check_<digits>" file in dir and removes
// it again; the error of either step, or nothing.
Status checkWritable(const std::string& dir);

}  // namespace quorvin::handler
