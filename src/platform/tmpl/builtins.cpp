/*
 * Implements the template language's built-in functions and its Go-style printing through Sprint,
 * Sprintln and Sprintf. Sprintf parses each directive into a Spec, FormatOne chooses the rendering
 * by verb and value kind, and Pad applies a width counted in runes. A verb that does not fit its
 * value yields a %!verb(type=value) note instead of an error. Builtins builds the name-to-Func
 * table once, on first use, and FindBuiltin looks names up in it. The comparison builtins share
 * Equal and Less, which take only bool, int, float, text and null operands.
 */
#include "platform/tmpl/builtins.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/tmpl/escape.h"
#include "platform/tmpl/utf8.h"

namespace quorvin::tmpl {
namespace {

// Counts UTF-8 code points by skipping continuation bytes of the form 10xxxxxx: "é" is two bytes
// and counts as one.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t n = 1;
    if (c >= 0x80) {
      char32_t r = DecodeRune(s, i, &n);
      // A U+FFFD result that spans one byte marks an undecodable byte, written as \xNN; a genuine
      // U+FFFD spans three bytes and is copied.
      if (r == 0xFFFD && n == 1) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else if (r == 0x2028 || r == 0x2029) {
        out += r == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    i++;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // Control bytes without a short escape, and DEL, are written in hex: 0x01 becomes \x01.
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// One parsed directive; width and prec stay -1 when the format gives none, and verb defaults to
// 'v'.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1, prec = -1;
  char verb = 'v';
};

// Width is measured in runes, not bytes. With the '0' flag on a number, zeros go after any sign,
// so "-42" at width 6 becomes "-00042". Otherwise spaces go on the left, or on the right with '-'.
std::string Pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  size_t n = RuneCount(s);
  if (n >= static_cast<size_t>(sp.width)) return s;
  size_t fill = sp.width - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    s.insert(at, fill, '0');
    return s;
  }
  return std::string(fill, ' ') + s;
}

// Renders a verb that does not fit its value as %!verb(type=value), or as %!verb(<nil>) for null.
std::string BadVerb(const Spec& sp, const Value& v) {
  std::string out = "%!";
  out += sp.verb;
  out += '(';
  if (v.is_null()) return out + "<nil>)";
  out += v.TypeName();
  out += '=';
  out += Format(v);
  return out + ')';
}

std::string IntString(int64_t i, const Spec& sp) {
  // The magnitude is computed in unsigned arithmetic, so the most negative int64 does not
  // overflow; the sign is added back at the end. Example: -255 with %x gives the digits "ff" and
  // then "-ff".
  uint64_t u = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  std::string digits;
  int base = 10;
  const char* set = "0123456789abcdef";
  switch (sp.verb) {
    case 'x': base = 16; break;
    case 'X': base = 16, set = "0123456789ABCDEF"; break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  do {
    digits.insert(digits.begin(), set[u % base]);
    u /= base;
  } while (u);
  // Precision sets a minimum digit count: %.4d of 7 gives "0007". The 0x or 0 prefix from '#' is
  // added after this padding.
  if (sp.prec >= 0 && digits.size() < static_cast<size_t>(sp.prec)) digits.insert(0, sp.prec - digits.size(), '0');
  if (sp.sharp) {
    if (base == 16) digits.insert(0, sp.verb == 'X' ? "0X" : "0x");
    if (base == 8) digits.insert(0, "0");
  }
  if (i < 0) return "-" + digits;
  if (sp.plus) return "+" + digits;
  if (sp.space) return " " + digits;
  return digits;
}

std::string FloatString(double d, const Spec& sp) {
  std::string out;
  // %v and %g without a precision, and %G without one, go through FormatDouble; %G then
  // upper-cases the result.
  if ((sp.verb == 'g' || sp.verb == 'G' || sp.verb == 'v') && sp.prec < 0) {
    out = FormatDouble(d);
    if (sp.verb == 'G')
      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (std::isinf(d) || std::isnan(d)) {
    out = FormatDouble(d);
  } else {
    char fmt[16];
    // Other cases build a printf format: %.2f of 3.14159 becomes "%.2f" and prints "3.14". A
    // missing precision means 6, 'F' maps to 'f', and %v with a precision maps to 'g'.
    char verb = sp.verb == 'F' ? 'f' : sp.verb == 'v' ? 'g' : sp.verb;
    std::snprintf(fmt, sizeof fmt, "%%.%d%c", sp.prec < 0 ? 6 : sp.prec, verb);
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, d);
    out = buf;
  }
  if (sp.plus && !out.empty() && out[0] != '-' && out[0] != '+') out.insert(0, "+");
  // An infinity keeps a leading '+' only when the '+' flag asked for one.
  if (!sp.plus && out.starts_with("+") && std::isinf(d)) out.erase(0, 1);
  return out;
}

std::string FormatOne(const Spec& sp, const Value& v);

// Lists, tables and records apply the verb to each element, as Go does.
std::string FormatComposite(const Spec& sp, const Value& v) {
  // Elements use the same verb without the width; FormatOne pads the whole bracketed text instead.
  // Example: %4d of the list [1 2] gives "[1 2]", which is already five runes wide and so is left
  // unpadded.
  Spec inner = sp;
  inner.width = -1;
  std::string out;
  if (v.kind() == Kind::kList) {
    out = "[";
    for (size_t i = 0; i < v.list().size(); i++) {
      if (i) out += ' ';
      out += FormatOne(inner, v.list()[i]);
    }
    return out + "]";
  }
  if (v.kind() == Kind::kTable) {
    out = "map[";
    bool first = true;
    for (const auto& [k, e] : v.table()) {
      if (!first) out += ' ';
      first = false;
      out += FormatOne(inner, Value(k)) + ":" + FormatOne(inner, e);
    }
    return out + "]";
  }
  // Records print only their member values, keys left out, between braces.
  out = "{";
  bool first = true;
  for (const auto& [k, e] : v.members()) {
    if (!first) out += ' ';
    first = false;
    out += FormatOne(inner, e);
  }
  return out + "}";
}

std::string FormatOne(const Spec& sp, const Value& v) {
  Kind k = v.kind();
  if (k == Kind::kList || k == Kind::kTable || k == Kind::kRecord) return Pad(FormatComposite(sp, v), sp, false);
  switch (sp.verb) {
    case 'v':
      if (k == Kind::kInt) return Pad(IntString(v.integer(), sp), sp, true);
      if (k == Kind::kDouble) return Pad(FloatString(v.number(), sp), sp, true);
      if (k == Kind::kText && sp.sharp) return Pad(Quote(v.text()), sp, false);
      return Pad(Format(v), sp, false);
    case 's':
      if (k != Kind::kText) return BadVerb(sp, v);
      // Precision truncates to that many runes, stepping with DecodeRune so that no multi-byte
      // character is cut: %.2s of "héllo" gives "hé".
      if (sp.prec >= 0) {
        std::string_view s = v.text();
        size_t i = 0;
        for (int n = 0; i < s.size() && n < sp.prec; n++) {
          size_t len;
          DecodeRune(s, i, &len);
          i += len;
        }
        return Pad(std::string(s.substr(0, i)), sp, false);
      }
      return Pad(v.text(), sp, false);
    case 'q':
      if (k == Kind::kText) return Pad(Quote(v.text()), sp, false);
      // %q of an int quotes the character with that code point: 65 gives 'A'.
      if (k == Kind::kInt) {
        std::string r;
        AppendRune(r, static_cast<char32_t>(v.integer()));
        return Pad("'" + r + "'", sp, false);
      }
      return BadVerb(sp, v);
    case 'd': case 'o': case 'b':
      if (k == Kind::kInt) return Pad(IntString(v.integer(), sp), sp, true);
      return BadVerb(sp, v);
    case 'x': case 'X':
      if (k == Kind::kInt) return Pad(IntString(v.integer(), sp), sp, true);
      // %x of text writes each byte as two hex digits: "hi" gives "6869".
      if (k == Kind::kText) {
        std::string out;
        const char* set = sp.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        for (unsigned char c : v.text()) {
          out += set[c >> 4];
          out += set[c & 15];
        }
        return Pad(out, sp, false);
      }
      return BadVerb(sp, v);
    case 'c':
      if (k == Kind::kInt) {
        std::string r;
        AppendRune(r, static_cast<char32_t>(v.integer()));
        return Pad(r, sp, false);
      }
      return BadVerb(sp, v);
    case 'U':
      if (k == Kind::kInt) {
        char buf[32];
        // The number is printed with at least four hex digits: 65 gives U+0041.
        std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(v.integer()));
        return Pad(buf, sp, false);
      }
      return BadVerb(sp, v);
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      if (k == Kind::kDouble) return Pad(FloatString(v.number(), sp), sp, true);
      return BadVerb(sp, v);
    case 't':
      if (k == Kind::kBool) return Pad(v.boolean() ? "true" : "false", sp, false);
      return BadVerb(sp, v);
    default: return BadVerb(sp, v);
  }
}

// Text of the arguments for html, js and urlquery: a lone text as is,
// anything else as fmt.Sprint prints it.
std::string ArgsText(std::span<const Value> args) {
  if (args.size() == 1 && args[0].is_text()) return args[0].text();
  return Sprint(args);
}

std::unexpected<Error> WrongArgs(std::string_view name, std::string_view want, size_t got) {
  return Fail("wrong number of args for " + std::string(name) + ": want " + std::string(want) + " got " +
              std::to_string(got));
}

enum class Basic { kBool, kInt, kFloat, kText, kNull, kOther };

Basic BasicKind(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool: return Basic::kBool;
    case Kind::kInt: return Basic::kInt;
    case Kind::kDouble: return Basic::kFloat;
    case Kind::kText: return Basic::kText;
    case Kind::kNull: return Basic::kNull;
    default: return Basic::kOther;
  }
}

