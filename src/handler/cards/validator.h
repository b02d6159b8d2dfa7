// The card type catalogue: the sixteen built-in card types with their labels,
// data schemas and default data texts, and the checks that card data must
// pass before it is stored.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.h"

namespace quorvin::handler {

// The members that one card type's data must carry.
struct CardSchema {
  // Member names the data object must contain, checked in this order.
  std::vector<std::string> Required;
  // For a required member holding an array of objects: the keys every object
  // of the array must contain, in checking order. Items nest no further.
  std::map<std::string, std::vector<std::string>, std::less<>> Nested;
};

// A read-only table keyed by card type name, in byte order of the names.
template <typename T>
using CardTypeTable = std::map<std::string, T, std::less<>>;

// Type name -> schema. Its keys are the set of known card types.
const CardTypeTable<CardSchema>& cardSchemas();

// Type name -> human-readable label, e.g. "Metric (number + sparkline)".
const CardTypeTable<std::string>& cardTypeLabels();

// Type name -> pretty-printed default data text that pre-fills a new card.
const CardTypeTable<std::string>& cardTypeDefaultData();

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
