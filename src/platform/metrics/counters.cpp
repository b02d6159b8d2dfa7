/*
 * One atomic per Counter sits in a static array indexed by the enum's value; the build info has
 * its own mutex so copying its strings never races a SetBuildInfo.
 */
#include "platform/metrics/counters.h"

#include <atomic>
#include <mutex>

namespace quorvin::metrics {

namespace {
std::atomic<int64_t> g_values[static_cast<int>(Counter::kCount)];
std::mutex g_build_mu;
BuildInfo g_build;
}  // namespace

void SetBuildInfo(BuildInfo info) {
  std::lock_guard lock(g_build_mu);
  g_build = std::move(info);
}

BuildInfo GetBuildInfo() {
  std::lock_guard lock(g_build_mu);
  return g_build;
}

// Relaxed order: each counter stays exact, but a read says nothing about other memory.
void Add(Counter c, int64_t n) { g_values[static_cast<int>(c)].fetch_add(n, std::memory_order_relaxed); }

int64_t Get(Counter c) { return g_values[static_cast<int>(c)].load(std::memory_order_relaxed); }

}  // namespace quorvin::metrics
