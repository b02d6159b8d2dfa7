// Compact JSON encoder with the exact output form of our API: table keys in
// byte order, record members in declared order, <, > and & escaped.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvin::json {

// A table: members are kept (and written) in ascending byte order of keys.
using Value = nlohmann::json;
// A record: members are written in the order they were inserted.
using Record = nlohmann::ordered_json;

// Appends s as a JSON string literal: quotes, backslashes and controls
// escaped, <, > and & as \u003c \u003e \u0026, U+2028/U+2029 escaped and
// every invalid UTF-8 byte replaced by \ufffd.
void AppendString(std::string& out, std::string_view s);

// Appends a double in the shortest form that reads back to the same value
// (negative zero as -0): plain decimal for 1e-6 <= |v| < 1e21, otherwise
// exponent form like 1e+21 or 1e-7.
// Fails for NaN and infinities, which JSON cannot hold.
Status AppendNumber(std::string& out, double v);

// Encodes a value compactly, without a trailing newline. Fails only for
// non-finite numbers.
Result<std::string> Encode(const Value& v);
Result<std::string> Encode(const Record& v);

// Parses text holding exactly one JSON value (nothing but blanks after it).
Result<Value> Parse(std::string_view text);

// The same, keeping the members of objects in the order of the text.
Result<Record> ParseOrdered(std::string_view text);

}  // namespace quorvin::json
