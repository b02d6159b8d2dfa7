// POST /api/{ns}/batch: many card updates of one namespace in one request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// These records hold parsed JSON values as members, which needs the
// whole library rather than its declarations.
#include <nlohmann/json.hpp>

#include "platform/json/writer.h"
#include "platform/result.h"

namespace quorvin::model {

// One card update of a batch: new data, and optionally a title, a refresh
// interval and the entity tag the card must still have.
struct BatchCardUpdate {
  int64_t ID = 0;
  std::optional<std::string> Title;
  std::optional<json::Value> DataJSON;  // numbers held as doubles
  std::optional<int64_t> RefreshInterval;
  std::optional<std::string> IfMatch;
};

// The body {"updates": [...]}; Updates is absent when the member is.
struct BatchUpdateRequest {
  std::optional<std::vector<BatchCardUpdate>> Updates;
  // Fails like the other request records ("invalid JSON" for the client).
  static Result<BatchUpdateRequest> FromBody(std::string_view body);
};

}  // namespace quorvin::model
