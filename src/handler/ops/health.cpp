/*
 * Answers the health check by running three independent probes and reporting each as "ok" or
 * "error" next to the uptime. The probes are a ping of the administration database and a
 * create-and-remove write test in each of the data and cache directories. Each failed probe turns
 * the shared overall status from "ok" into "degraded", while the HTTP status stays 200.
 */
#include "handler/ops/health.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/http/json_answer.h"
#include "platform/random.h"

namespace quorvin::handler {

namespace {

// How often a name that is already taken is drawn again before giving up.
constexpr int kProbeAttempts = 100;

// "ok" or "error" for one check; a failure also degrades the overall status.
std::string checkResult(const Status& s, std::string& overall) {
  if (s) return "ok";
  overall = "degraded";
  return "error";
}

}  // namespace

HealthHandler::HealthHandler(std::chrono::steady_clock::time_point start, std::shared_ptr<db::AdminDB> admin,
                             std::string dataDir, std::string cacheDir)
    : start_(start), admin_(std::move(admin)), dataDir_(std::move(dataDir)), cacheDir_(std::move(cacheDir)) {}

void HealthHandler::ServeHTTP(http::Request& req, http::Response& res) const {
  if (req.method != "GET") {
    http::WriteError(res, 405, "method not allowed");
    return;
  }
  // Shared with every checkResult call below; all three checks run even after one fails, so the
  // body always names each of them.
  std::string status = "ok";
  // Steady clock, so setting the system time does not move the uptime.
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  // A table writes its members in ascending order of their names.
  json::Value body = json::Value::object();
  body["uptime_seconds"] = static_cast<int64_t>(uptime.count());
  body["admin_db"] = checkResult(admin_->Ping(), status);
  body["data_dir"] = checkResult(checkWritable(dataDir_), status);
  body["cache_dir"] = checkResult(checkWritable(cacheDir_), status);
  body["status"] = status;
  http::WriteJSON(res, 200, body);
}

std::shared_ptr<HealthHandler> NewHealthHandler(std::shared_ptr<db::AdminDB> admin, std::string dataDir,
                                                std::string cacheDir) {
  return std::make_shared<HealthHandler>(std::chrono::steady_clock::now(), std::move(admin), std::move(dataDir),
                                         std::move(cacheDir));
}

Status checkWritable(const std::string& dir) {
  namespace fs = std::filesystem;
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    // Each attempt draws a fresh ten-digit name; only a name that already exists leads to another
    // draw.
    auto digits = RandomString(10, "0123456789");
    if (!digits) return Fail(digits.error());
    fs::path path = fs::path(dir) / (".health_check_" + *digits);
    // O_EXCL makes the open fail rather than reuse an existing file, so the probe never truncates
    // or deletes a file it did not create.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Fail("open " + path.string() + ": " + std::strerror(errno));
    ::close(fd);
    // A failed unlink leaves the probe file behind and reports an error for the directory.
    if (::unlink(path.c_str()) != 0) return Fail("remove " + path.string() + ": " + std::strerror(errno));
    return {};
  }
  return Fail("create probe file in " + dir + ": no unused name found");
}

}  // namespace quorvin::handler
