// Reading request records from a JSON body: one value, keys matched without
// regard to case, strict kinds, null leaving a member at its empty value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.h"
#include "platform/result.h"

namespace quorvin::json {

// Deepest nesting of arrays and objects that Parse and ObjectReader::Parse
// accept; deeper input fails like malformed JSON.
inline constexpr size_t kMaxDepth = 256;
// Most values (scalars, arrays and objects, at any depth) one parse accepts:
// the tree costs tens of bytes per value, so this bounds its memory whatever
// the text's size.
inline constexpr size_t kMaxValues = 1'000'000;

// One JSON object of a request body, read member by member. A key matches a
// member name when the two are equal ignoring ASCII case; when several keys
// match, an exact match is preferred, else the later one wins. A null member
// counts as not given.
class ObjectReader {
 public:
  // Reads the first JSON value of body (nothing after it is examined). An
  // object or null succeeds (null reads as an object without members); an
  // empty body, malformed JSON or any other kind fails.
  static Result<ObjectReader> Parse(std::string_view body);

  // Wraps an already parsed value with the same rules as Parse.
  static Result<ObjectReader> FromValue(const Record& value);

  // An integer member: left unchanged when absent or null; fails for text,
  // fractions, exponent forms and numbers outside the signed 64-bit range.
  Status Int(std::string_view key, int64_t& out) const;
  // An optional integer: absent or null gives nullopt.
  Status OptionalInt(std::string_view key, std::optional<int64_t>& out) const;
  // A text member: left unchanged when absent or null; other kinds fail.
  Status Text(std::string_view key, std::string& out) const;
  // An optional text: absent or null gives nullopt.
  Status OptionalText(std::string_view key, std::optional<std::string>& out) const;
  // An object member as a table whose numbers are all doubles; absent or
  // null gives nullopt; any other kind fails.
  Status Object(std::string_view key, std::optional<Value>& out) const;
  // An array of objects, each read by the same rules; absent or null gives
  // nullopt; a non-array or an element that is neither object nor null fails.
  Status Objects(std::string_view key, std::optional<std::vector<ObjectReader>>& out) const;

 private:
  explicit ObjectReader(const Record* obj) : obj_(obj) {}
  std::shared_ptr<const Record> holder_;
  const Record* obj_ = nullptr;  // nullptr for a null body
  // Members whose key equals key exactly, in document order; when there is
  // none, those whose key matches ignoring case.
  std::vector<const Record*> Matches(std::string_view key) const;
};

// Converts a parsed value into a table, every number held as a double.
Value ToTable(const Record& v);

}  // namespace quorvin::json
