// Expected update intervals, stale times, the stale notice and the
// change-since window of metric cards.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler/cards/change_since.h"
#include "handler/cards/staleness.h"

namespace quorvin::handler {
namespace {

// A fraction such as 0.5 becomes 1; zero, negatives, text and 1e12 do not count.
TEST(ExpectedInterval, OnlyPositiveNumbersCount) {
  struct Case {
    const char* data;
    std::optional<int64_t> want;
  } cases[] = {
      {R"({"expected_interval":60})", 60}, {R"({"expected_interval":0.5})", 1},
      {R"({"expected_interval":0})", std::nullopt}, {R"({"expected_interval":-5})", std::nullopt},
      {R"({"expected_interval":"60"})", std::nullopt}, {R"({"expected_interval":1e12})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto data = json::Value::parse(c.data);
    EXPECT_EQ(expectedInterval(data), c.want) << c.data;
    // A write that sets the member is refused exactly when it does not count.
    bool present = data.contains("expected_interval");
    // A data set without the member passes the check, so only a member that is present and does
    // not count is refused.
    EXPECT_EQ(checkExpectedInterval(data).has_value(), present && !c.want) << c.data;
  }
}

// The card goes stale at UpdatedAt plus the interval, 1000 + 60 = 1060, so it is not stale at
// 1059, and later times still report 1060. Data without an interval, or data that is not JSON,
// never goes stale.
TEST(StaleSince, FromTheLastWritePlusTheInterval) {
  model::Card card;
  card.UpdatedAt = clock::FromUnix(1000);
  card.DataJSON = R"({"expected_interval":60,"value":"1"})";
  EXPECT_FALSE(staleSince(card, clock::FromUnix(1059)));
  EXPECT_EQ(staleSince(card, clock::FromUnix(1060))->unix, 1060);
  EXPECT_EQ(staleSince(card, clock::FromUnix(5000))->unix, 1060);
  card.DataJSON = R"({"value":"1"})";
  EXPECT_FALSE(staleSince(card, clock::FromUnix(5000)));
  card.DataJSON = "not json expected_interval";
  EXPECT_FALSE(staleAt(card));
}

// The notice goes before the closing body tag, matched whatever its case, with the time written in
// UTC; without such a tag it is appended at the end.
TEST(StaleNotice, GoesBeforeTheClosingBodyOrAtTheEnd) {
  auto since = clock::FromUnix(1'800'000'000);  // 2027-01-15 08:00:00 UTC
  std::string notice = insertStaleNotice("<html><BODY><p>x</p></BODY></html>", since);
  auto at = notice.find("stale since 2027-01-15 08:00:00 UTC</div></BODY>");
  EXPECT_NE(at, std::string::npos) << notice;
  std::string bare = insertStaleNotice("<p>x</p>", since);
  EXPECT_TRUE(bare.starts_with("<p>x</p><div class=\"quorvin-stale\"")) << bare;
  EXPECT_TRUE(bare.ends_with("UTC</div>")) << bare;
}

// Texts take m, h or d units, and numbers are seconds labelled with the largest whole unit, so
// 3600 gives "1h" but 90 stays "90s". Unknown units, a missing count, zero, booleans and a span as
// long as 400d give no window.
TEST(ChangeWindow, SecondsOrSpanText) {
  struct Case {
    const char* data;
    int64_t seconds;  // 0: none
    const char* label;
  } cases[] = {
      {R"({"change_since":"24h"})", 86400, "24h"}, {R"({"change_since":"90m"})", 5400, "90m"},
      {R"({"change_since":"7d"})", 604800, "7d"},   {R"({"change_since":3600})", 3600, "1h"},
      {R"({"change_since":90})", 90, "90s"},        {R"({"change_since":"1y"})", 0, ""},
      {R"({"change_since":"h"})", 0, ""},           {R"({"change_since":0})", 0, ""},
      {R"({"change_since":"400d"})", 0, ""},        {R"({"change_since":true})", 0, ""},
  };
  for (const Case& c : cases) {
    auto w = changeWindow(json::Value::parse(c.data));
    if (c.seconds == 0) {
      EXPECT_FALSE(w) << c.data;
      continue;
    }
    ASSERT_TRUE(w) << c.data;
    EXPECT_EQ(w->Seconds, c.seconds) << c.data;
    EXPECT_EQ(w->Label, c.label) << c.data;
  }
}

// Positive values get a plus sign and are rounded to two decimals with trailing zeros dropped, and
// a value that rounds to zero, such as 0.004, is shown as ±0.
TEST(FormatChange, SignAndAtMostTwoDecimals) {
  struct Case {
    double delta;
    const char* want;
  } cases[] = {{250.5, "+250.5"}, {-3, "-3"}, {0.004, "±0"}, {1.239, "+1.24"}, {-0.1, "-0.1"}, {12540, "+12540"}};
  for (const Case& c : cases) EXPECT_EQ(formatChange(c.delta), c.want) << c.delta;
}

}  // namespace
}  // namespace quorvin::handler
