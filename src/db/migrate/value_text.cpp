#include "db/migrate/value_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <nlohmann/json.hpp>

namespace quorvin::db::migrate {

namespace {

std::string NumberText(double v) {
  char buf[64];
  // Shortest round-trip digits in exponent form, e.g. 1e+06, 4.2e+01; the
  // exponent always has a sign and at least two digits.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  int exp = std::atoi(text.c_str() + text.find('e') + 1);
  if (exp < -4 || exp >= 6) return text;
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

void AppendText(std::string& out, const json::Value& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case value_t::number_float:
    case value_t::number_integer:
    case value_t::number_unsigned:
      out += NumberText(v.get<double>());
      return;
    case value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const json::Value& e : v) {
        if (!first) out.push_back(' ');
        first = false;
        AppendText(out, e);
      }
      out.push_back(']');
      return;
    }
    case value_t::object: {
      // Table keys iterate in ascending byte order.
      out += "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(' ');
        first = false;
        out += it.key();
        out.push_back(':');
        AppendText(out, it.value());
      }
      out.push_back(']');
      return;
    }
    default:
      out += "<nil>";
      return;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string ValueText(const json::Value& v) {
  std::string out;
  AppendText(out, v);
  return out;
}

bool ParseDecimal(std::string_view s, double& out) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  // The syntax is checked above, so strtod reads exactly these characters.
  // A value too large for a double spells no number; one too small reads
  // as zero or a subnormal.
  std::string copy(s);
  double v = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

double ValueNumber(const json::Value* v) {
  if (v == nullptr) return 0;
  if (v->is_number()) return v->get<double>();
  double d = 0;
  if (v->is_string() && ParseDecimal(v->get_ref<const std::string&>(), d)) return d;
  return 0;
}

}  // namespace quorvin::db::migrate
