/*
 * Tests the parts of card-data migration. ValueText renders a JSON value as text, and ValueNumber
 * reads numbers and strictly decimal strings. UpperCase and EqualFold handle text beyond ASCII,
 * and the type tables map legacy card types to current ones. migrateCardData reshapes a card's
 * JSON object according to its legacy type and writes it back as compact text. Each test is a
 * table of cases checked in one loop.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/migrate/card_data.h"
#include "db/migrate/card_tables.h"
#include "db/migrate/text_case.h"
#include "db/migrate/value_text.h"

namespace quorvin::db::migrate {
namespace {

// Every test row holds valid JSON, so the parse result is used directly.
json::Value J(std::string_view text) { return json::Parse(text).value(); }

// Numbers print with as many digits as the double needs (0.30000000000000004) and switch to
// exponent form from 1e6 up and below 1e-4. So 999999 stays as it is, 1000000 gives 1e+06 and
// 0.00001 gives 1e-05. Null prints as <nil> and arrays as bracketed, space-separated items.
// Objects print as map[...] with keys in byte order, so "B" precedes "a".
TEST(MigrateValueText, FollowsTheTextRules) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("plain text")", "plain text"},
      {"42", "42"},
      {"2.5", "2.5"},
      {"-0.5", "-0.5"},
      {"0", "0"},
      {"-0.0", "-0"},
      {"1000000", "1e+06"},
      {"1500000", "1.5e+06"},
      {"1234567", "1.234567e+06"},
      {"999999", "999999"},
      {"123456.5", "123456.5"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"0.000123", "0.000123"},
      {"0.0000123", "1.23e-05"},
      {"1e100", "1e+100"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {R"(["a", 1, null, "b c"])", "[a 1 <nil> b c]"},
      {"[]", "[]"},
      {R"({"b": 2, "a": "x", "B": true})", "map[B:true a:x b:2]"},
      {"{}", "map[]"},
      {R"({"k": [1, {"z": false}], "e": []})", "map[e:[] k:[1 map[z:false]]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueText(J(c.json)), c.text) << c.json;
}

// ValueNumber accepts JSON numbers, and strings made entirely of a decimal number with an optional
// sign, a leading or trailing dot and an exponent. Surrounding spaces, separators, hex, inf or
// NaN, a bare sign, dot or exponent, and values outside double range all give 0. So do booleans,
// null, arrays and objects.
TEST(MigrateValueNumber, ReadsNumbersAndDecimalStrings) {
  struct Case {
    const char* json;
    double number;
  } cases[] = {
      {"30", 30},       {"-2.5", -2.5},        {R"("120")", 120},   {R"("-3")", -3},
      {R"("+4")", 4},   {R"("2.5e2")", 250},   {R"(".5")", 0.5},    {R"("5.")", 5},
      {R"("1E-2")", 0.01},
      {R"("")", 0},     {R"(" 12")", 0},       {R"("12 ")", 0},     {R"("12abc")", 0},
      {R"("1,000")", 0}, {R"("0x10")", 0},     {R"("inf")", 0},     {R"("NaN")", 0},
      {R"("1e")", 0},   {R"(".")", 0},         {R"("-")", 0},       {R"("1e400")", 0},
      {R"("1e-400")", 0},
      {"true", 0},      {"null", 0},           {"[1]", 0},          {R"({"a":1})", 0},
  };
  for (const Case& c : cases) {
    json::Value v = J(c.json);
    EXPECT_EQ(ValueNumber(&v), c.number) << c.json;
  }
  // A null pointer also gives 0.
  EXPECT_EQ(ValueNumber(nullptr), 0);
}

TEST(MigrateTextCase, UpperCaseAndFoldBeyondAscii) {
  EXPECT_EQ(UpperCase("Failed"), "FAILED");
  // UpperCase maps non-ASCII letters too (é to É) and leaves digits, spaces and punctuation alone.
  EXPECT_EQ(UpperCase("réussi ok-1"), "RÉUSSI OK-1");
  EXPECT_EQ(UpperCase(""), "");
  // EqualFold compares by case folding beyond ASCII, but the folded texts must match exactly, so
  // an extra suffix or a trailing space gives false.
  EXPECT_TRUE(EqualFold("SuCcEsS", "success"));
  EXPECT_TRUE(EqualFold("\xC5\xBF" "uccess", "success"));  // long s folds to s
  EXPECT_FALSE(EqualFold("successful", "success"));
  EXPECT_FALSE(EqualFold("failed ", "failed"));
}

// Each legacy type that maps to "metric" must have a default label, and the count of 23 pins how
// many such types the table holds.
TEST(MigrateTables, EveryMetricTypeHasADefaultLabel) {
  int metrics = 0;
  for (const auto& [legacy, current] : cardTypeMigration) {
    if (current != "metric") continue;
    ++metrics;
    EXPECT_FALSE(MetricDefaultLabel(legacy).empty()) << legacy;
  }
  EXPECT_EQ(metrics, 23);
  EXPECT_EQ(CurrentCardType("growth-metric"), "metric");
  EXPECT_EQ(CurrentCardType("queue"), "progress");
  // CurrentCardType gives nullopt both for a type that is already current ("metric") and for one
  // it does not know; the lookup does not ignore case, so "Users" is not found.
  EXPECT_EQ(CurrentCardType("metric"), std::nullopt);
  EXPECT_EQ(CurrentCardType("Users"), std::nullopt);
}

TEST(MigrateCardData, ReshapesByLegacyType) {
  struct Case {
    // Legacy type that selects the reshaping. Metric types add their default label only when
    // "label" is absent, so a null label is kept. Sales adds change_color "emerald" to a change
    // that has no colour and keeps a colour that is given. Logs moves count to value, writes
    // error_count through ValueText as "Errors: …" and forces "rose". Cpu appends "%" to value,
    // even null, and adds "amber" whenever a status member exists. Backups turns status, last and
    // next into value, change (emerald) and footer.
    const char* type;
    // Input data text. Line-chart types force their own label, drop the totals and build one
    // styled dataset from inbound or data. Network sets datasets to null when inbound is absent,
    // while revenue then adds no datasets. Bar-list types move a type-specific member (regions,
    // sources, segments) to items, replacing any items already there. Tasks keeps regions as it
    // is. A literal null, with or without surrounding spaces, reads as an empty object.
    const char* in;
    // Expected text. Queue forces unit to "" and copies current and max to used and total. It adds
    // pct = current/max×100 only when max is nonzero and pct is absent: 30/120 gives 25, and
    // "1"/"3" gives 33.33333333333333. Deploy builds items whose Status is upper-cased and
    // coloured rose for "FAILED", emerald for "SUCCESS" and amber otherwise; a non-text status
    // gives an empty value. Kept types are only re-serialised, with keys sorted, 22.0 as 22 and
    // 1e2 as 100.
    const char* out;
  } cases[] = {
      // metric: default label, kept label, change colour
      {"users", R"({"value": "4,210"})", R"({"label":"Active Users","value":"4,210"})"},
      {"users", R"({"label": "Members", "value": 12})", R"({"label":"Members","value":12})"},
      {"users", R"({"label": null})", R"({"label":null})"},
      {"sales", R"({"value": "$1", "change": "+3%"})",
       R"({"change":"+3%","change_color":"emerald","label":"Sales","value":"$1"})"},
      {"sales", R"({"change": "-1%", "change_color": "rose"})",
       R"({"change":"-1%","change_color":"rose","label":"Sales"})"},
      {"logs", R"({"count": 12, "error_count": 3})",
       R"({"change":"Errors: 3","change_color":"rose","label":"Logs","value":12})"},
      {"logs", R"({"count": 1, "error_count": 1500000, "change_color": "sky"})",
       R"({"change":"Errors: 1.5e+06","change_color":"rose","label":"Logs","value":1})"},
      {"logs", R"({"value": 7})", R"({"label":"Logs","value":7})"},
      {"cpu", R"({"value": 42, "status": "high"})",
       R"({"label":"CPU Usage","status":"high","status_color":"amber","value":"42%"})"},
      {"cpu", R"({"value": 0.5})", R"({"label":"CPU Usage","value":"0.5%"})"},
      {"cpu", R"({"value": null, "status": null})",
       R"({"label":"CPU Usage","status":null,"status_color":"amber","value":"\u003cnil\u003e%"})"},
      {"backups", R"({"status": "OK", "last": "2h ago", "next": "in 22h"})",
       R"({"change":"Last: 2h ago","change_color":"emerald","footer":"Next: in 22h","label":"Backups","value":"OK"})"},
      {"backups", R"({"last": 3, "value": "old"})",
       R"({"change":"Last: 3","change_color":"emerald","label":"Backups","value":"old"})"},
      // line-chart
      {"network", R"({"labels": ["a"], "inbound": [1, 2], "in_total": "3", "label": "x"})",
       R"j({"datasets":[{"backgroundColor":"rgba(6, 182, 212, 0.2)","borderColor":"#06b6d4","borderWidth":2,)j"
       R"("data":[1,2],"fill":true,"label":"Inbound","pointRadius":0,"tension":0.4}],)"
       R"("label":"Network Traffic","labels":["a"]})"},
      {"network", R"({"in_total": 1, "out_total": 2})", R"({"datasets":null,"label":"Network Traffic"})"},
      {"revenue", R"({"data": [1, 2.5], "labels": ["Mon", "Tue"], "label": "Sales"})",
       R"j({"datasets":[{"backgroundColor":"rgba(16, 185, 129, 0.15)","borderColor":"#10b981","borderWidth":2,)j"
       R"("data":[1,2.5],"fill":true,"label":"Revenue","pointHoverRadius":4,"pointRadius":0,"tension":0.4}],)"
       R"("label":"Total Revenue","labels":["Mon","Tue"]})"},
      {"revenue", R"({"value": "$5"})", R"({"label":"Total Revenue","value":"$5"})"},
      // bar-list
      {"geo", R"({"regions": [], "label": "Where"})", R"({"items":[],"label":"Where"})"},
      {"sources", R"({"sources": null})", R"({"items":null})"},
      {"growth", R"({"segments": 1, "items": 2})", R"({"items":1})"},
      {"tasks", R"({"regions": 1})", R"({"regions":1})"},
      // progress
      {"queue", R"({"current": 30, "max": 120})",
       R"({"current":30,"max":120,"pct":25,"total":120,"unit":"","used":30})"},
      {"queue", R"({"current": 5, "max": 0, "unit": "jobs"})",
       R"({"current":5,"max":0,"total":0,"unit":"","used":5})"},
      {"queue", R"({"current": "1", "max": "3"})",
       R"({"current":"1","max":"3","pct":33.33333333333333,"total":"3","unit":"","used":"1"})"},
      {"queue", R"({"current": 2, "max": 4, "pct": null})",
       R"({"current":2,"max":4,"pct":null,"total":4,"unit":"","used":2})"},
      {"queue", R"({"max": 8})", R"({"max":8,"pct":0,"total":8,"unit":""})"},
      {"queue", R"({})", R"({"unit":""})"},
      {"memory", R"({"used": "28.5", "unit": "GB", "pct": 89.10})", R"({"pct":89.1,"unit":"GB","used":"28.5"})"},
      // status
      {"deploy", R"({"version": "v2.3", "status": "Failed", "time": "2m ago", "label": "x"})",
       R"({"items":[{"color":"emerald","name":"Version","value":"v2.3"},{"color":"rose","name":"Status","value":"FAILED"},)"
       R"({"color":"slate","name":"Time","value":"2m ago"}],"label":"Deploy"})"},
      {"deploy", R"({"status": 5})", R"({"items":[{"color":"amber","name":"Status","value":""}],"label":"Deploy"})"},
      {"deploy", R"({"status": "SUCCESS"})",
       R"({"items":[{"color":"emerald","name":"Status","value":"SUCCESS"}],"label":"Deploy"})"},
      {"deploy", R"({"status": "réussi"})",
       R"({"items":[{"color":"amber","name":"Status","value":"RÉUSSI"}],"label":"Deploy"})"},
      {"deploy", R"({"other": 1})", R"({"items":null,"label":"Deploy","other":1})"},
      {"servers", R"({"healthy": 8, "critical": null})",
       R"({"items":[{"color":"emerald","name":"Healthy","value":8},{"color":"rose","name":"Critical","value":null}],)"
       R"("label":"Server Status"})"},
      {"servers", R"({})", R"({"items":null,"label":"Server Status"})"},
      // event-list
      {"activity", R"({"events": [{"text": "a"}], "label": "x"})", R"({"items":[{"text":"a"}],"label":"Activity"})"},
      {"notifications", R"({"unread": 3, "items": []})", R"({"badge":3,"items":[],"label":"Notifications"})"},
      // kept types: only the text is rewritten
      {"quote", "{\n  \"text\": \"a<b & c>d\",\n  \"author\": \"X\"\n}",
       R"({"author":"X","text":"a\u003cb \u0026 c\u003ed"})"},
      {"weather", R"({"temp": 22.0, "z": {"b": 1, "a": [1e2]}})", R"({"temp":22,"z":{"a":[100],"b":1}})"},
      // a repeated member: the last one counts
      {"team", R"({"value": 1, "value": 2})", R"({"label":"Team","value":2})"},
      // the text null reads as an empty object
      {"users", "null", R"({"label":"Active Users"})"},
      {"quote", " null ", "{}"},
  };
  for (const Case& c : cases) {
    auto out = migrateCardData(c.type, c.in);
    ASSERT_TRUE(out) << c.type << " " << c.in << ": " << out.error().message();
    EXPECT_EQ(*out, c.out) << c.type << " " << c.in;
  }
}

// Only a JSON object is accepted as card data; any other top-level value fails with a message that
// names its JSON kind.
TEST(MigrateCardData, RejectsDataThatIsNoObject) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"[1, 2]", "json: cannot unmarshal array into an object"},
      {R"("text")", "json: cannot unmarshal string into an object"},
      {"12", "json: cannot unmarshal number into an object"},
  };
  for (const Case& c : cases) {
    auto out = migrateCardData("users", c.in);
    ASSERT_FALSE(out) << c.in;
    EXPECT_EQ(out.error().message(), c.error) << c.in;
  }
  // Empty or malformed text, content after the object and a number outside double range also fail,
  // even for a kept type.
  for (const char* broken : {"", "{broken", R"({"a": 1} x)", R"({"value": 1e400})"}) EXPECT_FALSE(migrateCardData("quote", broken)) << broken;
}

// Nesting is capped at 256 levels. 20,000 nested arrays fail with that message, while 200 inside
// the object pass. That text comes back unchanged because quote data is only re-serialised and is
// already compact.
TEST(MigrateCardData, BoundsNesting) {
  std::string deep = R"({"a":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  auto out = migrateCardData("quote", deep);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "json: nesting deeper than 256 levels");
  std::string ok = R"({"a":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(migrateCardData("quote", ok).value(), ok);
}

}  // namespace
}  // namespace quorvin::db::migrate
