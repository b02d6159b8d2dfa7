/*
 * Implements the template value type and its two text renderings: compact JSON and Go-style %v.
 * Texts and containers sit behind shared pointers to const data, so Record and Trusted only wrap
 * their input. Find, Truth and the encoders read through accessors that each require the matching
 * kind. FromJSON turns parsed JSON into tables, lists and doubles. EncodeJSON and Format walk a
 * value recursively, with EncodeJSONString and FormatDouble handling the leaves.
 */
#include "platform/tmpl/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/decimal.h"
#include "platform/json/writer.h"
#include "platform/tmpl/utf8.h"

namespace quorvin::tmpl {

Value Value::Record(Members members) {
  Value v;
  v.data_ = std::make_shared<const Members>(std::move(members));
  return v;
}

Value Value::Trusted(std::string s, Safe safe) {
  Value v(std::move(s));
  // Only text values carry a safe kind, because the string constructor has already fixed the kind
  // to kText.
  v.safe_ = safe;
  return v;
}

const Value* Value::Find(std::string_view name) const {
  if (kind() == Kind::kTable) {
    const Table& t = table();
    // The transparent comparator lets the string_view be looked up without building a std::string.
    auto it = t.find(name);
    return it == t.end() ? nullptr : &it->second;
  }
  if (kind() == Kind::kRecord) {
    // Records are scanned in declared order, so when names repeat the first one wins. Any other
    // kind finds nothing.
    for (const auto& [k, v] : members())
      if (k == name) return &v;
  }
  return nullptr;
}

bool Value::Truth() const {
  switch (kind()) {
    case Kind::kNull: return false;
    case Kind::kBool: return boolean();
    case Kind::kInt: return integer() != 0;
    case Kind::kDouble: return number() != 0;
    case Kind::kText: return !text().empty();
    case Kind::kList: return !list().empty();
    case Kind::kTable: return !table().empty();
    // A record is true even when it has no members.
    case Kind::kRecord: return true;
  }
  return false;
}

std::string_view Value::TypeName() const {
  switch (kind()) {
    case Kind::kNull: return "nil";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kDouble: return "float64";
    case Kind::kText: return "string";
    case Kind::kList: return "slice";
    case Kind::kTable: return "map";
    case Kind::kRecord: return "record";
  }
  return "?";
}

Value FromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // Integers become doubles as well, so JSON integers larger than 2^53 may lose precision.
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      List l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(FromJSON(e));
      return Value(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      Table t;
      for (const auto& [k, e] : j.items()) t.emplace(k, FromJSON(e));
      return Value(std::move(t));
    }
    // JSON null and any other type map to the null value.
    default: return Value();
  }
}

namespace {

// The JSON writer's form of a number; NaN and the infinities, which JSON
// cannot carry, as null.
std::string JSONNumber(double d) {
  std::string out;
  if (!json::AppendNumber(out, d)) return "null";
  return out;
}

void EncodeJSONString(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Bytes below 0x80 are handled here directly. Other bytes go through DecodeRune, so a
    // multi-byte character is copied whole.
    unsigned char c = s[i];
    if (c < 0x80) {
      i++;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    size_t n;
    char32_t r = DecodeRune(s, i, &n);
    // Only an invalid byte (U+FFFD over one byte) is replaced. A real U+FFFD spans three bytes and
    // is copied unchanged.
    if (r == 0xFFFD && n == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void EncodeJSONTo(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::kNull: out += "null"; return;
    case Kind::kBool: out += v.boolean() ? "true" : "false"; return;
    // Integers print exactly; only doubles go through the JSON writer's number form.
    case Kind::kInt: out += std::to_string(v.integer()); return;
    case Kind::kDouble: out += JSONNumber(v.number()); return;
    case Kind::kText: EncodeJSONString(v.text(), out); return;
    case Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out += ',';
        first = false;
        EncodeJSONTo(e, out);
      }
      out += ']';
      return;
    }
    case Kind::kTable:
    case Kind::kRecord: {
      out += '{';
      bool first = true;
      auto member = [&](const std::string& k, const Value& e) {
        if (!first) out += ',';
        first = false;
        EncodeJSONString(k, out);
        out += ':';
        EncodeJSONTo(e, out);
      };
      if (v.kind() == Kind::kTable) {
        for (const auto& [k, e] : v.table()) member(k, e);
      } else {
        for (const auto& [k, e] : v.members()) member(k, e);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string EncodeJSON(const Value& v) {
  std::string out;
  EncodeJSONTo(v, out);
  return out;
}

std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Special values and zero are settled before ShortestDigits is called, and a negative zero keeps
  // its sign as "-0".
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  int exp = 0;
  std::string digits = ShortestDigits(d, &exp);
  std::string out = d < 0 ? "-" : "";
  // The exponent form is used outside a window of exponents. Matching the header's examples,
  // 1234567.0 takes the exponent form and 0.5 stays plain.
  if (exp < -4 || exp >= 6) {
    AppendExponentDecimal(out, digits, exp, 2);
  } else {
    AppendPlainDecimal(out, digits, exp);
  }
  return out;
}

void FormatTo(const Value& v, std::string& out) {
  switch (v.kind()) {
    // Here null prints as Go's <nil>.
    case Kind::kNull: out += "<nil>"; return;
    case Kind::kBool: out += v.boolean() ? "true" : "false"; return;
    case Kind::kInt: out += std::to_string(v.integer()); return;
    case Kind::kDouble: out += FormatDouble(v.number()); return;
    // Texts are appended raw, without quotes or escaping, whatever their safe kind.
    case Kind::kText: out += v.text(); return;
    case Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out += ' ';
        first = false;
        FormatTo(e, out);
      }
      out += ']';
      return;
    }
    case Kind::kTable: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.table()) {
        if (!first) out += ' ';
        first = false;
        // Keys come out ascending because Table is an ordered map, for example map[a:1 b:2].
        out += k;
        out += ':';
        FormatTo(e, out);
      }
      out += ']';
      return;
    }
    case Kind::kRecord: {
      out += '{';
      bool first = true;
      // Only member values are printed, as Go's %v prints a struct: a record with A = 1 and B =
      // "x" gives {1 x}.
      for (const auto& [k, e] : v.members()) {
        if (!first) out += ' ';
        first = false;
        FormatTo(e, out);
      }
      out += '}';
      return;
    }
  }
}

std::string Format(const Value& v) {
  std::string out;
  FormatTo(v, out);
  return out;
}

}  // namespace quorvin::tmpl
