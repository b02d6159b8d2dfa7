/*
 * Checks how cards become HTML. The helpers from cardTemplateFuncs are tested through run, which
 * parses a one-off template and executes it with the parsed JSON under "Data". NewCardRenderer is
 * tested on a CardDir fixture, whose files must be written before the loader is called. Render is
 * tested for how it turns card JSON into a table, reports errors and inserts the refresh meta
 * through insertRefresh. The shipped template set is loaded once by shippedRenderer and shared by
 * the last two tests, which render every card type with its default data and with hostile text.
 */
#include "handler/cards/renderer.h"
#include "testutil/paths.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler/cards/renderer_funcs.h"
#include "handler/cards/validator.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

using tmpl::Value;

// The output of a template body run with data as .Data, or "ERROR: <msg>".
std::string run(std::string_view text, const std::string& data_json = "{}") {
  // Parse and execution failures are returned as text, so a case can compare them with the
  // expected output or search them.
  auto t = tmpl::Template::Parse("t", text, cardTemplateFuncs());
  if (!t) return "ERROR: " + t.error().message();
  auto data = tmpl::FromJSON(nlohmann::json::parse(data_json));
  auto out = t->Execute(Value::Record({{"Data", data}}));
  if (!out) return "ERROR: " + out.error().message();
  return *out;
}

struct FuncCase {
  const char* text;
  const char* want;
};

// default falls back only for null, missing and empty text, never for 0 or false. div gives a
// percentage: 2.9 / 4 × 100 = 72.5. The integer helpers first truncate each value: -7 / 2 = -3 and
// 2.9 × 3 = 6. Texts that overflow become 0, 1e300 clamps to INT64_MAX, and INT64_MIN / -1 returns
// INT64_MIN. Comparisons turn any text that does not parse into 0, so "abc" equals "xyz", and NaN
// is never equal. slice clamps its bounds: a start past the end, or after the stop, gives an empty
// list.
TEST(CardHelpers, ResultsForLooselyTypedValues) {
  const std::string data = R"({"zero":0,"nul":null,"empty":"","f":false,"list":[],"n":2.9,
    "list3":["a","b","c"],"big":1e300,"neg":-7,"two":2})";
  const FuncCase cases[] = {
      // default: only null, missing and the empty text fall back.
      {"{{default \"fb\" .Data.missing}}", "fb"},
      {"{{default \"fb\" .Data.nul}}", "fb"},
      {"{{default \"fb\" .Data.empty}}", "fb"},
      {"{{default \"fb\" .Data.zero}}", "0"},
      {"{{default \"fb\" .Data.f}}", "false"},
      {"{{len (default \"fb\" .Data.list)}}", "0"},
      // div is a percentage; a zero divisor gives 0.
      {"{{div 1 4}}", "25"},
      {"{{div 1 0}}", "0"},
      {"{{div 0.5 .Data.two}}", "25"},
      {"{{div .Data.n 4}}", "72.5"},
      // integer arithmetic over the integer of each value
      {"{{divInt 7 2}}", "3"},
      {"{{divInt .Data.neg 2}}", "-3"},
      {"{{divInt 7 0}}", "0"},
      {"{{divInt 7 \"0.9\"}}", "0"},
      {"{{mul \"12\" 3}}", "36"},
      {"{{mul .Data.n 3}}", "6"},
      {"{{mul \" -4kg\" 2}}", "-8"},
      {"{{mul \"99999999999999999999\" 2}}", "0"},
      {"{{mul .Data.nul 5}}", "0"},
      {"{{sub \"abc\" 1}}", "-1"},
      {"{{sub 10 .Data.n}}", "8"},
      {"{{sub .Data.big 0}}", "9223372036854775807"},
      {"{{divInt -9223372036854775808 -1}}", "-9223372036854775808"},
      // comparisons over the number of each value
      {"{{eq \"abc\" \"xyz\"}}", "true"},
      {"{{gt \"10\" 9}}", "true"},
      {"{{eq 1 1.0}}", "true"},
      {"{{eq .Data.f .Data.nul}}", "true"},
      {"{{lt \"0x1p-2\" 0.3}}", "true"},
      {"{{eq \"0x1.8\" 0}}", "true"},  // hexadecimal without exponent does not parse
      {"{{gt \"1e400\" .Data.big}}", "true"},
      {"{{lt \"-Infinity\" -1e308}}", "true"},
      {"{{eq \"NaN\" \"nan\"}}", "false"},
      {"{{eq \" 1\" 0}}", "true"},  // blanks make the text unparsable
      {"{{le 2 2}} {{ge 2 3}} {{lt 2 3}}", "true false true"},
      // texts
      {"{{hasPrefix \"metric-x\" \"metric\"}} {{hasPrefix \"m\" \"metric\"}}", "true false"},
      {"{{upper \"héllo, wörld\"}}", "HÉLLO, WÖRLD"},
      // slice clamps its bounds
      {"{{range slice .Data.list3 2 10}}{{.}}{{end}}", "c"},
      {"[{{range slice .Data.list3 5 10}}{{.}}{{end}}]", "[]"},
      {"{{range slice .Data.list3 -1 1}}{{.}}{{end}}", "a"},
      {"{{len (slice .Data.list3 2 1)}}", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text, data), c.want) << c.text;
}

