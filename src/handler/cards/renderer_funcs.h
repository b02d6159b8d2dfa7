// The helper functions that card templates may call: arithmetic and
// comparisons over the loosely typed values of card data.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/tmpl/func.h"
#include "platform/tmpl/value.h"

namespace quorvin::handler {

// The helper table given to every card template: json, default, hasPrefix,
// upper, div, mul, divInt, sub, gt, lt, le, ge, eq and slice. The last two
// replace the engine's built-ins of the same names.
tmpl::FuncMap cardTemplateFuncs();

// The number of a value as the comparisons see it: numbers as they are,
// texts parsed in full as a floating-point number (0 when they do not
// parse, an infinity when out of range), everything else 0.
double toFloat(const tmpl::Value& v);

// The integer of a value as mul, divInt and sub see it: integers as they
// are, doubles truncated toward zero, texts by their leading decimal
// integer (0 when there is none or it does not fit), everything else 0.
int64_t toInt(const tmpl::Value& v);

// Parses a whole text as a floating-point number: decimal, hexadecimal
// with a binary exponent, or Inf, Infinity and NaN in any letter case; no
// blanks around it. False when the text does not parse.
bool parseFloatText(std::string_view s, double* out);

}  // namespace quorvin::handler