// Null equals only null. Any other pair must share one basic kind, so int 1 against float 1.0 is
// an error rather than false. Lists, tables and records cannot be compared at all.
Result<bool> Equal(const Value& a, const Value& b) {
  Basic ka = BasicKind(a), kb = BasicKind(b);
  if (ka == Basic::kOther || kb == Basic::kOther) return Fail("non-comparable type");
  if (ka == Basic::kNull || kb == Basic::kNull) return ka == kb;
  if (ka != kb) return Fail("incompatible types for comparison");
  switch (ka) {
    case Basic::kBool: return a.boolean() == b.boolean();
    case Basic::kInt: return a.integer() == b.integer();
    case Basic::kFloat: return a.number() == b.number();
    default: return a.text() == b.text();
  }
}

// Ordering is defined for ints, floats and text (compared byte-wise); bools, null and composites
// fail.
Result<bool> Less(const Value& a, const Value& b) {
  Basic ka = BasicKind(a), kb = BasicKind(b);
  if (ka == Basic::kOther || ka == Basic::kNull || ka == Basic::kBool || kb == Basic::kOther ||
      kb == Basic::kNull || kb == Basic::kBool)
    return Fail("invalid type for comparison");
  if (ka != kb) return Fail("incompatible types for comparison");
  switch (ka) {
    case Basic::kInt: return a.integer() < b.integer();
    case Basic::kFloat: return a.number() < b.number();
    default: return a.text() < b.text();
  }
}

