// The action language: fields, variables, pipelines, control structures,
// template definitions, trim markers and the built-in functions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tmpl_test_util.h"

namespace quorvin::tmpl {
namespace {

using testing::Render;

// Shared data for the syntax table. A fresh record is built for each case.
Value Data() {
  return Value::Record({
      {"Name", "Ann"},
      {"N", 3},
      {"F", 2.5},
      {"Big", 1234567.0},
      {"T", true},
      {"Nil", nullptr},
      {"List", List{"a", "b", "c"}},
      {"Empty", List{}},
      {"Map", Table{{"b", 2.0}, {"a", 1.0}}},
      {"Rec", Value::Record({{"Inner", "x"}})},
  });
}

struct SyntaxCase {
  const char* text;
  const char* want;
};

// Output is escaped as HTML text, so the + in a float exponent comes out as &#43;.
TEST(TemplateSyntax, Table) {
  // Several rows depend on finer rules. Missing table keys print nothing, even when chained. and
  // and or stop at the first value that decides the result, so .Rec.Missing is never evaluated. :=
  // in an inner block shadows an outer variable, while = updates it. {{-3}} is a negative number,
  // not a trim marker.
  const SyntaxCase cases[] = {
      {"{{.Name}}", "Ann"},
      {"{{.Rec.Inner}}", "x"},
      {"{{.Map.a}}|{{.Map.zz}}|{{.Map.zz.deeper}}", "1||"},
      {"{{.F}} {{.Big}} {{.N}} {{.T}} {{.Nil}}", "2.5 1.234567e&#43;06 3 true "  /* + is escaped in HTML */},
      {"{{$x := .N}}{{$x}}", "3"},
      {"{{$x := 1}}{{if .T}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{with .Rec}}{{$.Name}}/{{.Inner}}{{end}}", "Ann/x"},
      {"{{.Name | printf \"%s!\"}}", "Ann!"},
      {"{{printf \"%d-%s\" .N .Name}}", "3-Ann"},
      {"{{len .List}} {{len .Map}} {{len .Name}}", "3 2 3"},
      {"{{index .List 1}}{{index .Map \"b\"}}{{index .Map \"none\"}}", "b2"},
      {"{{slice .List 1 2}} {{slice .Name 1}}", "[b] nn"},
      {"{{len (slice .List 1)}} {{(len .List)}}", "2 3"},
      {"{{if .T}}y{{else}}n{{end}}", "y"},
      {"{{if .Empty}}a{{else if .N}}b{{else}}c{{end}}", "b"},
      {"{{if .Nil}}a{{else if .Empty}}b{{else}}c{{end}}", "c"},
      {"{{range .List}}{{.}}{{end}}", "abc"},
      {"{{range $i, $e := .List}}{{$i}}={{$e}};{{end}}", "0=a;1=b;2=c;"},
      {"{{range $k, $v := .Map}}{{$k}}{{$v}}{{end}}", "a1b2"},
      {"{{range .Empty}}x{{else}}none{{end}}", "none"},
      {"{{range .Nil}}x{{else}}nil{{end}}", "nil"},
      {"{{range .List}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
      {"{{range .List}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac"},
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range .List}}{{$v := .}}{{$v}}{{end}}", "abc"},
      {"{{with .Rec}}{{.Inner}}{{end}}", "x"},
      {"{{with .Nil}}a{{else with .Name}}{{.}}{{end}}", "Ann"},
      {"{{with .Empty}}a{{else}}b{{end}}", "b"},
      {"{{with $x := .Name}}{{$x}}{{end}}", "Ann"},
      {"{{define \"t2\"}}[{{.}}]{{end}}{{template \"t2\" .Name}}", "[Ann]"},
      {"{{define \"t2\"}}{{$}}{{end}}{{template \"t2\" 5}}", "5"},
      {"{{define \"t2\"}}({{.}}){{end}}{{template \"t2\"}}", "()"},
      {"{{block \"b\" .N}}({{.}}){{end}}", "(3)"},
      {"a {{/* a comment */}} b", "a  b"},
      {"a {{- /* c */ -}} b", "ab"},
      {"x  {{- .N -}}  \n y", "x3y"},
      {"{{-3}}", "-3"},
      {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" \"z\"}} {{or 0 \"\"}}", "0 2 z "},
      {"{{and .Nil .Rec.Missing}}|{{or .Name .Rec.Missing}}", "|Ann"},
      {"{{not .T}} {{not .Empty}}", "false true"},
      {"{{eq .N 1 2 3}} {{eq .Name \"Bob\"}} {{ne .Name \"Bob\"}} {{eq .Nil nil}}", "true false true true"},
      {"{{lt 1 2}} {{ge 2.5 .F}} {{gt \"b\" \"a\"}} {{le 3 2}}", "true true true false"},
      {"{{print 1 2 \"a\" \"b\" 3}}", "1 2ab3"},
      {"{{println .N .Name}}", "3 Ann\n"},
      {"{{printf \"%5d|%-4s|%.2f|%x|%t|%%|%v|%05d|%6.1f\" 42 \"ab\" 3.14159 255 true .List -42 2.25}}",
       "   42|ab  |3.14|ff|true|%|[a b c]|-0042|   2.2"},
      {"{{printf \"%d %s\" \"x\"}}", "%!d(string=x) %!s(MISSING)"},
      {"{{printf \"%v\" .Map}} {{printf \"%v\" .F}} {{printf \"%.3v|%8.3e\" 3.14159 1234.5}}",
       "map[a:1 b:2] 2.5 3.14|1.234e&#43;03"},
      {"{{'a'}} {{0x10}} {{1e3}} {{-2}} {{1_000}} {{017}} {{1.5}}", "97 16 1000 -2 1000 15 1.5"},
      {"{{`raw\\n`}}|{{\"a\\tb\"}}", "raw\\n|a\tb"},
      {"{{urlquery \"a b&c\"}}", "a&#43;b%26c"},
      {"{{.Name}}{{\"}}\"}}", "Ann}}"},
      // Scopes: := declares in the current block, = reaches the declaring one.
      {"{{$x := 1}}{{with .Rec}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"{{$x := 1}}{{range .List}}{{$x = .}}{{end}}{{$x}}", "c"},
      {"{{range .Empty}}x{{else}}{{$.Name}}{{end}}", "Ann"},
      {"{{(.Rec).Inner}} {{.Rec.Inner | len}} {{with $r := .Rec}}{{$r.Inner}}{{end}}", "x 1 x"},
      // Inserted text is escaped, literal text and comments are not.
      {"<b>{{\"<b>\"}}</b>{{/*c*/}}", "<b>&lt;b&gt;</b>"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(Render(c.text, Data()), c.want) << c.text;
}

// Entries in the FuncMap take the place of built-in functions with the same name.
TEST(TemplateSyntax, HelpersReplaceBuiltinsAndSeeArguments) {
  FuncMap funcs;
  // A numeric eq, as the card helpers define it: texts that are not
  // numbers compare as 0.
  funcs["eq"] = Func([](std::span<const Value> a) -> Result<Value> {
    // A value that is neither a double nor an int counts as 0, so any two texts compare equal.
    auto num = [](const Value& v) { return v.kind() == Kind::kDouble ? v.number() : v.kind() == Kind::kInt ? double(v.integer()) : 0.0; };
    return Value(num(a[0]) == num(a[1]));
  }, 2);
  funcs["join"] = Func([](std::span<const Value> a) -> Result<Value> {
    std::string out;
    for (const Value& v : a) out += Format(v) + ";";
    return Value(out);
  });
  // Without funcs, the built-in eq compares the two texts and finds them different.
  EXPECT_EQ(Render("{{eq \"abc\" \"xyz\"}}", Value()), "false");
  EXPECT_EQ(Render("{{eq \"abc\" \"xyz\"}} {{eq 1 1.0}}", Value(), funcs), "true true");
  // The built-in eq refuses to compare an int with a double, whereas the replacement converts both
  // to double.
  EXPECT_NE(Render("{{eq 1 1.0}}", Value()).find("incompatible types for comparison"), std::string::npos);
  // The piped value comes last.
  EXPECT_EQ(Render("{{3 | join 1 2}}", Value(), funcs), "1;2;3;");
  // A function named without arguments is called.
  EXPECT_EQ(Render("{{join}}", Value(), funcs), "");
}

// ParseFiles names each template after its file and makes definitions from one file visible to the
// others.
TEST(TemplateSyntax, ParseFilesSharesDefinitions) {
  std::vector<File> files = {
      {"page.html", "<h1>{{template \"title\" .}}</h1>"},
      {"parts.html", "{{define \"title\"}}{{.Name}}!{{end}}"},
  };
  auto t = Template::ParseFiles(files);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_TRUE(t->Has("page.html"));
  EXPECT_TRUE(t->Has("title"));
  EXPECT_FALSE(t->Has("missing"));
  // Execute without a name runs page.html, the first file.
  auto out = t->Execute(Value::Record({{"Name", "<Z>"}}));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "<h1>&lt;Z&gt;!</h1>");
  // A template defined inside a file can be executed by its own name.
  auto title = t->Execute("title", Value::Record({{"Name", "Q"}}));
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "Q!");
}

TEST(TemplateValue, FormatsLikeGo) {
  const std::pair<double, const char*> doubles[] = {
      {5, "5"}, {0.5, "0.5"}, {1e21, "1e+21"}, {1234567.0, "1.234567e+06"}, {123456, "123456"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.75, "-2.75"}, {1e100, "1e+100"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [d, want] : doubles) EXPECT_EQ(FormatDouble(d), want) << d;
  EXPECT_EQ(Format(Value()), "<nil>");
  EXPECT_EQ(Format(Value(List{1, "a", true})), "[1 a true]");
  // A record prints only its values, in declared order, inside braces.
  EXPECT_EQ(Format(Value::Record({{"A", 1}, {"B", "x"}})), "{1 x}");
}

TEST(TemplateValue, JSONRoundTrip) {
  auto j = nlohmann::json::parse(R"({"b":[1,2.5,"<x>&"],"a":null,"c":{"d":true},"e":1e21,"f":"\u2028"})");
  Value v = FromJSON(j);
  ASSERT_EQ(v.kind(), Kind::kTable);
  // Even a whole JSON number such as 1 becomes a double.
  EXPECT_EQ(v.Find("b")->list()[0].kind(), Kind::kDouble);
  EXPECT_EQ(EncodeJSON(v),
            R"({"a":null,"b":[1,2.5,"\u003cx\u003e\u0026"],"c":{"d":true},"e":1e+21,"f":"\u2028"})");
  EXPECT_EQ(EncodeJSON(Value::Record({{"Z", 1}, {"A", 0.000001}, {"B", 1e-7}})), R"({"Z":1,"A":0.000001,"B":1e-7})");
}

}  // namespace
}  // namespace quorvin::tmpl
