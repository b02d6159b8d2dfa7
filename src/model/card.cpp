/*
 * Writes cards and their dashboard placements as JSON; a placement nests its card's own object
 * when the listing filled it.
 */
#include "model/card.h"

#include <nlohmann/json.hpp>

namespace quorvin::model {

json::Record Card::ToJSON() const {
  json::Record r = json::Record::object();
  r["id"] = ID;
  r["type"] = Type;
  r["title"] = Title;
  r["data_json"] = DataJSON;
  r["refresh_interval"] = RefreshInterval;
  // Both times go through FormatRFC3339, so each keeps the offset it carries.
  r["created_at"] = clock::FormatRFC3339(CreatedAt);
  r["updated_at"] = clock::FormatRFC3339(UpdatedAt);
  return r;
}

json::Record DashboardCard::ToJSON() const {
  json::Record r = json::Record::object();
  r["dashboard_id"] = DashboardID;
  r["card_id"] = CardID;
  r["position"] = Position;
  r["size"] = Size;
  if (Card) r["card"] = Card->ToJSON();
  return r;
}

}  // namespace quorvin::model
