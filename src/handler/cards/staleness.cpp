/*
 * Works out when a card's data turns stale from the expected_interval member of its stored JSON
 * and the time of its last write. It also puts a notice of that time into rendered HTML and checks
 * the member on writes. checkExpectedInterval reuses expectedInterval, so a write is accepted only
 * with a value that staleAt will later honour.
 */
#include "handler/cards/staleness.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/http/response.h"

namespace quorvin::handler {

namespace {

// Longer than any feeder's period: ten years.
constexpr double kMaxInterval = 10.0 * 366 * 24 * 3600;

}  // namespace

std::optional<int64_t> expectedInterval(const json::Value& data) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(std::string(kExpectedIntervalMember));
  if (it == data.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  // NaN, infinities, zero, negatives and anything above kMaxInterval give none. A fraction rounds
  // up, so 0.2 becomes 1 and 59.5 becomes 60.
  if (!std::isfinite(v) || v <= 0 || v > kMaxInterval) return std::nullopt;
  return static_cast<int64_t>(std::ceil(v));
}

std::optional<clock::Time> staleAt(const model::Card& card) {
  // Cheap test first: most cards never mention the member.
  if (card.DataJSON.find(kExpectedIntervalMember) == std::string::npos) return std::nullopt;
  auto data = json::Parse(card.DataJSON);
  if (!data) return std::nullopt;
  auto interval = expectedInterval(*data);
  if (!interval) return std::nullopt;
  // Adds whole seconds to the write time and keeps its nanoseconds: a card written at unix 1000
  // with interval 60 turns stale at unix 1060.
  return clock::FromUnix(card.UpdatedAt.unix + *interval, card.UpdatedAt.nanos);
}

std::optional<clock::Time> staleSince(const model::Card& card, const clock::Time& now) {
  auto at = staleAt(card);
  // A card is already stale at exactly its stale instant; only a now before it gives none.
  if (!at || now < *at) return std::nullopt;
  return at;
}

std::string formatStaleTime(const clock::Time& t) { return clock::FormatDatabaseUTC(t) + " UTC"; }

std::string insertStaleNotice(std::string html, const clock::Time& since) {
  std::string notice =
      "<div class=\"quorvin-stale\" role=\"status\" style=\"position:fixed;left:6px;bottom:6px;z-index:10;"
      "padding:2px 8px;border-radius:999px;background:#78350f;color:#fde68a;font:600 11px/1.4 system-ui,sans-serif\">"
      "stale since " + http::HTMLEscape(formatStaleTime(since)) + "</div>";
  static constexpr std::string_view kBodyEnd = "</body>";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Only the HTML side is lowered, which works because kBodyEnd is all lowercase. With no match,
  // at is end() and the notice is appended.
  auto at = std::search(html.begin(), html.end(), kBodyEnd.begin(), kBodyEnd.end(),
                        [&](char a, char b) { return lower(a) == b; });
  html.insert(static_cast<size_t>(at - html.begin()), notice);
  return html;
}

std::optional<std::string> checkExpectedInterval(const json::Value& data) {
  if (!data.is_object() || !data.contains(std::string(kExpectedIntervalMember))) return std::nullopt;
  // An absent member passes; a present one fails unless expectedInterval accepts it.
  if (expectedInterval(data)) return std::nullopt;
  return std::string(kExpectedIntervalMember) + " must be a positive number of seconds (at most ten years)";
}

}  // namespace quorvin::handler
