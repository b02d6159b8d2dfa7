// Questions over the card type catalogue (card_type.h): the type lists, the
// texts the editor shows, and the checks card data must pass before it is
// stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "handler/cards/card_type.h"
#include "platform/result.h"

namespace quorvin::handler {

// The names of all card types, sorted by bytes.
std::vector<std::string> GetCardTypes();

// The sorted type names a viewer of the given role may pick: the "admin-"
// types only for the role exactly "admin".
std::vector<std::string> GetCardTypesForRole(std::string_view role);

// The default data text of a type; "{}" for an unknown type.
std::string GetCardTypeDefaultData(std::string_view type);

// One-line summary of a type's required members, e.g.
// "label, items[]:{name, value, color}"; empty for an unknown type.
std::string GetCardTypeRequiredFields(std::string_view type);

// All type names, sorted and joined with ", ".
std::string availableCardTypes();

// Succeeds for a known type; otherwise fails with
// "unknown card type: <type>. Available: <availableCardTypes>".
Status validateCardTypeString(std::string_view type);

// Checks a parsed card data object against the type's schema, stopping at the
// first failure; the error text is meant for the API client.
Status validateCardData(std::string_view type, const nlohmann::json& data);

}  // namespace quorvin::handler
