// "Change since a chosen time" on metric cards: the data member
// "change_since" names how far back to compare the headline value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/writer.h"

namespace quorvin::handler {

// How far back a card compares, and how the card names that span.
struct ChangeWindow {
  int64_t Seconds = 0;
  std::string Label;  // "24h", "90m", "7d", "45s"
};

// Reads "change_since": a positive number of seconds, or a text of a whole
// number and a unit s, m, h or d ("24h"). None when absent or unreadable,
// or longer than a year.
std::optional<ChangeWindow> changeWindow(const json::Value& data);

// The change as the card shows it: sign, at most two decimals, trailing
// zeros dropped ("+250.5", "-3", "±0").
std::string formatChange(double delta);

}  // namespace quorvin::handler
