// A card of a namespace and its placement on a dashboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/json/writer.h"

namespace quorvin::model {

// One card: a typed tile whose data is the stored JSON text of an object.
struct Card {
  int64_t ID = 0;
  std::string Type;
  std::string Title;
  std::string DataJSON;  // JSON text of the card's data object
  int64_t RefreshInterval = 0;
  clock::Time CreatedAt;
  clock::Time UpdatedAt;

  // The JSON object in field order; data_json is written as a string that
  // holds the stored text, not as a nested object.
  json::Record ToJSON() const;
};

// The placement of a card on a dashboard.
struct DashboardCard {
  int64_t DashboardID = 0;
  int64_t CardID = 0;
  int64_t Position = 0;
  std::string Size;
  std::optional<model::Card> Card;  // the placed card, when the listing fills it

  // The JSON object in field order; card left out when absent.
  json::Record ToJSON() const;
};

}  // namespace quorvin::model
