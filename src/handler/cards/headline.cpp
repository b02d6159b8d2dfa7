/*
 * Finds a card's headline number. headlineMember maps the card type to the data member holding it,
 * and headlineValue reads that member as a JSON number or, through readNumber, as display text.
 * readNumber skips a sign and a short non-digit prefix, then copies the digits into a plain text
 * with grouping commas removed. strtod converts that text, and anything after the number is
 * ignored unless it is another digit or separator.
 */
#include "handler/cards/headline.h"

#include <cmath>
#include <string>
#include <nlohmann/json.hpp>

namespace quorvin::handler {

namespace {

// The prefix scan stops after this many bytes; a longer prefix leaves a non-digit in place, and
// the read fails.
constexpr size_t kMaxPrefix = 8;  // bytes of a currency sign or code

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits with optional groups of three after commas from text at i.
// Returns false when a comma is not followed by exactly three digits.
bool readInteger(std::string_view text, size_t& i, std::string& out) {
  // Digits are appended to out with commas dropped, so "12,540" appends "12540".
  size_t start = i;
  while (i < text.size() && isDigit(text[i])) out += text[i++];
  if (i == start) return false;
  while (i < text.size() && text[i] == ',') {
    size_t j = i + 1, n = 0;
    while (j < text.size() && isDigit(text[j]) && n < 4) ++j, ++n;
    if (n != 3) return false;
    out.append(text.substr(i + 1, 3));
    i = j;
  }
  return true;
}

}  // namespace

std::string_view headlineMember(std::string_view cardType) {
  if (cardType == "metric" || cardType == "admin-metric" || cardType == "line-chart") return "value";
  if (cardType == "progress") return "pct";
  if (cardType == "weather") return "temp";
  return {};
}

std::optional<double> readNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  bool negative = false;
  size_t i = 0;
  // readSign is called again after a prefix, and a sign found there replaces the first one, so
  // "$-5" reads -5.
  auto readSign = [&] {
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  };
  readSign();
  size_t prefixStart = i;
  auto isPrefix = [](char c) { return !isDigit(c) && c != '-' && c != '+' && c != '.' && c != ','; };
  while (i < text.size() && isPrefix(text[i]) && i - prefixStart < kMaxPrefix) ++i;
  if (i > prefixStart) readSign();  // "$-5" as well as "-$5"
  std::string digits = negative ? "-" : "";
  // A fraction without an integer part gets a leading "0", so strtod sees "0.5" for ".5".
  bool bareFraction = i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1]);  // ".5"
  if (bareFraction) digits += '0';
  else if (i >= text.size() || !isDigit(text[i]) || !readInteger(text, i, digits)) return std::nullopt;
  // A point needs a digit after it. In "5." the point stays unread, and the trailing check below
  // rejects it.
  if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
    digits += '.';
    ++i;
    while (i < text.size() && isDigit(text[i])) digits += text[i++];
  }
  // A digit or separator right after the number means it was not one
  // number ("1,23", "1.2.3").
  if (i < text.size() && (isDigit(text[i]) || text[i] == ',' || text[i] == '.')) return std::nullopt;
  double v = std::strtod(digits.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> headlineValue(std::string_view cardType, const json::Value& data) {
  std::string_view member = headlineMember(cardType);
  if (member.empty() || !data.is_object()) return std::nullopt;
  auto it = data.find(std::string(member));
  if (it == data.end()) return std::nullopt;
  if (it->is_number()) {
    double v = it->get<double>();
    // A JSON number is returned only when it is finite.
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (it->is_string()) return readNumber(it->get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace quorvin::handler
