/*
 * Builds the API's JSON object for an account, one member per field, with each time written
 * through clock::FormatRFC3339 in the offset that time carries.
 */
#include "model/account.h"

#include <nlohmann/json.hpp>

namespace quorvin::model {

json::Record Account::ToJSON() const {
  json::Record r = json::Record::object();
  r["id"] = ID;
  r["email"] = Email;
  r["namespace"] = Namespace;
  if (!APIKey.empty()) r["api_key"] = APIKey;
  r["name"] = Name;
  r["use_type"] = UseType;
  if (!Company.empty()) r["company"] = Company;
  r["terms_accepted"] = TermsAccepted;
  // Both optional times appear only when set, while CreatedAt is written every time.
  if (TermsAcceptedAt) r["terms_accepted_at"] = clock::FormatRFC3339(*TermsAcceptedAt);
  r["created_at"] = clock::FormatRFC3339(CreatedAt);
  if (LastView) r["last_view"] = clock::FormatRFC3339(*LastView);
  r["dashboard_count"] = DashboardCount;
  r["role"] = Role;
  return r;
}

}  // namespace quorvin::model
