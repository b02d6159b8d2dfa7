/*
 * Writes a dashboard as its JSON object, with both times in RFC 3339 and the share token only when
 * one was filled in.
 */
#include "model/dashboard.h"

#include <nlohmann/json.hpp>

namespace quorvin::model {

json::Record Dashboard::ToJSON() const {
  json::Record r = json::Record::object();
  r["id"] = ID;
  r["name"] = Name;
  r["bg_color"] = BgColor;
  r["refresh_interval"] = RefreshInterval;
  if (!PublicToken.empty()) r["public_token"] = PublicToken;
  r["created_at"] = clock::FormatRFC3339(CreatedAt);
  r["updated_at"] = clock::FormatRFC3339(UpdatedAt);
  return r;
}

}  // namespace quorvin::model
