/*
 * Parses JSON with nlohmann::json under caps on nesting and value count, then reads members of an
 * object by name. ParseBounded drives the SAX parser through DepthLimitedBuilder.
 * ObjectReader::Parse keeps the resulting tree in a shared holder that every reader derived from
 * it shares, including those made by Objects, so their pointers into the tree stay valid. The
 * getters look a name up through Matches and convert each match. ToTable copies a Record into a
 * Value with every number as a double.
 */
#include "platform/json/reader.h"

#include <nlohmann/json.hpp>

namespace quorvin::json {

namespace {

// Builds the tree of one JSON value like the library's own DOM builder, but
// refuses nesting deeper than kMaxDepth, so every later walk over the tree
// (conversion, encoding, templates) has a bounded depth, and more than
// kMaxValues values, so the tree's size is bounded too.
template <typename J>
class DepthLimitedBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit DepthLimitedBuilder(J& root) : dom_(root, /*allow_exceptions=*/false) {}

  // Every scalar counts toward kMaxValues before the inner builder sees it; a false return stops
  // the parse.
  bool null() { return Count() && dom_.null(); }
  bool boolean(bool v) { return Count() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return Count() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return Count() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return Count() && dom_.number_float(v, s); }
  bool string(string_t& v) { return Count() && dom_.string(v); }
  bool binary(binary_t& v) { return Count() && dom_.binary(v); }
  bool key(string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
  // Depth drops only on a close matching a successful Enter, since a failed Enter stops the parse,
  // so depth_ is the current nesting level.
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
    error_ = e.what();
    // The message is kept so ParseBounded can report it instead of its generic text.
    return dom_.parse_error(pos, token, e);
  }

  // Why the parse stopped, when it failed.
  const std::string& error() const { return error_; }

 private:
  bool Enter() {
    if (!Count()) return false;
    // Containers count as values too; with kMaxDepth at N, the (N+1)th nested opening fails.
    if (++depth_ <= kMaxDepth) return true;
    error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  bool Count() {
    if (++values_ <= kMaxValues) return true;
    error_ = "more than " + std::to_string(kMaxValues) + " values";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<J> dom_;
  size_t depth_ = 0;
  size_t values_ = 0;
  std::string error_;
};

// Parses the first JSON value of text; with strict, nothing but blanks may
// follow it.
template <typename J>
Result<J> ParseBounded(std::string_view text, bool strict) {
  J root;
  DepthLimitedBuilder<J> builder(root);
  bool ok = false;
  try {
    // With strict false, text after the first value is ignored, which is how ObjectReader::Parse
    // reads it; strict callers fail when anything but blanks follows.
    ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, strict);
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
  // A limit hit leaves its own message, and a syntax error fills error_ through parse_error; the
  // generic text covers a false result with neither.
  if (!ok) return Fail("json: " + (builder.error().empty() ? std::string("malformed value") : builder.error()));
  return root;
}

bool KeyMatches(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // ASCII-only folding: "UserID" matches "userid", but other bytes must be equal.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

Error KindError(std::string_view key, std::string_view want) {
  return Error("json: cannot read member " + std::string(key) + " as " + std::string(want));
}

Result<int64_t> AsInt(std::string_view key, const Record& v) {
  // A signed integer is taken as is, and an unsigned one only up to INT64_MAX; floats such as 2.0
  // never count as integers.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  return Fail(KindError(key, "integer"));
}

}  // namespace

Result<ObjectReader> ObjectReader::Parse(std::string_view body) {
  auto parsed = ParseBounded<Record>(body, /*strict=*/false);
  if (!parsed) return Fail(parsed.error());
  // The tree moves to the heap so that readers made from it can point into it after this returns.
  auto holder = std::make_shared<Record>(std::move(*parsed));
  auto r = FromValue(*holder);
  if (r) r->holder_ = std::move(holder);
  return r;
}

Result<ObjectReader> ObjectReader::FromValue(const Record& value) {
  // A JSON null body yields a reader over nothing: every getter then finds no match and leaves its
  // output untouched.
  if (value.is_null()) return ObjectReader(nullptr);
  if (!value.is_object()) return Fail("json: body is not an object");
  return ObjectReader(&value);
}

std::vector<const Record*> ObjectReader::Matches(std::string_view key) const {
  std::vector<const Record*> exact, folded;
  if (obj_ == nullptr) return exact;
  for (auto it = obj_->begin(); it != obj_->end(); ++it) {
    if (it.key() == key)
      exact.push_back(&it.value());
    else if (KeyMatches(it.key(), key))
      folded.push_back(&it.value());
  }
  // Exact-case matches win, and case-folded ones count only when there are none, so
  // {"id":1,"ID":2} read as "ID" gives 2.
  return exact.empty() ? folded : exact;
}

Status ObjectReader::Int(std::string_view key, int64_t& out) const {
  // Each non-null match is converted and assigned in turn, so the last one in iteration order
  // wins. Nulls and absent keys leave out unchanged, and the first bad match fails at once.
  for (const Record* v : Matches(key)) {
    if (v->is_null()) continue;
    auto n = AsInt(key, *v);
    if (!n) return Fail(n.error());
    out = *n;
  }
  return {};
}

Status ObjectReader::OptionalInt(std::string_view key, std::optional<int64_t>& out) const {
  for (const Record* v : Matches(key)) {
    // Here a null clears out instead of being skipped.
    if (v->is_null()) { out.reset(); continue; }
    auto n = AsInt(key, *v);
    if (!n) return Fail(n.error());
    out = *n;
  }
  return {};
}

Status ObjectReader::Text(std::string_view key, std::string& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) continue;
    if (!v->is_string()) return Fail(KindError(key, "text"));
    out = v->get<std::string>();
  }
  return {};
}

Status ObjectReader::OptionalText(std::string_view key, std::optional<std::string>& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) { out.reset(); continue; }
    if (!v->is_string()) return Fail(KindError(key, "text"));
    out = v->get<std::string>();
  }
  return {};
}

