/*
 * Turns the "change_since" member of card data into a span of seconds with a label, and formats a
 * numeric change for display. changeWindow accepts a JSON number, labelled by labelOf, or a text
 * such as "24h", parsed by parseSpan and labelled as written. Both paths end in the same range
 * check against kMaxWindow.
 */
#include "handler/cards/change_since.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace quorvin::handler {

namespace {

// 366 days of seconds, 31,622,400, is the upper bound for any window.
constexpr int64_t kMaxWindow = 366LL * 24 * 3600;

// "3600" seconds as the largest whole unit: "1h".
std::string labelOf(int64_t seconds) {
  // Units are tried from largest to smallest. 5400 is not a multiple of 86400 or 3600 but is a
  // multiple of 60, giving "90m"; 90 falls through to "90s".
  for (auto [unit, size] : {std::pair{'d', 86400LL}, {'h', 3600LL}, {'m', 60LL}})
    if (seconds % size == 0) return std::to_string(seconds / size) + unit;
  return std::to_string(seconds) + "s";
}

std::optional<int64_t> parseSpan(const std::string& text) {
  // The text must be one to seven digits plus one unit letter, so even 9999999d stays far inside
  // int64 before the range check.
  if (text.size() < 2 || text.size() > 8) return std::nullopt;
  int64_t n = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  switch (text.back()) {
    case 's': return n;
    case 'm': return n * 60;
    case 'h': return n * 3600;
    case 'd': return n * 86400;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<ChangeWindow> changeWindow(const json::Value& data) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find("change_since");
  if (it == data.end()) return std::nullopt;
  std::optional<int64_t> seconds;
  std::string label;
  if (it->is_number()) {
    double v = it->get<double>();
    // Fractions are truncated, so 1.5 becomes 1 second labelled "1s".
    if (std::isfinite(v) && v >= 1 && v <= kMaxWindow) seconds = static_cast<int64_t>(v);
    if (seconds) label = labelOf(*seconds);
  } else if (it->is_string()) {
    label = it->get<std::string>();
    seconds = parseSpan(label);
  }
  // The string path relies on this check: "0h" parses to 0, and "400d" exceeds the limit.
  if (!seconds || *seconds < 1 || *seconds > kMaxWindow) return std::nullopt;
  return ChangeWindow{*seconds, label};
}

std::string formatChange(double delta) {
  // Rounding to hundredths first makes a delta such as 0.004 or -0.004 compare equal to zero and
  // show as "±0".
  double rounded = std::round(delta * 100) / 100;
  if (rounded == 0) return "±0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.2f", rounded);
  std::string out(buf);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

}  // namespace quorvin::handler