// True when the first argument equals any later one, as in eq x 1 2; the first comparison error
// ends the scan.
Result<Value> Eq(std::span<const Value> args) {
  if (args.size() < 2) return Fail("missing argument for comparison");
  for (size_t i = 1; i < args.size(); i++) {
    auto e = Equal(args[0], args[i]);
    if (!e) return Fail(e.error());
    if (*e) return Value(true);
  }
  return Value(false);
}

template <typename F>
Func Compare(F f) {
  // Adapts a two-operand Result<bool> test into a Func registered with the count 2, passing
  // comparison errors through unchanged.
  return Func(
      [f](std::span<const Value> a) -> Result<Value> {
        auto r = f(a[0], a[1]);
        if (!r) return Fail(r.error());
        return Value(*r);
      },
      2);
}

Result<int64_t> IndexArg(const Value& v) {
  if (v.kind() != Kind::kInt) return Fail("cannot index slice/array with type " + std::string(v.TypeName()));
  return v.integer();
}

// Applies the indexes left to right, each to the previous result: index x 1 "k" reads element 1 of
// a list and then key "k" of that table. Indexing text yields one byte as an int, so index "abc" 1
// gives 98. A missing table key yields null, not an error.
Result<Value> Index(std::span<const Value> args) {
  if (args.empty()) return WrongArgs("index", "at least 1", 0);
  Value item = args[0];
  for (const Value& ix : args.subspan(1)) {
    switch (item.kind()) {
      case Kind::kList:
      case Kind::kText: {
        auto i = IndexArg(ix);
        if (!i) return Fail(i.error());
        size_t len = item.kind() == Kind::kList ? item.list().size() : item.text().size();
        if (*i < 0 || static_cast<size_t>(*i) >= len) return Fail("index out of range: " + std::to_string(*i));
        if (item.kind() == Kind::kList) {
          item = Value(item.list()[*i]);
        } else {
          item = Value(static_cast<int64_t>(static_cast<unsigned char>(item.text()[*i])));
        }
        break;
      }
      case Kind::kTable: {
        if (!ix.is_text()) return Fail("value has type " + std::string(ix.TypeName()) + "; should be string");
        const Value* v = item.Find(ix.text());
        item = v ? *v : Value();
        break;
      }
      case Kind::kNull: return Fail("index of untyped nil");
      default: return Fail("can't index item of type " + std::string(item.TypeName()));
    }
  }
  return item;
}

