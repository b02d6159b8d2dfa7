/*
 * Implements the helper functions card templates can call and the loose conversions behind them.
 * Each helper reads its arguments by position, up to the count it is registered with in
 * cardTemplateFuncs. Typed helpers check kinds through floatParam, intParam and textParam and
 * return a wrong-type error. mul, sub, divInt and the comparisons instead convert any value
 * through toInt or toFloat and never fail. toFloat relies on parseFloatText, which checks the
 * whole text's syntax before handing it to strtod. upper maps non-ASCII letters through a UTF-8
 * locale created once and shared by all calls.
 */
#include "handler/cards/renderer_funcs.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <locale.h>
#include <string>

#include "platform/tmpl/utf8.h"
#include "platform/text.h"

namespace quorvin::handler {

namespace {

using tmpl::Func;
using tmpl::Kind;
using tmpl::List;
using tmpl::Value;
using Args = std::span<const Value>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The error of a typed parameter that received a value of another kind.
std::unexpected<Error> wrongType(std::string_view want, const Value& got) {
  // For example, an integer passed to upper fails with "expected string; got " followed by the
  // value's TypeName.
  return Fail("wrong type for value; expected " + std::string(want) + "; got " + std::string(got.TypeName()));
}

// A floating-point parameter: numeric constants and numbers pass.
Result<double> floatParam(const Value& v) {
  // Integers widen to double, so div accepts integer constants as well as floats.
  if (v.kind() == Kind::kDouble) return v.number();
  if (v.kind() == Kind::kInt) return static_cast<double>(v.integer());
  return wrongType("float64", v);
}

Result<int64_t> intParam(const Value& v) {
  if (v.kind() == Kind::kInt) return v.integer();
  return wrongType("int", v);
}

Result<std::string> textParam(const Value& v) {
  if (v.is_text()) return v.text();
  return wrongType("string", v);
}

// Doubles that JSON cannot hold make the json helper give the empty text.
bool encodable(const Value& v) {
  switch (v.kind()) {
    // A NaN or infinity makes the whole value unencodable, even when nested inside a list, table
    // or record.
    case Kind::kDouble: return std::isfinite(v.number());
    case Kind::kList:
      for (const Value& e : v.list())
        if (!encodable(e)) return false;
      return true;
    case Kind::kTable:
      for (const auto& [k, e] : v.table())
        if (!encodable(e)) return false;
      return true;
    case Kind::kRecord:
      for (const auto& [k, e] : v.members())
        if (!encodable(e)) return false;
      return true;
    default: return true;
  }
}

// The C.UTF-8 locale for Unicode case mapping; null when the system has none,
// in which case only ASCII letters are mapped.
locale_t utf8Locale() {
  // The lambda runs once on first use, under C++ static initialisation rules; "C.UTF-8" is tried
  // first, then "C.utf8".
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Upper-cases each character by its simple Unicode mapping; invalid bytes
// become U+FFFD.
std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  // Text with no byte at or above 0x80 takes the fast path below without decoding.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) {
    for (char c : s) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  }
  locale_t loc = utf8Locale();
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t r = tmpl::DecodeRune(s, i, &len);
    i += len;
    // ASCII runes are mapped directly, so they are upper-cased even when no locale exists.
    if (r < 0x80) {
      r = (r >= 'a' && r <= 'z') ? r - 'a' + 'A' : r;
    } else if (loc != static_cast<locale_t>(0)) {
      // Without a locale, non-ASCII characters are appended unchanged.
      r = static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc));
    }
    tmpl::AppendRune(out, r);
  }
  return out;
}

Result<Value> jsonFn(Args a) {
  // An unencodable value yields empty JS text rather than an error.
  if (!encodable(a[0])) return Value::JS("");
  return Value::JS(tmpl::EncodeJSON(a[0]));
}

Result<Value> defaultFn(Args a) {
  const Value& v = a[1];
  // a[0] is the fallback and a[1] the value tested. Null or empty plain text takes the fallback,
  // while an empty text marked with any safe kind is kept.
  if (v.is_null() || (v.is_text() && v.safe() == tmpl::Safe::kNone && v.text().empty())) return a[0];
  return v;
}

Result<Value> hasPrefixFn(Args a) {
  auto s = textParam(a[0]);
  if (!s) return Fail(s.error());
  auto prefix = textParam(a[1]);
  if (!prefix) return Fail(prefix.error());
  return Value(s->starts_with(*prefix));
}

Result<Value> upperFn(Args a) {
  auto s = textParam(a[0]);
  if (!s) return Fail(s.error());
  return Value(toUpper(*s));
}

Result<Value> divFn(Args a) {
  auto x = floatParam(a[0]);
  if (!x) return Fail(x.error());
  auto y = floatParam(a[1]);
  if (!y) return Fail(y.error());
  // Returns a percentage: div 3 4 is 75. A zero divisor gives 0 instead of an infinity.
  if (*y == 0) return Value(0.0);
  return Value(*x / *y * 100);
}

// 64-bit arithmetic wraps around on overflow instead of being undefined.
Result<Value> mulFn(Args a) {
  // Multiplying as unsigned avoids signed-overflow undefined behaviour, and the cast back gives
  // the wrapped two's-complement result.
  uint64_t r = static_cast<uint64_t>(toInt(a[0])) * static_cast<uint64_t>(toInt(a[1]));
  return Value(static_cast<int64_t>(r));
}

Result<Value> subFn(Args a) {
  uint64_t r = static_cast<uint64_t>(toInt(a[0])) - static_cast<uint64_t>(toInt(a[1]));
  return Value(static_cast<int64_t>(r));
}

