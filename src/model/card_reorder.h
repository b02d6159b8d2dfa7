// One entry of a dashboard's card reorder, apart from the other request
// bodies so that the storage layer can name it without the JSON library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/json/reader.h"
#include "platform/result.h"

namespace quorvin::model {

// One entry of a reorder: an empty Size keeps the stored size.
struct DashboardCardReorder {
  int64_t CardID = 0;
  int64_t Position = 0;
  std::string Size;
  static Result<DashboardCardReorder> FromReader(const json::ObjectReader& r);
};

}  // namespace quorvin::model