// These helpers take typed parameters. Numeric text such as "5" is still rejected by div, and JSON
// numbers are float64, so they cannot serve as slice bounds.
TEST(CardHelpers, TypedParametersRejectOtherKinds) {
  const std::string data = R"({"s":"5","tbl":{"a":1},"list":[1,2],"n":1})";
  const FuncCase cases[] = {
      {"{{div .Data.s 2}}", "error calling div: wrong type for value; expected float64; got string"},
      {"{{div 2 .Data.missing}}", "error calling div: wrong type for value; expected float64; got nil"},
      {"{{hasPrefix .Data.n \"1\"}}", "error calling hasPrefix: wrong type for value; expected string; got float64"},
      {"{{upper .Data.list}}", "error calling upper: wrong type for value; expected string; got slice"},
      {"{{slice .Data.tbl 0 1}}", "error calling slice: wrong type for value; expected slice; got map"},
      {"{{slice .Data.list 0 .Data.n}}", "error calling slice: wrong type for value; expected int; got float64"},
  };
  for (const auto& c : cases) {
    std::string out = run(c.text, data);
    EXPECT_TRUE(out.starts_with("ERROR: ")) << c.text << " -> " << out;
    EXPECT_NE(out.find(c.want), std::string::npos) << c.text << " -> " << out;
  }
}

TEST(CardHelpers, JsonIsScriptSafe) {
  std::string out = run("<script>var D = {{json .Data}};</script><p>{{json .Data.k}}</p>",
                        R"({"k":"</script>&\u2028","b":[1,2.5]})");
  EXPECT_EQ(out,
            "<script>var D = {\"b\":[1,2.5],\"k\":\"\\u003c/script\\u003e\\u0026\\u2028\"};</script>"
            "<p>&#34;\\u003c/script\\u003e\\u0026\\u2028&#34;</p>");
  // A number JSON cannot hold gives the empty text.
  auto funcs = cardTemplateFuncs();
  // JSON data cannot carry NaN, so the helper is called directly to reach the case that cannot be
  // encoded.
  std::vector<Value> args{Value(tmpl::List{Value(std::nan(""))})};
  auto r = funcs["json"].fn(args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(), "");
  EXPECT_EQ(r->safe(), tmpl::Safe::kJS);
}

// The whole text must parse: hexadecimal with an exponent, infinities and overflow to -inf are
// accepted, while trailing units, underscores, "-nan" and a bare exponent give 0, yet "NaN" gives
// NaN.
TEST(CardHelpers, NumberOfText) {
  struct {
    const char* text;
    double want;
  } cases[] = {{"12.5", 12.5}, {"-1e3", -1000}, {".5", 0.5}, {"0X1P4", 16}, {"+inf", INFINITY},
               {"-1e999", -INFINITY}, {"12px", 0}, {"", 0}, {"1_000", 0}, {"-nan", 0}, {"1e", 0}};
  for (const auto& c : cases) EXPECT_EQ(toFloat(Value(c.text)), c.want) << c.text;
  EXPECT_TRUE(std::isnan(toFloat(Value("NaN"))));
}

// A card template directory built for one test.
class CardDir : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    // Binary mode writes the text byte for byte, with no newline translation.
    std::ofstream(dir_.Join(name), std::ios::binary) << text;
  }
  testutil::TempDir dir_;
};

// A refresh of 0 means Render adds no refresh meta.
model::Card card(std::string data, int64_t refresh = 0) {
  model::Card c;
  c.Type = "metric";
  c.Title = "Users";
  c.DataJSON = std::move(data);
  c.RefreshInterval = refresh;
  return c;
}

