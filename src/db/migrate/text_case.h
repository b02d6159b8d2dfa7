// Letter case of card data text in the legacy card conversion, by Unicode
// simple case mapping (not only ASCII): "réussi" upper-cases to "RÉUSSI".
#pragma once

#include <string>
#include <string_view>

namespace quorvin::db::migrate {

// s with every letter in upper case. s must be valid UTF-8 (text read by
// the JSON reader is).
std::string UpperCase(std::string_view s);

// True when a and b are equal ignoring letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace quorvin::db::migrate
