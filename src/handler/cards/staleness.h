// Stale-data alerts: a card whose data carries "expected_interval" (seconds)
// is stale once that long has passed since its last write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/card.h"
#include "platform/clock.h"
#include "platform/json/writer.h"

namespace quorvin::handler {

// The data member naming how often a card expects new data, in seconds.
inline constexpr std::string_view kExpectedIntervalMember = "expected_interval";

// The expected interval of card data: a positive finite JSON number of
// seconds (fractions rounded up), else none.
std::optional<int64_t> expectedInterval(const json::Value& data);

// When the card turns stale (last write plus the expected interval), or
// none for a card without an expected interval or with unreadable data.
std::optional<clock::Time> staleAt(const model::Card& card);

// The instant the card became stale, when it is stale at now.
std::optional<clock::Time> staleSince(const model::Card& card, const clock::Time& now);

// "2026-12-16 14:03:07 UTC": how pages and answers show the stale time.
std::string formatStaleTime(const clock::Time& t);

// Adds the visible notice "stale since <time>" to a rendered card, before
// its first </body> (any letter case), or at the end when there is none.
std::string insertStaleNotice(std::string html, const clock::Time& since);

// Checks the member for a write that sets it: none, or a message naming the
// member when it is present and not a positive number of seconds.
std::optional<std::string> checkExpectedInterval(const json::Value& data);

}  // namespace quorvin::handler
