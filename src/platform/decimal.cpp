/*
 * Turns a double into its shortest round-trip digits and power of ten, then lays such digits out
 * as a plain decimal or as d.ddde±X. Callers pass ShortestDigits' output to one of the two Append
 * functions.
 */
#include "platform/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvin {

std::string ShortestDigits(double v, int* exp) {
  char buf[64];
  // Scientific form without a precision gives the shortest text that reads back to the same value,
  // e.g. 1234.5 gives "1.2345e+03"; fabs drops the sign.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view text(buf, res.ptr);
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  // from_chars rejects a leading '+', so it is skipped: "e+03" reads as 3, "e-05" as -5.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), *exp);
  return digits;
}

void AppendPlainDecimal(std::string& out, std::string_view digits, int exp) {
  int n = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    out += digits;
    out.append(static_cast<size_t>(exp + 1 - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp + 1));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(exp + 1));
  }
}

void AppendExponentDecimal(std::string& out, std::string_view digits, int exp, int min_exp_digits) {
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out += exp < 0 ? "e-" : "e+";
  std::string e = std::to_string(std::abs(exp));
  if (static_cast<int>(e.size()) < min_exp_digits) e.insert(0, static_cast<size_t>(min_exp_digits) - e.size(), '0');
  out += e;
}

}  // namespace quorvin
