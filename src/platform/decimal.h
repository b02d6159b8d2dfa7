// Decimal text of doubles: the shortest digits that read back to the same
// value, laid out plainly or with an exponent. The JSON writer and the
// template engine's number formatting are both built on these.
#pragma once

#include <string>
#include <string_view>

namespace quorvin {

// The shortest decimal digits that read back to |v| (finite, non-zero),
// with exp the power of ten of the first digit: |v| = d.ddd * 10^exp.
std::string ShortestDigits(double v, int* exp);

// Appends digits as a plain decimal: trailing zeros up to the point, a
// point placed inside, or "0." and leading zeros for exp < 0.
void AppendPlainDecimal(std::string& out, std::string_view digits, int exp);

// Appends digits as d.ddde+X / d.ddde-X, the exponent padded with zeros to
// at least min_exp_digits digits.
void AppendExponentDecimal(std::string& out, std::string_view digits, int exp, int min_exp_digits);

}  // namespace quorvin
