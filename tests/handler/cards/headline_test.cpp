// Which member carries a card's headline number, and how display texts read.
#include "handler/cards/headline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace quorvin::handler {
namespace {

// Currency signs, codes, percent signs, unit suffixes and leading blanks are skipped. Commas count
// only as thousands separators in groups of three, so "1,23" and "12,5400" fail. "99.9k" reads as
// 99.9 without scaling.
TEST(ReadNumber, DisplayTexts) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"42%", 42},         {"$12,540", 12540},   {"4,210", 4210},     {"-3.5 ms", -3.5},
      {"-$3.50", -3.5},    {"$-3.50", -3.5},     {"+8.2%", 8.2},      {"€ 1,234,567.89", 1234567.89},
      {"USD 12", 12},      {"  7", 7},           {"0.25", 0.25},      {"99.9k", 99.9},
      {"n/a", std::nullopt}, {"", std::nullopt}, {"1,23", std::nullopt}, {"1.2.3", std::nullopt},
      {"12,5400", std::nullopt}, {"temperature 22", std::nullopt}, {"-", std::nullopt}, {".5", 0.5}, {"$.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readNumber(c.text), c.want) << c.text;
}

// metric, admin-metric and line-chart read "value"; progress reads "pct" and weather reads "temp".
// Numbers are taken as they are and texts go through readNumber. Booleans, null, a missing member,
// and the clock and status types give no value.
TEST(HeadlineValue, MemberPerTypeAndKinds) {
  struct Case {
    const char* type;
    const char* data;
    std::optional<double> want;
  } cases[] = {
      {"metric", R"({"value":"97%","change":"+5"})", 97},
      {"admin-metric", R"({"value":"1,204"})", 1204},
      {"line-chart", R"({"value":"$12,540"})", 12540},
      {"progress", R"({"pct":89.1,"used":"28.5"})", 89.1},
      {"weather", R"({"temp":-4})", -4},
      {"metric", R"({"value":true})", std::nullopt},
      {"metric", R"({"label":"no value"})", std::nullopt},
      {"metric", R"({"value":null})", std::nullopt},
      {"clock", R"({"value":5})", std::nullopt},
      {"status", R"({"value":5})", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(headlineValue(c.type, json::Value::parse(c.data)), c.want) << c.type << " " << c.data;
}

}  // namespace
}  // namespace quorvin::handler
