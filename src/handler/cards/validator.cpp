// Lists, summaries and data checks over the card type catalogue.
#include "handler/cards/validator.h"

#include <nlohmann/json.hpp>

namespace quorvin::handler {

namespace {

// Type names starting with this are left out of the role lists for every role except exactly
// "admin".
constexpr std::string_view kAdminPrefix = "admin-";

// Puts ", " only between parts; an empty list gives an empty string.
std::string joinComma(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Checks one required member that must hold an array of objects.
Status checkItems(const std::string& name, const nlohmann::json& value,
                  const std::vector<std::string>& keys) {
  if (!value.is_array())
    return Fail("field " + name + " must be an array of objects");
  for (size_t i = 0; i < value.size(); ++i) {
    const nlohmann::json& item = value[i];
    // Indexes in messages count from 0, e.g. "field items item at index 2 missing required key:
    // color".
    std::string where = "field " + name + " item at index " + std::to_string(i);
    if (!item.is_object()) return Fail(where + " must be an object");
    for (const std::string& key : keys)
      if (!item.contains(key)) return Fail(where + " missing required key: " + key);
  }
  return {};
}

}  // namespace

std::vector<std::string> GetCardTypes() {
  std::vector<std::string> types;
  // Names come out in the order cardTypes() yields them.
  for (const CardType& t : cardTypes()) types.emplace_back(t.name);
  return types;
}

std::vector<std::string> GetCardTypesForRole(std::string_view role) {
  std::vector<std::string> types;
  for (const CardType& t : cardTypes())
    if (role == "admin" || !t.name.starts_with(kAdminPrefix)) types.emplace_back(t.name);
  return types;
}

std::string GetCardTypeDefaultData(std::string_view type) {
  const CardType* t = findCardType(type);
  return t ? std::string(t->defaultData) : "{}";
}

std::string GetCardTypeRequiredFields(std::string_view type) {
  const CardType* t = findCardType(type);
  if (!t) return "";
  const CardSchema& schema = t->schema;
  std::vector<std::string> parts;
  for (const std::string& name : schema.Required) {
    auto nested = schema.Nested.find(name);
    // With Required {label, items} and items nested with {name, value}, this yields "label,
    // items[]:{name, value}".
    if (nested == schema.Nested.end())
      parts.push_back(name);
    else
      parts.push_back(name + "[]:{" + joinComma(nested->second) + "}");
  }
  return joinComma(parts);
}

std::string availableCardTypes() { return joinComma(GetCardTypes()); }

Status validateCardTypeString(std::string_view type) {
  if (findCardType(type)) return {};
  return Fail("unknown card type: " + std::string(type) + ". Available: " + availableCardTypes());
}

Status validateCardData(std::string_view type, const nlohmann::json& data) {
  const CardType* t = findCardType(type);
  if (!t) return Fail("unknown card type: " + std::string(type));
  const CardSchema& schema = t->schema;
  // Only required members are checked: extra members, and the JSON types of required members
  // without a nested entry, are not looked at.
  for (const std::string& name : schema.Required) {
    // find() on anything but an object yields end(): no members at all.
    auto member = data.find(name);
    if (member == data.end()) return Fail("missing required field: " + name);
    const nlohmann::json& value = *member;
    // A member present as JSON null fails separately from a missing one, with its own message.
    if (value.is_null()) return Fail("required field " + name + " cannot be null");
    auto nested = schema.Nested.find(name);
    if (nested == schema.Nested.end()) continue;
    // The nested check's message is passed on unchanged.
    if (Status s = checkItems(name, value, nested->second); !s) return Fail(s.error());
  }
  return {};
}

}  // namespace quorvin::handler
