#include "handler/cards/validator.h"
#include "handler/cards/headline.h"
#include "testutil/paths.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace quorvin::handler {
namespace {

const std::vector<std::string> kAllTypes = {
    "admin-bar-list", "admin-chart", "admin-metric", "bar-list", "calendar", "clock",
    "embed", "event-list", "line-chart", "map", "metric", "progress",
    "quote", "status", "stream", "weather"};

const std::vector<std::string> kUserTypes = {
    "bar-list", "calendar", "clock", "embed", "event-list", "line-chart", "map",
    "metric", "progress", "quote", "status", "stream", "weather"};

const char* kAllJoined =
    "admin-bar-list, admin-chart, admin-metric, bar-list, calendar, clock, embed, "
    "event-list, line-chart, map, metric, progress, quote, status, stream, weather";

TEST(CardTypes, ListsAreSortedByBytes) {
  EXPECT_EQ(GetCardTypes(), kAllTypes);
  EXPECT_EQ(availableCardTypes(), kAllJoined);
  std::vector<std::string> rows;
  for (const CardType& t : cardTypes()) rows.emplace_back(t.name);
  EXPECT_EQ(rows, kAllTypes);
}

// Every row is complete: a label naming the type's look, and each nested
// item list belongs to a required member.
TEST(CardTypes, RowsAreComplete) {
  for (const CardType& t : cardTypes()) {
    SCOPED_TRACE(std::string(t.name));
    EXPECT_NE(t.label.find(" ("), std::string_view::npos) << t.label;
    for (const auto& [member, keys] : t.schema.Nested) {
      EXPECT_NE(std::find(t.schema.Required.begin(), t.schema.Required.end(), member), t.schema.Required.end());
      EXPECT_FALSE(keys.empty());
    }
  }
  ASSERT_NE(findCardType("embed"), nullptr);
  EXPECT_EQ(findCardType("embed")->label, "Embed (YouTube, Vimeo, video, iframe)");
  EXPECT_EQ(findCardType("admin-chart")->label, "Admin Chart (sparkline bars)");
  for (const char* unknown : {"Metric", "", "metric ", "admin", "zzz", "a"}) EXPECT_EQ(findCardType(unknown), nullptr) << unknown;
}

// A headline member, where a type has one, is a member of the default data
// whose value reads as a number, so the value history of a new card starts.
TEST(CardTypes, HeadlineMembersArePresentInDefaults) {
  int withHeadline = 0;
  for (const CardType& t : cardTypes()) {
    if (t.headline.empty()) continue;
    ++withHeadline;
    SCOPED_TRACE(std::string(t.name));
    nlohmann::json data = nlohmann::json::parse(t.defaultData);
    EXPECT_TRUE(headlineValue(t.name, data).has_value()) << data.dump();
  }
  EXPECT_GT(withHeadline, 0);
}

TEST(CardTypes, RoleFilterKeepsAdminTypesForAdminOnly) {
  EXPECT_EQ(GetCardTypesForRole("admin"), kAllTypes);
  for (const char* role : {"free", "membership", "betatester", "", "Admin", "admin ", "administrator"})
    EXPECT_EQ(GetCardTypesForRole(role), kUserTypes) << "role '" << role << "'";
}

// The summary lists the required members in the schema's order, item keys
// in braces after "[]"; types without required members and unknown names
// (the lookup is case-sensitive) give the empty text.
TEST(CardTypes, RequiredFieldSummaries) {
  struct Case { const char* type; const char* summary; } cases[] = {
      {"bar-list", "items[]:{name, pct, color}"},
      {"event-list", "label, items[]:{color, text, time}"},
      {"metric", "label, value"},
      {"clock", ""},
      {"Metric", ""},
      {"nope", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetCardTypeRequiredFields(c.type), c.summary) << c.type;
}

TEST(CardTypes, TypeStringCheck) {
  for (const std::string& t : kAllTypes) EXPECT_TRUE(validateCardTypeString(t)) << t;
  for (const char* bad : {"Metric", "", "metric ", "admin", "users"}) {
    Status s = validateCardTypeString(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().message(),
              std::string("unknown card type: ") + bad + ". Available: " + kAllJoined);
  }
}

TEST(CardTypes, ValidateCardData) {
  struct Case {
    const char* type;
    const char* data;
    const char* error;  // empty: valid
  } cases[] = {
      // Unknown types are refused before the data is looked at.
      {"Metric", R"({"label":"a","value":1})", "unknown card type: Metric"},
      {"", "{}", "unknown card type: "},
      // clock requires nothing.
      {"clock", "{}", ""},
      {"clock", R"({"timezone":null,"x":[1]})", ""},
      // Absence and null fail; any other value passes, falsy ones included.
      {"metric", R"({"label":"Users"})", "missing required field: value"},
      {"metric", R"({"label":null,"value":1})", "required field label cannot be null"},
      {"metric", R"({"label":"","value":0})", ""},
      {"quote", R"({"text":false,"author":[]})", ""},
      {"embed", R"({"url":{}})", ""},
      {"admin-chart", R"({"items":"not an array","label":"x"})", ""},
      // The first missing member in schema order is named.
      {"weather", R"({"condition":"sunny"})", "missing required field: temp"},
      {"weather", R"({"temp":1,"condition":"c","high":2})", "missing required field: low"},
      {"event-list", R"({"items":5})", "missing required field: label"},
      {"admin-bar-list", R"({"items":[{"name":"a","value":1}]})", "missing required field: total"},
      // Arrays of objects.
      {"status", R"({"label":"s","items":{"name":"a"}})", "field items must be an array of objects"},
      {"status", R"({"label":"s","items":null})", "required field items cannot be null"},
      {"status",
       R"({"label":"s","items":[{"name":"a","value":1,"color":"c"},{"name":"b","value":2,"color":"c"},3]})",
       "field items item at index 2 must be an object"},
      {"bar-list", R"({"items":[{"name":"a","pct":1,"color":"c"},{"name":"b","color":"c"}]})",
       "field items item at index 1 missing required key: pct"},
      {"bar-list", R"({"items":[{"name":"a","pct":1,"color":"c"},{"name":"b"}]})",
       "field items item at index 1 missing required key: pct"},
      {"bar-list", R"({"items":[{"name":null,"pct":null,"color":null}]})", ""},
      {"bar-list", R"({"items":[]})", ""},
      {"calendar", R"({"events":[[]]})", "field events item at index 0 must be an object"},
      {"calendar", R"({"events":[{"month_short":"AUG","day":"1","time":"10:00"}]})",
       "field events item at index 0 missing required key: title"},
      {"admin-bar-list", R"({"items":[{"name":"a"}],"total":1})",
       "field items item at index 0 missing required key: value"},
      // Only the listed members are checked.
      {"map", R"({"lat":1,"lng":2,"markers":[{"label":"no position"},7]})", ""},
      // Data that is not an object carries no members.
      {"metric", "[1,2]", "missing required field: label"},
      {"clock", "null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    Status s = validateCardData(c.type, nlohmann::json::parse(c.data));
    if (*c.error == '\0') {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

TEST(CardTypes, IndexesArePrintedInDecimal) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) items.push_back({{"name", "n"}, {"pct", i}, {"color", "c"}});
  items[11].erase("color");
  Status s = validateCardData("bar-list", {{"items", items}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "field items item at index 11 missing required key: color");
}

// Checks the pretty-printed layout: braces on their own lines, members at two
// spaces, objects of arrays at four, no trailing newline.
void expectDefaultLayout(const std::string& type, const std::string& text) {
  SCOPED_TRACE(type);
  ASSERT_TRUE(text.starts_with("{\n")) << text;
  ASSERT_TRUE(text.ends_with("\n}")) << text;
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  bool inArray = false;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (inArray && (line == "  ]" || line == "  ],")) {
      inArray = false;
    } else if (inArray) {
      EXPECT_TRUE(line.starts_with("    {") && (line.ends_with("}") || line.ends_with("},"))) << line;
    } else {
      EXPECT_TRUE(line.starts_with("  \"")) << line;
      inArray = line.ends_with(": [");
    }
  }
  EXPECT_FALSE(inArray);
}

TEST(CardTypes, DefaultsArePrettyPrintedAndValid) {
  for (const std::string& type : kAllTypes) {
    std::string text = GetCardTypeDefaultData(type);
    expectDefaultLayout(type, text);
    nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(data.is_object()) << type;
    Status s = validateCardData(type, data);
    EXPECT_TRUE(s) << type << ": " << s.error().message();
  }
  EXPECT_EQ(GetCardTypeDefaultData("Metric"), "{}");
  EXPECT_EQ(GetCardTypeDefaultData(""), "{}");
}

TEST(CardTypes, DefaultTextsKeepMemberOrder) {
  EXPECT_EQ(GetCardTypeDefaultData("weather"),
            "{\n  \"temp\": 22,\n  \"condition\": \"partly cloudy\",\n  \"high\": 26,\n  \"low\": 18\n}");
  EXPECT_EQ(GetCardTypeDefaultData("bar-list"),
            "{\n"
            "  \"label\": \"Geography\",\n"
            "  \"items\": [\n"
            "    {\"name\": \"US East\", \"pct\": 42, \"color\": \"#38bdf8\"},\n"
            "    {\"name\": \"EU West\", \"pct\": 31, \"color\": \"#818cf8\"},\n"
            "    {\"name\": \"APAC\", \"pct\": 18, \"color\": \"#34d399\"},\n"
            "    {\"name\": \"LATAM\", \"pct\": 9, \"color\": \"#f472b6\"}\n"
            "  ]\n"
            "}");
  // Members in listed order (not sorted) and value kinds as documented.
  nlohmann::ordered_json admin = nlohmann::ordered_json::parse(GetCardTypeDefaultData("admin-metric"));
  EXPECT_EQ(admin.dump(), R"({"value":"0","label":"Label","sub":"Subtitle"})");
  nlohmann::ordered_json line = nlohmann::ordered_json::parse(GetCardTypeDefaultData("line-chart"));
  EXPECT_EQ(line.dump(),
            R"({"label":"Total Revenue","value":"$12,540","change":"+8.2%",)"
            R"("labels":["Mon","Tue","Wed","Thu","Fri","Sat","Sun"],)"
            R"("datasets":[{"label":"Revenue","data":[8200,9200,8900,10200,11540,9800,11200],)"
            R"x("borderColor":"#10b981","backgroundColor":"rgba(16, 185, 129, 0.15)"}]})x");
  nlohmann::ordered_json stream = nlohmann::ordered_json::parse(GetCardTypeDefaultData("stream"));
  EXPECT_EQ(stream["poster"], "");
  EXPECT_TRUE(stream["url"].is_string());
  EXPECT_EQ(nlohmann::ordered_json::parse(GetCardTypeDefaultData("clock")).dump(),
            R"({"timezone":"UTC","show_seconds":false,"label":"Server Time"})");
}

// Every catalogue type needs a card template; each template keeps a closing
// head tag (the renderer inserts the refresh instruction there) and loads
// scripts and styles only from the server's own static directory (the
// vendored libraries and the card fitting script), never from other hosts.
TEST(CardTypes, EveryTypeHasASelfContainedTemplate) {
  const std::regex resource(R"re(<(?:script|link|img)\b[^>]*\b(?:src|href)="([^"]*)")re");
  for (const std::string& type : kAllTypes) {
    SCOPED_TRACE(type);
    std::ifstream in(std::string(quorvin::testutil::SourceDir()) + "/templates/cards/" + type + ".html");
    ASSERT_TRUE(in) << "missing template";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("</head>"), std::string::npos);
    for (std::sregex_iterator it(text.begin(), text.end(), resource), end; it != end; ++it)
      EXPECT_TRUE((*it)[1].str().starts_with("/static/")) << (*it)[1].str();
  }
}

}  // namespace
}  // namespace quorvin::handler