Result<Value> divIntFn(Args a) {
  int64_t x = toInt(a[0]), y = toInt(a[1]);
  if (y == 0) return Value(int64_t{0});
  // INT64_MIN / -1 would overflow; negating through unsigned arithmetic leaves INT64_MIN as its
  // own negation. Other divisions truncate toward zero, so divInt -7 2 is -3.
  if (y == -1) return Value(static_cast<int64_t>(0 - static_cast<uint64_t>(x)));
  return Value(x / y);
}

template <typename Cmp>
Func compareFn(Cmp cmp) {
  // Both sides go through toFloat, so eq "abc" 0 is true, and a NaN on either side makes every
  // comparison false.
  return Func([cmp](Args a) -> Result<Value> { return Value(cmp(toFloat(a[0]), toFloat(a[1]))); }, 2);
}

Result<Value> sliceFn(Args a) {
  if (a[0].kind() != Kind::kList) return wrongType("slice", a[0]);
  auto start = intParam(a[1]);
  if (!start) return Fail(start.error());
  auto end = intParam(a[2]);
  if (!end) return Fail(end.error());
  const List& items = a[0].list();
  int64_t n = static_cast<int64_t>(items.size());
  // Bounds are clamped. On a five-item list, slice 2 10 returns items 2 to 4. A start at or past
  // the end, or a negative end, gives an empty list.
  int64_t from = std::max<int64_t>(*start, 0);
  int64_t to = std::min<int64_t>(*end, n);
  if (from >= to) return Value(List{});
  return Value(List(items.begin() + from, items.begin() + to));
}

}  // namespace

bool parseFloatText(std::string_view s, double* out) {
  size_t i = 0;
  bool negative = false, signed_ = false;
  // The sign stays in s, so strtod below reads it as well.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    signed_ = true;
    i = 1;
  }
  std::string_view rest = s.substr(i);
  if (AsciiEqualFold(rest, "inf") || AsciiEqualFold(rest, "infinity")) {
    *out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // NaN is accepted only without a sign; "-nan" falls through and fails the digit scan.
  if (!signed_ && AsciiEqualFold(rest, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Check the syntax here; strtod alone would accept blanks and more forms.
  bool hex = rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
  size_t j = hex ? 2 : 0, digits = 0;
  bool dot = false;
  // At most one point is accepted: "1.2.3" stops at the second point and fails the end check.
  for (; j < rest.size(); ++j) {
    if (hex ? isHexDigit(rest[j]) : isDigit(rest[j])) {
      ++digits;
    } else if (rest[j] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  // A lone "." or an empty text has no digits and fails here.
  if (digits == 0) return false;
  if (j < rest.size() && AsciiLower(rest[j]) == (hex ? 'p' : 'e')) {
    ++j;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    size_t exp_digits = 0;
    for (; j < rest.size() && isDigit(rest[j]); ++j) ++exp_digits;
    if (exp_digits == 0) return false;
  } else if (hex) {
    // So "0x1p4" parses as 16, but "0x10" is rejected.
    return false;  // a hexadecimal mantissa needs its binary exponent
  }
  if (j != rest.size()) return false;
  std::string text(s);
  char* end = nullptr;
  // "1e999" passes the syntax check, and strtod returns an infinity for it.
  double d = std::strtod(text.c_str(), &end);  // overflow gives an infinity
  if (end != text.c_str() + text.size()) return false;
  *out = d;
  return true;
}

double toFloat(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt: return static_cast<double>(v.integer());
    case Kind::kDouble: return v.number();
    case Kind::kText: {
      double d = 0;
      return parseFloatText(v.text(), &d) ? d : 0;
    }
    default: return 0;
  }
}

int64_t toInt(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt: return v.integer();
    case Kind::kDouble: {
      double d = v.number();
      if (std::isnan(d)) return 0;
      // Beyond the 64-bit range the value saturates.
      if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
      if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case Kind::kText: {
      std::string_view s = v.text();
      size_t i = 0;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
      bool negative = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
      if (i >= s.size() || !isDigit(s[i])) return 0;
      // A negative value may reach 2^63, one more than the positive limit of 2^63 - 1.
      uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
      uint64_t n = 0;
      for (; i < s.size() && isDigit(s[i]); ++i) {
        uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Text overflow gives 0 rather than saturating as doubles do. Characters after the digits
        // are ignored, so " 12px" gives 12.
        if (n > (limit - d) / 10) return 0;
        n = n * 10 + d;
      }
      // For n = 2^63, 0 - n wraps to the bit pattern of INT64_MIN.
      return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
    }
    default: return 0;
  }
}

tmpl::FuncMap cardTemplateFuncs() {
  tmpl::FuncMap m;
  // The number after each helper is the count of arguments it is registered with.
  m["json"] = Func(jsonFn, 1);
  m["default"] = Func(defaultFn, 2);
  m["hasPrefix"] = Func(hasPrefixFn, 2);
  m["upper"] = Func(upperFn, 1);
  m["div"] = Func(divFn, 2);
  m["mul"] = Func(mulFn, 2);
  m["divInt"] = Func(divIntFn, 2);
  m["sub"] = Func(subFn, 2);
  m["gt"] = compareFn([](double x, double y) { return x > y; });
  m["lt"] = compareFn([](double x, double y) { return x < y; });
  m["le"] = compareFn([](double x, double y) { return x <= y; });
  m["ge"] = compareFn([](double x, double y) { return x >= y; });
  m["eq"] = compareFn([](double x, double y) { return x == y; });
  m["slice"] = Func(sliceFn, 3);
  return m;
}

}  // namespace quorvin::handler
