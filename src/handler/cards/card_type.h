// The card type catalogue: one record per built-in card type holding
// everything the server knows of it besides its template file
// (templates/cards/<name>.html).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::handler {

// The members that one card type's data must carry.
struct CardSchema {
  // Member names the data object must contain, checked in this order.
  std::vector<std::string> Required;
  // For a required member holding an array of objects: the keys every object
  // of the array must contain, in checking order. Items nest no further.
  std::map<std::string, std::vector<std::string>, std::less<>> Nested;
};

// A card of this type placed on every new account's first dashboard.
struct CardTypeSample {
  // Place on the first dashboard, from 0; the samples of all types number
  // their places without gaps.
  int position = 0;
  std::string_view title;
  // Compact JSON the schema accepts.
  std::string_view dataJSON;
  // Grid size such as "1x1" or "2x2".
  std::string_view size;
};

// One card type: what the API checks, what the editor offers and what the
// value history records.
struct CardType {
  // Type name as stored on cards, e.g. "metric"; "admin-" names are offered
  // to administrators only.
  std::string_view name;
  // Human-readable label in the editor's picker.
  std::string_view label;
  // The members the API requires in the card's data.
  CardSchema schema;
  // Pretty-printed data that pre-fills a new card in the editor: one
  // top-level member per line indented by two spaces, one object of an
  // array of objects per line indented by four.
  std::string_view defaultData;
  // Data member holding the number the value history records; empty for
  // types without one.
  std::string_view headline;
  // The sample card of new accounts, if this type has one.
  std::optional<CardTypeSample> sample;
};

// Every card type, sorted by the bytes of their names.
std::span<const CardType> cardTypes();

// The card type of that exact name; nullptr for an unknown name.
const CardType* findCardType(std::string_view name);

}  // namespace quorvin::handler
