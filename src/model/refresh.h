// The refresh interval floor shared by dashboards, cards and their pages.
#pragma once

#include <cstdint>

namespace quorvin::model {

// The shortest refresh interval, in seconds, that anything is refreshed at.
inline constexpr int64_t kMinRefreshSeconds = 15;

// A positive interval below the floor is raised to it; 0 (never refresh)
// and negative values pass unchanged.
constexpr int64_t RaiseShortInterval(int64_t seconds) {
  return seconds >= 1 && seconds < kMinRefreshSeconds ? kMinRefreshSeconds : seconds;
}

}  // namespace quorvin::model