Status ObjectReader::Object(std::string_view key, std::optional<Value>& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) { out.reset(); continue; }
    if (!v->is_object()) return Fail(KindError(key, "object"));
    // The member is copied into a Value, so the result does not borrow from the tree.
    out = ToTable(*v);
  }
  return {};
}

Status ObjectReader::Objects(std::string_view key, std::optional<std::vector<ObjectReader>>& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) { out.reset(); continue; }
    if (!v->is_array()) return Fail(KindError(key, "array"));
    std::vector<ObjectReader> items;
    for (const Record& e : *v) {
      auto r = FromValue(e);
      // Any element that is neither an object nor null fails the whole member; a null element
      // becomes an empty reader.
      if (!r) return Fail(KindError(key, "array of objects"));
      // Each item shares the holder, which keeps the tree alive as long as any item does.
      r->holder_ = holder_;
      items.push_back(std::move(*r));
    }
    out = std::move(items);
  }
  return {};
}

Result<Value> Parse(std::string_view text) { return ParseBounded<Value>(text, /*strict=*/true); }

Result<Record> ParseOrdered(std::string_view text) { return ParseBounded<Record>(text, /*strict=*/true); }

Value ToTable(const Record& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object: {
      Value t = Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) t[it.key()] = ToTable(it.value());
      return t;
    }
    case nlohmann::detail::value_t::array: {
      Value a = Value::array();
      for (const auto& e : v) a.push_back(ToTable(e));
      return a;
    }
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
    case nlohmann::detail::value_t::number_float:
      // Every number becomes a double, so 3 and 3.0 both read back as 3.0.
      return Value(v.get<double>());
    case nlohmann::detail::value_t::string:
      return Value(v.get<std::string>());
    case nlohmann::detail::value_t::boolean:
      return Value(v.get<bool>());
    // Null and every other kind, binary included, map to null.
    default:
      return Value(nullptr);
  }
}

}  // namespace quorvin::json
