// Process-wide counters and gauges that modules bump from where things
// happen (a cache hit, a database opening) and /metrics reads. Lock-free.
#pragma once

#include <cstdint>
#include <string>

namespace quorvin::metrics {

// The counted events and gauges.
enum class Counter {
  kRenderCacheHit,      // render cache entry found fresh
  kRenderCacheMiss,     // render cache entry missing or expired
  kNamespaceDBOpen,     // namespace database handles opened
  kStatsNamespaceRead,  // namespace files read by the statistics walk
  kWelcomeSent,         // welcome e-mails handed over (or printed)
  kWelcomeFailed,       // welcome e-mails that failed
  kRateLimited,         // sign-ups refused by the rate limit
  kOpenConnections,     // gauge: client connections open now
  kOpenStreams,         // gauge: streamed answers (live updates) open now
  kCount
};

// The version and build time texts of the running binary, set once at
// start by the entry point ("dev" and "unknown" until then).
struct BuildInfo {
  std::string version = "dev";
  std::string built = "unknown";
};
void SetBuildInfo(BuildInfo info);
BuildInfo GetBuildInfo();

// Adds n (which may be negative for gauges).
void Add(Counter c, int64_t n = 1);
// The current value.
int64_t Get(Counter c);

}  // namespace quorvin::metrics
