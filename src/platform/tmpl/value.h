// Values that templates evaluate: null, booleans, integers, doubles, texts
// (optionally of a safe kind the escaper trusts), lists, tables ordered by
// key, and records with named members in declared order. Copies are cheap:
// texts and containers are shared and immutable.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvin::tmpl {

class Value;

// Kinds of value; texts of every safe kind share kText.
enum class Kind { kNull, kBool, kInt, kDouble, kText, kList, kTable, kRecord };

// What a text is trusted to be. kNone is plain data that is always escaped.
enum class Safe : uint8_t { kNone, kHTML, kJS, kURL, kAttr, kCSS };

using List = std::vector<Value>;
using Table = std::map<std::string, Value, std::less<>>;
// A record's members, in declared order.
using Members = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  // The null value (also what a missing table key yields).
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <typename T>
    requires std::integral<T> && (!std::same_as<T, bool>)
  Value(T i) : data_(static_cast<int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::make_shared<const std::string>(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(List l) : data_(std::make_shared<const List>(std::move(l))) {}
  Value(Table t) : data_(std::make_shared<const Table>(std::move(t))) {}

  // A record: members looked up by name, missing names are errors.
  static Value Record(Members members);
  static Value Record(std::initializer_list<std::pair<std::string, Value>> members) {
    return Record(Members(members));
  }
  // Trusted texts: inserted without escaping in their own context.
  static Value HTML(std::string s) { return Trusted(std::move(s), Safe::kHTML); }
  static Value JS(std::string s) { return Trusted(std::move(s), Safe::kJS); }
  static Value URL(std::string s) { return Trusted(std::move(s), Safe::kURL); }
  static Value Attr(std::string s) { return Trusted(std::move(s), Safe::kAttr); }
  static Value CSS(std::string s) { return Trusted(std::move(s), Safe::kCSS); }
  static Value Trusted(std::string s, Safe safe);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  Safe safe() const { return safe_; }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_text() const { return kind() == Kind::kText; }
  bool is_number() const { return kind() == Kind::kInt || kind() == Kind::kDouble; }

  // Accessors; each requires the matching kind.
  bool boolean() const { return std::get<bool>(data_); }
  int64_t integer() const { return std::get<int64_t>(data_); }
  double number() const { return std::get<double>(data_); }
  const std::string& text() const { return *std::get<TextPtr>(data_); }
  const List& list() const { return *std::get<ListPtr>(data_); }
  const Table& table() const { return *std::get<TablePtr>(data_); }
  const Members& members() const { return *std::get<RecordPtr>(data_); }

  // The member of a record or the key of a table, or nullptr when absent.
  const Value* Find(std::string_view name) const;

  // Go's truth: false, 0, null and empty texts, lists and tables are false.
  bool Truth() const;

  // Name of the kind for error messages ("string", "float64", "map", ...).
  std::string_view TypeName() const;

 private:
  using TextPtr = std::shared_ptr<const std::string>;
  using ListPtr = std::shared_ptr<const List>;
  using TablePtr = std::shared_ptr<const Table>;
  using RecordPtr = std::shared_ptr<const Members>;
  std::variant<std::monostate, bool, int64_t, double, TextPtr, ListPtr, TablePtr, RecordPtr> data_;
  Safe safe_ = Safe::kNone;
};

// Converts parsed JSON: objects become tables, every number a double.
Value FromJSON(const nlohmann::json& j);

// Compact JSON of a value: table keys ascending, record members in order,
// and <, >, &, U+2028, U+2029 written as \u escapes. Doubles that JSON cannot
// hold (NaN, infinities) are written as null.
std::string EncodeJSON(const Value& v);

// The value as Go's fmt %v prints it: 5 -> "5", 0.5 -> "0.5",
// 1234567.0 -> "1.234567e+06", null -> "<nil>", lists "[a b]",
// tables "map[k:v]", records "{v1 v2}".
std::string Format(const Value& v);

// Appends Format(v) to out.
void FormatTo(const Value& v, std::string& out);

// A double as Go's %v prints it (strconv 'g', shortest).
std::string FormatDouble(double d);

}  // namespace quorvin::tmpl
