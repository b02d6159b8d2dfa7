// A dashboard of a namespace.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/json/writer.h"

namespace quorvin::model {

// One dashboard: an ordered set of card placements with a theme.
struct Dashboard {
  int64_t ID = 0;
  std::string Name;
  std::string BgColor;
  int64_t RefreshInterval = 0;  // seconds; 0 means none
  std::string PublicToken;      // filled only by the dashboard page
  clock::Time CreatedAt;
  clock::Time UpdatedAt;

  // The JSON object in field order; public_token left out when empty.
  json::Record ToJSON() const;
};

}  // namespace quorvin::model
