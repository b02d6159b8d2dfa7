// Bodies of the API's change requests, read from JSON with the request
// reading rules (case-insensitive keys, strict kinds, null as not given).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// These records hold parsed JSON values as members, which needs the
// whole library rather than its declarations.
#include <nlohmann/json.hpp>

#include "model/card_reorder.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/result.h"

namespace quorvin::model {

// POST /dashboards.
struct CreateDashboardRequest {
  std::string Name;
  std::string BgColor;
  int64_t RefreshInterval = 0;
  static Result<CreateDashboardRequest> FromBody(std::string_view body);
};

// PUT /dashboards/{id}: an absent member leaves the stored value.
struct UpdateDashboardRequest {
  std::optional<std::string> Name;
  std::optional<std::string> BgColor;
  std::optional<int64_t> RefreshInterval;
  static Result<UpdateDashboardRequest> FromBody(std::string_view body);
};

// POST /cards. DataJSON is the data object (numbers as doubles); absent or
// null gives nullopt.
struct CreateCardRequest {
  std::string Type;
  std::string Title;
  std::optional<json::Value> DataJSON;
  int64_t RefreshInterval = 0;
  int64_t DashboardID = 0;
  std::string Size;
  static Result<CreateCardRequest> FromBody(std::string_view body);
};

// PUT /cards/{id}.
struct UpdateCardRequest {
  std::string Title;
  std::optional<json::Value> DataJSON;
  std::optional<int64_t> RefreshInterval;
  static Result<UpdateCardRequest> FromBody(std::string_view body);
};

// POST /dashboards/{id}/cards/{cardid}.
struct AttachCardRequest {
  int64_t Position = 0;
  std::string Size;
  static Result<AttachCardRequest> FromBody(std::string_view body);
};

// PUT /dashboards/{id}/cards/{cardid}.
struct MoveCardRequest {
  int64_t Position = 0;
  std::string Size;
  static Result<MoveCardRequest> FromBody(std::string_view body);
};

// PUT /dashboards/{id}/reorder. Cards is nullopt when absent or null.
struct ReorderCardsRequest {
  std::optional<std::vector<DashboardCardReorder>> Cards;
  static Result<ReorderCardsRequest> FromBody(std::string_view body);
};

}  // namespace quorvin::model
