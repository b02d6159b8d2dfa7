/*
 * Encodes tables and records into compact JSON by walking the value tree itself instead of the
 * library's serializer. AppendValue recurses through arrays and objects, passing strings to
 * AppendString, which escapes and checks UTF-8 byte by byte, and floats to AppendNumber, which
 * formats the shortest digits through the decimal helpers. The first failure, a non-finite float
 * or a binary value, stops the walk, and EncodeAny returns that error in place of the text.
 */
#include "platform/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <nlohmann/json.hpp>

#include "platform/decimal.h"

namespace quorvin::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out.push_back(kHex[(code >> 12) & 15]);
  out.push_back(kHex[(code >> 8) & 15]);
  out.push_back(kHex[(code >> 4) & 15]);
  out.push_back(kHex[code & 15]);
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n;
  unsigned min;
  unsigned cp;
  if (c < 0x80) return 1;
  // The lead byte fixes the length and the smallest code point that length may encode;
  // continuation bytes 0x80-0xBF and bytes 0xF8-0xFF match no pattern and give 0.
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; cp = c & 0x07; }
  else return 0;
  // A sequence cut short by the end of s is invalid, and this check keeps the loop below inside
  // the view.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms such as C0 80 (it decodes to 0, below min 0x80), values past U+10FFFF
  // and the UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Objects come out in iteration order: ascending keys for a Value, insertion order for a Record.
template <typename J>
Status AppendValue(std::string& out, const J& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return {};
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return {};
    case value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return {};
    case value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      return {};
    case value_t::number_float:
      // Only floats can fail here: integers of either sign print exactly with to_string.
      return AppendNumber(out, v.template get<double>());
    case value_t::string:
      AppendString(out, v.template get_ref<const std::string&>());
      return {};
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (auto s = AppendValue(out, e); !s) return Fail(s.error());
      }
      out.push_back(']');
      return {};
    }
    case value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, it.key());
        out.push_back(':');
        if (auto s = AppendValue(out, it.value()); !s) return Fail(s.error());
      }
      out.push_back('}');
      return {};
    }
    case value_t::binary:
      return Fail("json: unsupported binary value");
  }
  return {};
}

template <typename J>
Result<std::string> EncodeAny(const J& v) {
  std::string out;
  if (auto s = AppendValue(out, v); !s) return Fail(s.error());
  return out;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) AppendUnicodeEscape(out, c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      AppendUnicodeEscape(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) & 1));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

Status AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return Fail("json: unsupported value: " + std::to_string(v));
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return {};
  }
  int exp = 0;
  std::string digits = ShortestDigits(v, &exp);
  // The sign is written here, so the branch below tests the magnitude: -2e21 gets its minus, then
  // the exponent form.
  if (v < 0) out.push_back('-');
  double a = std::fabs(v);
  if (a >= 1e-6 && a < 1e21) {
    AppendPlainDecimal(out, digits, exp);
  } else {
    AppendExponentDecimal(out, digits, exp, 1);
  }
  return {};
}

Result<std::string> Encode(const Value& v) { return EncodeAny(v); }
Result<std::string> Encode(const Record& v) { return EncodeAny(v); }

}  // namespace quorvin::json
