/*
 * Checks the JSON layer: shortest-form number output, string escaping, encoding of sorted tables
 * and ordered records, the HTTP answer helpers, and ObjectReader, which reads request bodies field
 * by field with strict typing. The nesting test builds documents exactly at kMaxDepth and
 * kMaxValues and just past them, so both the last accepted size and the first refused one are
 * pinned.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/response.h"
#include "platform/json/reader.h"
#include "platform/http/json_answer.h"
#include "platform/json/writer.h"

namespace quorvin::json {
namespace {

// Wraps AppendNumber for the table. The success flag is checked here, so a failing case shows as a
// failed expectation next to whatever text was written.
std::string Num(double v) {
  std::string out;
  EXPECT_TRUE(AppendNumber(out, v));
  return out;
}

TEST(JsonNumber, ShortestForm) {
  // Plain decimal is used up to 1e20 and exponent form from 1e21. Small magnitudes switch at the
  // other end, so 1e-6 prints as 0.000001 but 1e-7 as 1e-7. 9007199254740993 has no exact double
  // and reads back as ...992.
  struct Case { double v; const char* want; } cases[] = {
      {22, "22"}, {89.1, "89.1"}, {0, "0"}, {-0.5, "-0.5"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {1.5e21, "1.5e+21"}, {1e-6, "0.000001"}, {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"}, {0.1 + 0.2, "0.30000000000000004"}, {123456789.125, "123456789.125"},
      {-2.5e300, "-2.5e+300"}, {9007199254740993.0, "9007199254740992"},
      // From 1e17 on the shortest digits are padded with zeros, not the
      // binary value's exact digits.
      {3.088901354e+20, "308890135400000000000"}, {1.2345678901234568e17, "123456789012345680"},
      {9.999999999999999e20, "999999999999999900000"}, {-1e17, "-100000000000000000"},
      {-0.0, "-0"}, {1e-5, "0.00001"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (auto& c : cases) EXPECT_EQ(Num(c.v), c.want) << c.v;
  std::string out;
  // NaN and infinity have no JSON form, so AppendNumber reports failure for them.
  EXPECT_FALSE(AppendNumber(out, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(AppendNumber(out, std::numeric_limits<double>::infinity()));
}

TEST(JsonString, Escaping) {
  struct Case { std::string in; const char* want; } cases[] = {
      {"plain", "\"plain\""},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\r\\", R"("tab\tnl\ncr\r\\")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff" "byte", R"("bad\ufffdbyte")"},
      {"trunc\xe2\x82", R"("trunc\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
  };
  for (auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonEncode, TablesSortedRecordsInOrder) {
  // A parsed table comes out with its keys sorted bytewise at every level, so "B" precedes "a" and
  // "b". A Record keeps its insertion order instead.
  Value table = Value::parse(R"({"b":1,"a":{"z":[1.5,null,true],"y":"s"},"B":2})");
  EXPECT_EQ(Encode(table).value(), R"({"B":2,"a":{"y":"s","z":[1.5,null,true]},"b":1})");
  Record rec;
  rec["id"] = 7;
  rec["name"] = "x";
  rec["card"] = nullptr;
  // A string that holds JSON text is escaped as a string, not embedded as an object.
  rec["data_json"] = "{\"k\":\"v\"}";
  EXPECT_EQ(Encode(rec).value(), R"({"id":7,"name":"x","card":null,"data_json":"{\"k\":\"v\"}"})");
}

// Integers keep every digit; fractions and exponents read as doubles take
// the shortest form, negative zero included.
TEST(JsonEncode, NumbersAsTheyArrive) {
  // Integers past 2^53 and at the uint64 and int64 limits keep all their digits, unlike the double
  // 9007199254740993 in ShortestForm. 3.088901354e+20 and 1E-7 are read as doubles and reprinted
  // in shortest form.
  Value doc = Value::parse(R"([9007199254740993,18446744073709551615,-9223372036854775808,3.088901354e+20,-0.0,1E-7])");
  EXPECT_EQ(Encode(doc).value(),
            "[9007199254740993,18446744073709551615,-9223372036854775808,308890135400000000000,-0,1e-7]");
}

TEST(WriteJSON, AnswerForm) {
  http::Response res;
  // WriteError puts the message in an object under "error", and each written body ends with a
  // newline.
  WriteError(res, 405, "method not allowed");
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"error\":\"method not allowed\"}\n");

  http::Response none;
  WriteJSON(none, 200, Value(nullptr));
  EXPECT_EQ(none.body, "null\n");

  http::Response deleted;
  // A 204 gets no body even when it is given an object, but the Content-Type header is still set.
  WriteJSON(deleted, 204, Value::object());
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(deleted.headers.Get("Content-Type"), "application/json");
}

TEST(ObjectReader, CaseInsensitiveExactPreferred) {
  // Parse ignores the text after the object. "bg_color" has an exact match, which wins over
  // "Bg_Color"; "name" has none and falls back to "NAME".
  auto r = ObjectReader::Parse(R"({"NAME":"caps","bg_color":"a","Bg_Color":"b","other":1} trailing junk)");
  ASSERT_TRUE(r) << r.error().message();
  std::string name, bg;
  ASSERT_TRUE(r->Text("name", name));
  ASSERT_TRUE(r->Text("bg_color", bg));
  EXPECT_EQ(name, "caps");
  EXPECT_EQ(bg, "a");
}

TEST(ObjectReader, StrictIntegers) {
  struct Case { const char* body; bool ok; int64_t want; } cases[] = {
      {R"({"position":3})", true, 3},
      {R"({"position":-9223372036854775808})", true, INT64_MIN},
      {R"({"position":9223372036854775807})", true, INT64_MAX},
      {R"({"position":9223372036854775808})", false, 0},
      {R"({"position":1.5})", false, 0},
      {R"({"position":1.0})", false, 0},
      {R"({"position":1e2})", false, 0},
      {R"({"position":"1"})", false, 0},
      {R"({"position":[1]})", false, 0},
      {R"({"position":null})", true, 42},
      {R"({})", true, 42},
  };
  for (auto& c : cases) {
    auto r = ObjectReader::Parse(c.body);
    ASSERT_TRUE(r) << c.body;
    // v starts at 42, so the null and missing cases show that Int succeeds and leaves the target
    // untouched. 1.0 and 1e2 are refused even though their values are whole.
    int64_t v = 42;
    auto s = r->Int("position", v);
    EXPECT_EQ(s.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.body;
    }
  }
}

TEST(ObjectReader, BodyForms) {
  // Only an object or null counts as a body. A complete object followed by anything else, even an
  // unfinished object, is accepted.
  struct Case { const char* body; bool ok; } cases[] = {
      {"", false}, {"   ", false}, {"{", false}, {"null", true}, {"[]", false},
      {"\"x\"", false}, {"12", false}, {"{} {", true}, {"{\"a\":}", false},
  };
  for (auto& c : cases) EXPECT_EQ(ObjectReader::Parse(c.body).has_value(), c.ok) << c.body;
}

TEST(JsonParse, NestingIsBoundedForEveryReader) {
  auto nested = [](size_t depth, char open, char close) {
    // Arrays nest around 0 and objects around "a":null, so the depth counts only the opening
    // brackets.
    std::string inner = open == '{' ? "" : "0";
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"a\":" : "[";
    s += open == '{' ? "null" : inner;
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  for (char open : {'[', '{'}) {
    char close = open == '[' ? ']' : '}';
    EXPECT_TRUE(Parse(nested(kMaxDepth, open, close))) << open;
    EXPECT_FALSE(Parse(nested(kMaxDepth + 1, open, close))) << open;
    EXPECT_FALSE(Parse(nested(100000, open, close))) << open;
  }
  // The body reader counts the outer object as one level.
  EXPECT_TRUE(ObjectReader::Parse("{\"x\":" + nested(kMaxDepth - 1, '[', ']') + "}"));
  // With the outer object added, kMaxDepth arrays inside make kMaxDepth+1 levels, which is
  // refused.
  EXPECT_FALSE(ObjectReader::Parse("{\"x\":" + nested(kMaxDepth, '[', ']') + "}"));
  EXPECT_FALSE(ObjectReader::Parse(nested(100000, '{', '}')));
  // The number of values is bounded too, at any depth.
  auto many = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i == 0 ? "0" : ",0";
    return s + "]";
  };
  EXPECT_TRUE(Parse(many(kMaxValues - 1)));  // the array itself is one value
  // kMaxValues zeros plus the array itself come to one value past the limit.
  EXPECT_FALSE(Parse(many(kMaxValues)));
  EXPECT_FALSE(ObjectReader::Parse("{\"a\":" + many(kMaxValues) + "}"));
  // Parse still wants the value alone; the body reader stops after it.
  EXPECT_FALSE(Parse("[1] x"));
  EXPECT_TRUE(Parse(" [1] \n"));
  EXPECT_TRUE(ObjectReader::Parse("{} x"));
}

TEST(ObjectReader, OptionalsObjectsAndArrays) {
  auto r = ObjectReader::Parse(
      R"({"name":null,"refresh_interval":30,"data_json":{"b":2,"a":[1,{"x":3}]},"cards":[{"card_id":1},null]})");
  ASSERT_TRUE(r);
  // name starts out non-empty, so the check shows that a JSON null clears it to nullopt.
  std::optional<std::string> name = "kept?";
  ASSERT_TRUE(r->OptionalText("name", name));
  EXPECT_EQ(name, std::nullopt);
  std::optional<int64_t> refresh;
  ASSERT_TRUE(r->OptionalInt("refresh_interval", refresh));
  EXPECT_EQ(refresh, 30);
  std::optional<Value> data;
  ASSERT_TRUE(r->Object("data_json", data));
  ASSERT_TRUE(data);
  // Numbers in a nested object are held as doubles, yet encoding still prints 2 with no fraction,
  // and the keys come out sorted.
  EXPECT_TRUE((*data)["b"].is_number_float());
  EXPECT_EQ(Encode(*data).value(), R"({"a":[1,{"x":3}],"b":2})");
  std::optional<std::vector<ObjectReader>> cards;
  // A null element still counts as an entry, so two readers come back.
  ASSERT_TRUE(r->Objects("cards", cards));
  ASSERT_EQ(cards->size(), 2u);
  int64_t id = 0;
  ASSERT_TRUE((*cards)[0].Int("card_id", id));
  EXPECT_EQ(id, 1);

  auto bad = ObjectReader::Parse(R"({"data_json":"text","cards":{}})");
  ASSERT_TRUE(bad);
  // A string where an object is wanted fails, and so does an object where an array is wanted.
  EXPECT_FALSE(bad->Object("data_json", data));
  EXPECT_FALSE(bad->Objects("cards", cards));
}

}  // namespace
}  // namespace quorvin::json
