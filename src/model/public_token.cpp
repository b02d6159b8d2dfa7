/*
 * Writes one share-link row as a JSON object, its creation time in RFC 3339.
 */
#include "model/public_token.h"

#include <nlohmann/json.hpp>

namespace quorvin::model {

json::Record PublicToken::ToJSON() const {
  json::Record r = json::Record::object();
  r["token"] = Token;
  r["namespace"] = Namespace;
  r["dashboard_id"] = DashboardID;
  r["created_at"] = clock::FormatRFC3339(CreatedAt);
  return r;
}

}  // namespace quorvin::model
