// A share link that opens one dashboard without the namespace.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/json/writer.h"

namespace quorvin::model {

// One row of public_tokens.
struct PublicToken {
  std::string Token;
  std::string Namespace;
  int64_t DashboardID = 0;
  clock::Time CreatedAt;

  // {"token":..,"namespace":..,"dashboard_id":..,"created_at":..}
  json::Record ToJSON() const;
};

}  // namespace quorvin::model
