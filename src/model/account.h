// An account of the installation (a row of the administration database).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/json/writer.h"

namespace quorvin::model {

// One registered account.
struct Account {
  int64_t ID = 0;
  std::string Email;
  std::string Namespace;
  std::string APIKey;   // empty when none is stored
  std::string Name;
  std::string UseType;  // empty when none is stored
  std::string Company;
  bool TermsAccepted = false;
  std::optional<clock::Time> TermsAcceptedAt;
  clock::Time CreatedAt;
  std::optional<clock::Time> LastView;
  int64_t DashboardCount = 0;
  std::string Role;  // "free" when none is stored

  // The JSON object in field order; api_key, company, terms_accepted_at and
  // last_view are left out when empty.
  json::Record ToJSON() const;
};

}  // namespace quorvin::model
