// The platform statistics over all accounts, namespaces and the render
// cache, computed on demand and kept for a while.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/admin_db.h"
#include "db/figures_memo.h"
#include "model/admin_stats.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace quorvin::db {

// The time boundaries of the statistics, as the texts compared with the
// stored columns. last_view holds program-written local times, so its
// boundaries are in that form; created_at holds the database's UTC text,
// so the new-account and recent-registration boundaries are UTC text in
// that layout and compare as instants.
struct StatsBoundaries {
  std::string Active7d;      // now minus 7 days (local calendar)
  std::string Active30d;     // now minus 30 days
  std::string Today;         // local 00:00 today, as UTC text
  std::string Week;          // local 00:00 of the last Sunday, as UTC text
  std::string Month;         // local 00:00 of the 1st, as UTC text
  std::string Registrations; // now minus 13 days, as UTC text
};

// The boundaries for a moment, derived in the server's local zone.
StatsBoundaries statsBoundaries(const clock::Time& now);

// Computes AdminStats and serves the last result for ttl. One lock is held
// for a whole computation: callers arriving meanwhile wait for its result,
// so at most one walk over the namespaces runs at a time.
class StatsCache {
 public:
  using Monotonic = std::function<std::chrono::steady_clock::time_point()>;

  // start is when the process started (uptime counts from it); monotonic
  // stands in for the steady clock in tests.
  ~StatsCache();
  StatsCache(std::chrono::nanoseconds ttl, std::shared_ptr<AdminDB> adminDB, std::string dataDir,
             std::string cacheDir, std::chrono::system_clock::time_point start, Monotonic monotonic = nullptr);

  // The stored record while younger than ttl, else a fresh one. Fails only
  // when the namespaces directory exists but cannot be listed; then the
  // stored record stays as it was.
  Result<std::shared_ptr<const model::AdminStats>> GetStats();

 private:
  // Totals of the namespace walk.
  struct NamespaceTotals {
    int64_t dashboards = 0;
    int64_t cards = 0;
    int64_t placements = 0;
    std::map<std::string, int64_t> types;
  };

  // A fresh record; runs with mu_ held.
  Result<model::AdminStats> computeStats();
  // Sums the figures of every namespace file. A file unchanged since the
  // last walk, also one of an earlier run of the server (same identity,
  // size, modification and change time of the file and of its journals),
  // is not opened again: its remembered figures are used. The memo is kept
  // in the data directory for the next start.
  Result<NamespaceTotals> walkNamespaces();
  std::chrono::steady_clock::time_point now() const;

  std::shared_ptr<const model::AdminStats> data_;
  std::chrono::steady_clock::time_point timestamp_;
  std::chrono::nanoseconds ttl_;
  std::mutex mu_;
  std::shared_ptr<AdminDB> adminDB_;
  std::string dataDir_;
  std::string cacheDir_;
  std::chrono::steady_clock::time_point startTime_;
  Monotonic monotonic_;
  std::unique_ptr<FiguresMemo> memo_;  // loaded by the first walk
};

// The cache of the assembly.
std::shared_ptr<StatsCache> NewStatsCache(std::chrono::nanoseconds ttl, std::shared_ptr<AdminDB> adminDB,
                                          std::string dataDir, std::string cacheDir,
                                          std::chrono::system_clock::time_point start);

}  // namespace quorvin::db
