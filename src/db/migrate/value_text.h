// How the legacy card conversion turns a JSON value of card data into text
// or a number when it folds members together ("Errors: 3", "42%", a
// percentage computed from two members).
#pragma once

#include <string>
#include <string_view>

#include "platform/json/writer.h"

namespace quorvin::db::migrate {

// The text of a value: a string unchanged; a number in its shortest form,
// in exponent notation (1e+06, 1e-05) when its decimal exponent is below -4
// or at least 6; true/false; null as <nil>; an array as [a b]; an object as
// map[k:v ...] in ascending key order.
std::string ValueText(const json::Value& v);

// The number of a value: a number's value; the decimal number a string
// spells (0 when it spells none); 0 for anything else. nullptr (an absent
// member) gives 0.
double ValueNumber(const json::Value* v);

// Reads the decimal number that the whole of s spells: optional sign,
// digits with an optional fraction, optional exponent. False (out
// untouched) when s spells none or its value is too large for a double.
bool ParseDecimal(std::string_view s, double& out);

}  // namespace quorvin::db::migrate