Result<Value> Slice(std::span<const Value> args) {
  if (args.empty()) return WrongArgs("slice", "at least 1", 0);
  const Value& item = args[0];
  if (item.is_null()) return Fail("slice of untyped nil");
  if (item.kind() != Kind::kList && item.kind() != Kind::kText)
    return Fail("can't slice item of type " + std::string(item.TypeName()));
  // Text takes at most two indexes and a list three; absent ones default to 0, len and len. For
  // example, slice "hello" 1 3 gives "el". The third index is only checked against the second; the
  // result always ends at the second.
  size_t max = item.kind() == Kind::kText ? 2 : 3;
  if (args.size() - 1 > max) return Fail("too many slice indexes: " + std::to_string(args.size() - 1));
  int64_t len = item.kind() == Kind::kList ? item.list().size() : item.text().size();
  int64_t idx[3] = {0, len, len};
  for (size_t i = 1; i < args.size(); i++) {
    auto v = IndexArg(args[i]);
    if (!v) return Fail(v.error());
    if (*v < 0 || *v > len) return Fail("index out of range: " + std::to_string(*v));
    idx[i - 1] = *v;
  }
  if (idx[0] > idx[1] || (args.size() == 4 && idx[1] > idx[2]))
    return Fail("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  if (item.kind() == Kind::kText) return Value(item.text().substr(idx[0], idx[1] - idx[0]));
  return Value(List(item.list().begin() + idx[0], item.list().begin() + idx[1]));
}

Result<Value> Len(std::span<const Value> args) {
  const Value& v = args[0];
  switch (v.kind()) {
    // Text length is counted in bytes, not runes.
    case Kind::kText: return Value(static_cast<int64_t>(v.text().size()));
    case Kind::kList: return Value(static_cast<int64_t>(v.list().size()));
    case Kind::kTable: return Value(static_cast<int64_t>(v.table().size()));
    case Kind::kNull: return Fail("len of nil pointer");
    default: return Fail("len of type " + std::string(v.TypeName()));
  }
}

const FuncMap& Builtins() {
  // Built once, on first call, through a function-local static and never freed, so pointers handed
  // out by FindBuiltin stay valid for the life of the process.
  static const FuncMap* table = [] {
    auto* m = new FuncMap;
    // and/or are evaluated lazily by the executor; these forms serve calls
    // whose arguments are already known.
    (*m)["and"] = Func([](std::span<const Value> a) -> Result<Value> {
      // Returns the first falsy argument, or else the last one; "or" mirrors this with the first
      // truthy argument.
      if (a.empty()) return WrongArgs("and", "at least 1", 0);
      for (const Value& v : a)
        if (!v.Truth()) return v;
      return a.back();
    });
    (*m)["or"] = Func([](std::span<const Value> a) -> Result<Value> {
      if (a.empty()) return WrongArgs("or", "at least 1", 0);
      for (const Value& v : a)
        if (v.Truth()) return v;
      return a.back();
    });
    (*m)["not"] = Func([](std::span<const Value> a) -> Result<Value> { return Value(!a[0].Truth()); }, 1);
    (*m)["len"] = Func(Len, 1);
    (*m)["index"] = Func(Index);
    (*m)["slice"] = Func(Slice);
    (*m)["print"] = Func([](std::span<const Value> a) -> Result<Value> { return Value(Sprint(a)); });
    (*m)["println"] = Func([](std::span<const Value> a) -> Result<Value> { return Value(Sprintln(a)); });
    (*m)["printf"] = Func([](std::span<const Value> a) -> Result<Value> {
      if (a.empty()) return WrongArgs("printf", "at least 1", 0);
      if (!a[0].is_text()) return Fail("wrong type for value; expected string; got " + std::string(a[0].TypeName()));
      return Value(Sprintf(a[0].text(), a.subspan(1)));
    });
    (*m)["html"] = Func([](std::span<const Value> a) -> Result<Value> { return Value(HTMLEscapeString(ArgsText(a))); });
    (*m)["js"] = Func([](std::span<const Value> a) -> Result<Value> { return Value(JSEscapeString(ArgsText(a))); });
    (*m)["urlquery"] = Func([](std::span<const Value> a) -> Result<Value> { return Value(QueryEscapeString(ArgsText(a))); });
    (*m)["eq"] = Func(Eq);
    (*m)["ne"] = Compare([](const Value& a, const Value& b) -> Result<bool> {
      auto e = Equal(a, b);
      if (!e) return Fail(e.error());
      return !*e;
    });
    (*m)["lt"] = Compare([](const Value& a, const Value& b) { return Less(a, b); });
    (*m)["le"] = Compare([](const Value& a, const Value& b) -> Result<bool> {
      auto l = Less(a, b);
      // An error or a true less-than result is final; otherwise le falls back to equality.
      if (!l || *l) return l;
      return Equal(a, b);
    });
    (*m)["gt"] = Compare([](const Value& a, const Value& b) -> Result<bool> {
      // True only when a is neither less than nor equal to b; an error from either test is
      // returned.
      auto l = Less(a, b);
      if (!l) return Fail(l.error());
      if (*l) return false;
      auto e = Equal(a, b);
      if (!e) return Fail(e.error());
      return !*e;
    });
    (*m)["ge"] = Compare([](const Value& a, const Value& b) -> Result<bool> {
      // Greater-or-equal is simply "not less", so it fails exactly where Less fails.
      auto l = Less(a, b);
      if (!l) return Fail(l.error());
      return !*l;
    });
    return m;
  }();
  return *table;
}

}  // namespace

