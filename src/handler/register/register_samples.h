// The sample cards every new account's first dashboard starts with, taken
// from the card type catalogue (the types with a sample).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvin::handler {

// One sample card: its type, title, compact data text, size and place on
// the first dashboard.
struct SampleCard {
  std::string_view cardType;
  std::string_view title;
  std::string_view dataJSON;
  std::string_view size;
  int position = 0;
};

// Refresh interval, in seconds, of every sample card.
inline constexpr int64_t kSampleCardRefreshInterval = 60;

// The sample cards in order of their places.
std::span<const SampleCard> sampleCards();

}  // namespace quorvin::handler
