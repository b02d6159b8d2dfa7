// The eight sample cards every new account's first dashboard starts with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvin::handler {

// One sample card: its type, title, compact data text and size. Its index
// in sampleCards() is its position on the first dashboard.
struct SampleCard {
  std::string_view cardType;
  std::string_view title;
  std::string_view dataJSON;
  std::string_view size;
};

// Refresh interval, in seconds, of every sample card.
inline constexpr int64_t kSampleCardRefreshInterval = 60;

// The sample cards, in position order 0 to 7.
std::span<const SampleCard> sampleCards();

}  // namespace quorvin::handler
