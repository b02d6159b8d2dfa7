// The headline number of a card: the one member of its data that the value
// history records, and how a display text such as "42%" is read as a number.
#pragma once

#include <optional>
#include <string_view>

#include "platform/json/writer.h"

namespace quorvin::handler {

// The data member holding the headline number of a card type (its
// catalogue row's headline, e.g. "pct" for progress); empty for unknown types
// and types without one.
std::string_view headlineMember(std::string_view cardType);

// Reads a display text as a number: an optional sign and a short prefix
// without digits (a currency sign or code such as "$", "€ " or "USD "), then
// digits with optional thousands separators ("12,540") and a decimal point;
// whatever follows (a unit such as "%" or " ms") is ignored. "42%" is 42,
// "$12,540" is 12540, "-$3.50" is -3.5; "n/a", "" and "1,23" read as none.
std::optional<double> readNumber(std::string_view text);

// The headline number of a card's data: the member's JSON number, or its
// text read by readNumber; none for other kinds, a missing member or a type
// without a headline.
std::optional<double> headlineValue(std::string_view cardType, const json::Value& data);

}  // namespace quorvin::handler