// Returns null for a name not in the table.
const Func* FindBuiltin(std::string_view name) {
  const FuncMap& m = Builtins();
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

std::string Sprint(std::span<const Value> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); i++) {
    // A space goes only between two adjacent operands that are both non-text: print 1 2 "a" 3
    // gives "1 2a3".
    if (i > 0 && !args[i].is_text() && !args[i - 1].is_text()) out += ' ';
    FormatTo(args[i], out);
  }
  return out;
}

std::string Sprintln(std::span<const Value> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); i++) {
    // Unlike Sprint, every pair of operands is separated by a space, and a newline ends the
    // output.
    if (i > 0) out += ' ';
    FormatTo(args[i], out);
  }
  return out + "\n";
}

std::string Sprintf(std::string_view f, std::span<const Value> args) {
  std::string out;
  size_t arg = 0;
  for (size_t i = 0; i < f.size();) {
    // Copies the whole literal run up to the next '%' with one append.
    if (f[i] != '%') {
      size_t next = f.find('%', i);
      out.append(f.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
      i = next == std::string_view::npos ? f.size() : next;
      continue;
    }
    i++;
    Spec sp;
    // Flags may repeat and appear in any order before the width.
    for (; i < f.size(); i++) {
      char c = f[i];
      if (c == '-') sp.minus = true;
      else if (c == '+') sp.plus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = true;
      else if (c == ' ') sp.space = true;
      else break;
    }
    // Reads a width or a precision. '*' takes the next argument when it is an int and otherwise
    // leaves the value unchanged; in both cases that argument is consumed.
    auto number = [&](int* dst) {
      if (i < f.size() && f[i] == '*') {
        i++;
        if (arg < args.size() && args[arg].kind() == Kind::kInt) *dst = static_cast<int>(args[arg].integer());
        arg++;
        return;
      }
      if (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
        *dst = 0;
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) *dst = *dst * 10 + (f[i++] - '0');
      }
    };
    number(&sp.width);
    if (i < f.size() && f[i] == '.') {
      i++;
      // A '.' with no digits after it sets the precision to 0.
      sp.prec = 0;
      number(&sp.prec);
    }
    // A '%' at the very end of the format adds %!(NOVERB) and ends the output.
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = f[i++];
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    // When the arguments run out, %d renders as %!d(MISSING) and parsing goes on with the rest of
    // the format.
    if (arg >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    // Example: "%5.1f" of 3.14159 parses as width 5 and precision 1, giving "3.1" padded to "
    // 3.1".
    out += FormatOne(sp, args[arg++]);
  }
  // Unused arguments are listed at the end as %!(EXTRA type=value, ...), with <nil> for null.
  if (arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = arg; k < args.size(); k++) {
      if (k > arg) out += ", ";
      out += args[k].is_null() ? std::string("<nil>") : std::string(args[k].TypeName()) + "=" + Format(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace quorvin::tmpl
