/*
 * Keeps one process-wide atomic commit counter per database path, so every connection watched for
 * the same path feeds the same counter that FileGeneration returns.
 */
#include "db/file_generation.h"

#include <map>
#include <memory>
#include <mutex>

#include "db/connection_settings.h"

namespace quorvin::db {

namespace {

// Counters by path; entries are never removed, so references stay valid.
class Generations {
 public:
  static Generations& Instance() {
    static Generations* g = new Generations();  // lives until exit
    return *g;
  }

  // The mutex guards only the map; the counter itself is read through the atomic without it.
  std::atomic<uint64_t>& For(const std::string& path) {
    std::lock_guard lock(mu_);
    auto& slot = counters_[path];
    if (!slot) slot = std::make_unique<std::atomic<uint64_t>>(0);
    return *slot;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<std::atomic<uint64_t>>> counters_;
};

}  // namespace

const std::atomic<uint64_t>& FileGeneration(const std::string& path) { return Generations::Instance().For(path); }

void WatchGeneration(sqlite::Connection& conn, const std::string& path) {
  conn.CountCommits(&Generations::Instance().For(path), kWALCheckpointPages);
}

}  // namespace quorvin::db