// Only regular files ending in .html are loaded, and each is named by its file name without the
// extension. The broken notes.txt is never parsed, and the directory named old.html is skipped.
TEST_F(CardDir, LoadsOnlyHtmlFiles) {
  Write("metric.html", "{{.Type}}|{{.Title}}|{{.Data.value}}");
  Write("notes.txt", "{{broken");
  std::filesystem::create_directory(dir_.Join("old.html"));
  auto r = NewCardRenderer(dir_.path());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->HasTemplateForTest("metric"));
  EXPECT_FALSE(r->HasTemplateForTest("notes"));
  EXPECT_FALSE(r->HasTemplateForTest("old"));
  EXPECT_FALSE(r->HasTemplateForTest("metric.html"));

  auto out = r->Render("metric", card(R"({"value": 42})"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "metric|Users|42");

  auto missing = r->Render("status", card("{}"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unknown card type: status");
}

// One template that fails to parse fails the whole load, and the engine's error is kept as the
// cause under a "parse template <type>:" prefix.
TEST_F(CardDir, BrokenTemplateStopsLoading) {
  Write("metric.html", "fine");
  Write("status.html", "{{if .Data}}never closed");
  auto r = NewCardRenderer(dir_.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("parse template status: template: status.html:"))
      << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_TRUE(r.error().cause()->message().starts_with("template: status.html:"));
}

TEST_F(CardDir, UnreadableDirectoryFails) {
  auto r = NewCardRenderer(dir_.Join("absent"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("absent"), std::string::npos) << r.error().message();
}

// The data "null" becomes an empty table, so len is 0 and div fails on the missing value. With
// value 1 the output is "[1]" followed by 1 / 2 × 100 = 50. Data that is not a JSON object, or not
// JSON at all, is refused.
TEST_F(CardDir, RenderDataAndErrors) {
  Write("metric.html", "[{{len .Data}}]{{div .Data.value 2}}");
  auto r = NewCardRenderer(dir_.path());
  ASSERT_TRUE(r);

  auto empty = r->Render("metric", card("null"));
  EXPECT_FALSE(empty) << "an empty table has no value for div";
  EXPECT_EQ(r->Render("metric", card("{\"value\": 1}")).value_or("?"), "[1]50");

  for (const char* bad : {"{", "[1,2]", "\"text\"", ""}) {
    auto out = r->Render("metric", card(bad));
    ASSERT_FALSE(out) << bad;
    EXPECT_TRUE(out.error().message().starts_with("invalid card data JSON: ")) << out.error().message();
  }
  // Execution errors come back as the engine reports them.
  auto exec = r->Render("metric", card(R"({"value": "x"})"));
  ASSERT_FALSE(exec);
  EXPECT_TRUE(exec.error().message().starts_with("template: metric.html:1:")) << exec.error().message();
  EXPECT_NE(exec.error().message().find("expected float64; got string"), std::string::npos);
}

// Without div in the template, null data renders as an empty table instead of failing.
TEST_F(CardDir, NullDataIsAnEmptyTable) {
  Write("clock.html", "[{{len .Data}}]");
  auto r = NewCardRenderer(dir_.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Render("clock", card("null")).value_or("?"), "[0]");
}

// An interval below 15 is raised to 15, so 5 gives content="15". Zero or a negative interval adds
// nothing, and so does the lack of a </head>. The tag is matched whatever its case, and only the
// first </head> gets the meta.
TEST(InsertRefresh, PlacesInstructionBeforeFirstHeadClose) {
  struct {
    const char* html;
    int64_t interval;
    const char* want;
  } cases[] = {
      {"<head></head><body>", 5, "<head><meta http-equiv=\"refresh\" content=\"15\"></head><body>"},
      {"<head></head>", 15, "<head><meta http-equiv=\"refresh\" content=\"15\"></head>"},
      {"<head></head>", 30, "<head><meta http-equiv=\"refresh\" content=\"30\"></head>"},
      {"<head></head>", 0, "<head></head>"},
      {"<head></head>", -1, "<head></head>"},
      {"<p>no head</p>", 60, "<p>no head</p>"},
      {"<HEAD></HeAd>", 60, "<HEAD><meta http-equiv=\"refresh\" content=\"60\"></HeAd>"},
      {"a</head>b</head>", 20, "a<meta http-equiv=\"refresh\" content=\"20\"></head>b</head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(insertRefresh(c.html, c.interval), c.want) << c.html;
}

TEST_F(CardDir, RenderAddsRefresh) {
  Write("metric.html", "<html><head></head></html>");
  auto r = NewCardRenderer(dir_.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Render("metric", card("{}", 5)).value_or("?"),
            "<html><head><meta http-equiv=\"refresh\" content=\"15\"></head></html>");
  EXPECT_EQ(r->Render("metric", card("{}", 0)).value_or("?"), "<html><head></head></html>");
}

// The deployment's card templates.
const CardRenderer& shippedRenderer() {
  // The static loads the templates once per test process. On failure it records the error and
  // falls back to an empty renderer, so the later checks fail rather than crash.
  static const CardRenderer r = [] {
    auto loaded = NewCardRenderer(std::string(quorvin::testutil::SourceDir()) + "/templates/cards");
    if (!loaded) ADD_FAILURE() << loaded.error().message();
    return loaded.value_or(CardRenderer());
  }();
  return r;
}

TEST(ShippedTemplates, EveryTypeRendersItsDefaults) {
  // Every listed type must have a template and render its own default data with the refresh meta
  // for an interval of 60.
  for (const std::string& type : GetCardTypes()) {
    ASSERT_TRUE(shippedRenderer().HasTemplateForTest(type)) << type;
    model::Card c = card(GetCardTypeDefaultData(type), 60);
    c.Type = type;
    auto out = shippedRenderer().Render(type, c);
    ASSERT_TRUE(out) << type << ": " << out.error().message();
    EXPECT_NE(out->find("<meta http-equiv=\"refresh\" content=\"60\"></head>"), std::string::npos) << type;
  }
}

// Hostile texts that must never reach the page unescaped.
const char* const kHostile[] = {
    "</script><script>alert(1)</script>",
    "\"><img src=x onerror=alert(1)>",
    "javascript:alert(1)",
    "red;background:url(javascript:alert(1))",
    "line\u2028break\u2029",
};

// Replaces every text of the value with hostile text, keeping its shape.
nlohmann::json poison(const nlohmann::json& v, size_t& n) {
  // n carries on across the recursion, so the hostile texts rotate over the strings in order;
  // numbers, booleans and null keep their values.
  if (v.is_string()) return kHostile[n++ % std::size(kHostile)];
  if (v.is_array() || v.is_object()) {
    nlohmann::json out = v;
    for (auto& e : out) e = poison(e, n);
    return out;
  }
  return v;
}

// The value of each style attribute.
std::vector<std::string> styleAttributes(const std::string& html) {
  std::vector<std::string> out;
  // 7 is the length of style=", and searching again from at + 1 moves on to the next attribute.
  for (size_t at = html.find("style=\""); at != std::string::npos; at = html.find("style=\"", at + 1)) {
    size_t end = html.find('"', at + 7);
    if (end == std::string::npos) break;
    out.push_back(html.substr(at + 7, end - at - 7));
  }
  return out;
}

// The text of each <script> element.
std::vector<std::string> scripts(const std::string& html) {
  std::vector<std::string> out;
  // The body runs from the first '>' after "<script" to the next "</script>", which skips any
  // attributes on the tag.
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    size_t open = html.find('>', at);
    size_t close = html.find("</script>", open);
    if (open == std::string::npos || close == std::string::npos) break;
    out.push_back(html.substr(open + 1, close - open - 1));
  }
  return out;
}

// The extra members supply hostile text for optional members that the default data may lack. Each
// variant starts the rotation at a different hostile text, and the title is hostile too.
TEST(ShippedTemplates, HostileDataStaysEscaped) {
  const char* extra[] = {"label", "sub", "change", "change_color", "status", "status_color", "footer", "color",
                         "unit", "badge", "location", "url", "poster", "timezone", "value", "text", "author"};
  for (const std::string& type : GetCardTypes()) {
    for (size_t variant = 0; variant < std::size(kHostile); ++variant) {
      size_t n = variant;
      nlohmann::json data = poison(nlohmann::json::parse(GetCardTypeDefaultData(type)), n);
      for (const char* key : extra) data[key] = kHostile[n++ % std::size(kHostile)];
      model::Card c = card(data.dump());
      c.Type = type;
      c.Title = kHostile[variant];
      auto out = shippedRenderer().Render(type, c);
      ASSERT_TRUE(out) << type << ": " << out.error().message();
      const std::string& html = *out;
      for (const char* bad : {"<img src=x", "</script><script>alert", "<script>alert", "href=\"javascript:",
                              "src=\"javascript:", "poster=\"javascript:", "action=\"javascript:"})
        EXPECT_EQ(html.find(bad), std::string::npos) << type << " variant " << variant << " contains " << bad;
      for (const std::string& style : styleAttributes(html))
        EXPECT_EQ(style.find("javascript"), std::string::npos) << type << ": style=\"" << style << "\"";
      for (const std::string& s : scripts(html)) {
        EXPECT_EQ(s.find("\u2028"), std::string::npos) << type << ": raw U+2028 in a script";
        EXPECT_EQ(s.find("</"), std::string::npos) << type << ": closing tag in a script";
      }
    }
  }
}

}  // namespace
}  // namespace quorvin::handler
