// Edge cases of the parser and the executor that hostile or careless
// template text and data reach: unterminated pieces, recursion between
// templates, parenthesised pipelines, ranges, scopes, trim markers and
// escaping with hostile values in every context.
#include <gtest/gtest.h>

#include "tmpl_test_util.h"

namespace quorvin::tmpl {
namespace {

using testing::Render;

struct Case {
  const char* text;
  const char* want;  // output, "ERROR: ..." in full, or "...part" of an error
};

void Expect(const std::string& got, std::string_view want, std::string_view text) {
  if (want.starts_with("...")) {
    EXPECT_TRUE(got.starts_with("ERROR: ")) << text << "\n got: " << got;
    EXPECT_NE(got.find(want.substr(3)), std::string::npos) << text << "\n got: " << got;
  } else {
    EXPECT_EQ(got, want) << text;
  }
}

Value Data() {
  return Value::Record({
      {"N", 2},
      {"S", "<s>"},
      {"L", List{"x", "y"}},
      {"E", List{}},
      {"M", Table{{"k2", "v2"}, {"k1", "v1"}}},
      {"EM", Table{}},
      {"R", Value::Record({{"A", List{1, 2, 3}}})},
  });
}

// Text that stops in the middle of a piece is refused at parse time with
// the line it started on or ran out at.
TEST(TemplateEdges, UnterminatedPieces) {
  const Case cases[] = {
      {"{{", "...unclosed action"},
      {"{{ .N", "...unclosed action"},
      {"{{.N}", "...unrecognized character in action: U+007D"},
      {"{{.N -}", "...unrecognized character in action: U+002D"},
      {"{{`raw", "...unterminated raw quoted string"},
      {"{{\"a\nb\"}}", "...unterminated quoted string"},
      {"{{'a}}", "...unterminated character constant"},
      {"{{/* open */", "...comment ends before closing delimiter"},
      {"{{(.N}}", "...unexpected right delimiter in operand"},
      {"{{.N)}}", "...unexpected \")\" in operand"},
      {"{{define \"a\"}}x", "...unexpected EOF"},
      {"{{range .L}}{{if .}}x{{end}}", "...unexpected EOF"},
      {"{{with .N}}x{{else}}y", "...unexpected EOF"},
      {"{{}}", "...missing value for command"},
      {"{{if 1}}a{{else}}b{{else}}c{{end}}", "...expected end; found {{else}}"},
      {"{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}", "...unexpected <define> in command"},
      {"{{template}}", "...unexpected right delimiter in template clause"},
      {"{{range $i, $e, $f := .L}}{{end}}", "...undefined variable \"$i\""},
      {"{{$x := }}", "...missing value for command"},
  };
  for (const Case& c : cases) Expect(Render(c.text, Data()), c.want, c.text);
}

// Templates that call each other without end stop at the depth limit, with
// an error instead of exhausting the stack; bounded recursion runs.
TEST(TemplateEdges, RecursionBetweenTemplates) {
  const Case cases[] = {
      {"{{define \"a\"}}{{template \"b\" .}}{{end}}{{define \"b\"}}{{template \"a\" .}}{{end}}{{template \"a\" 1}}",
       "...exceeded maximum template depth (1000)"},
      {"{{define \"r\"}}<p>{{template \"r\" .}}</p>{{end}}{{template \"r\" 1}}", "...exceeded maximum template depth"},
      // Counts down through the data: each level takes the tail of the list.
      {"{{define \"c\"}}{{len .}}{{if gt (len .) 1}}{{template \"c\" (slice . 1)}}{{end}}{{end}}{{template \"c\" .R.A}}",
       "321"},
      {"{{block \"b\" .N}}[{{.}}]{{end}}{{template \"b\" .S}}", "[2][&lt;s&gt;]"},
  };
  for (const Case& c : cases) Expect(Render(c.text, Data()), c.want, c.text);
}

// Parenthesised arguments, chained fields on results and pipelines feeding
// the last argument.
TEST(TemplateEdges, Pipelines) {
  const Case cases[] = {
      {"{{printf \"%s-%d\" (index .L 1) (len (slice .L 1))}}", "y-1"},
      {"{{(index .R.A 2)}} {{len (index .M \"k1\")}}", "3 2"},
      {"{{.N | printf \"%d\" | len}}", "1"},
      {"{{$x := .L | len}}{{$x}}", "2"},
      {"{{index .M (printf \"k%d\" .N)}}", "v2"},
      {"{{(printf \"%s\" .S) | len}}", "3"},
      {"{{eq (len .E) 0 | not}}", "false"},
      {"{{if and (gt .N 1) (lt .N 3)}}in{{end}}", "in"},
      {"{{index .L -1}}", "...index out of range: -1"},
      {"{{slice .L 2 1}}", "...invalid slice index: 2 > 1"},
      {"{{slice .L 0 3}}", "...index out of range: 3"},
      {"{{printf \"%d\" (index .L 0) 9}}", "%!d(string=x)%!(EXTRA int=9)"},
      {"{{(1) 2}}", "...can't give argument to non-function (1)"},
  };
  for (const Case& c : cases) Expect(Render(c.text, Data()), c.want, c.text);
}

// range over lists, tables in key order, empty and missing values with
// else, integers, and loop control reaching only the innermost range.
TEST(TemplateEdges, Ranges) {
  const Case cases[] = {
      {"{{range $k, $v := .M}}{{$k}}={{$v}};{{end}}", "k1=v1;k2=v2;"},
      {"{{range .M}}{{.}}{{end}}", "v1v2"},
      {"{{range .EM}}x{{else}}empty{{end}}", "empty"},
      {"{{range .M.missing}}x{{else}}none{{end}}", "none"},
      {"{{range .E}}x{{end}}after", "after"},
      {"{{range 0}}x{{else}}zero{{end}}", "zero"},
      {"{{range -2}}x{{else}}neg{{end}}", "neg"},
      // One variable takes the elements, not the indexes.
      {"{{range $e := .L}}{{$e}}{{end}}", "xy"},
      {"{{range .L}}{{range $.L}}{{if eq . \"y\"}}{{break}}{{end}}{{.}}{{end}};{{end}}", "x;x;"},
      {"{{range .L}}{{with .}}{{if eq . \"x\"}}{{continue}}{{end}}{{.}}{{end}}{{end}}", "y"},
      {"{{range .S}}{{end}}", "...range can't iterate over <s>"},
  };
  for (const Case& c : cases) Expect(Render(c.text, Data()), c.want, c.text);
}

// Variables live until the end of the block that declared them; $ is the
// data of the template being executed, including a called one.
TEST(TemplateEdges, VariableScopes) {
  const Case cases[] = {
      {"{{$v := 1}}{{range .L}}{{$v := .}}{{end}}{{$v}}", "1"},
      {"{{$v := 1}}{{range .L}}{{$v = .}}{{end}}{{$v}}", "y"},
      {"{{$v := 1}}{{if true}}{{$v = 2}}{{$w := 3}}{{$w}}{{end}}{{$v}}", "32"},
      {"{{with $v := .E}}{{$v}}{{else}}[{{$v}}]{{end}}", "[[]]"}  /* declared for both branches */,
      {"{{define \"t2\"}}{{$}}{{end}}{{$x := 5}}{{template \"t2\" .N}}", "2"},
      {"{{define \"t2\"}}{{$x}}{{end}}{{$x := 5}}{{template \"t2\"}}", "...undefined variable \"$x\""},
      {"{{range $i, $e := .L}}{{end}}{{$i}}", "...undefined variable \"$i\""},
      {"{{$x := 1}}{{$x := 2}}{{$x}}", "2"},
  };
  for (const Case& c : cases) Expect(Render(c.text, Data()), c.want, c.text);
}

// Trim markers remove all white space (blanks, tabs, newlines) on their
// side up to the next text; without the space they are part of a number.
TEST(TemplateEdges, TrimMarkersAndComments) {
  const Case cases[] = {
      {"a \t\n {{- .N}}", "a2"},
      {"{{.N -}} \t\n b", "2b"},
      {"a {{- .N -}} b {{- .N -}} c", "a2b2c"},
      {"{{.N}} {{- 3}}", "23"},
      {"{{- .N -}}", "2"},
      {"{{3 -}}\n\n{{- 4}}", "34"},
      {"x {{- /* gone */ -}} \n y", "xy"},
      {"x {{/* kept space */}} y", "x  y"},
      {"{{/* multi\nline */}}z", "z"},
      {"{{/* a */ .N}}", "...comment ends before closing delimiter"},
      {"{{-3}} {{ - 3}}", "...unrecognized character in action: U+002D"},
  };
  for (const Case& c : cases) Expect(Render(c.text, Data()), c.want, c.text);
}

// Unknown names are errors that name the culprit: functions at parse time,
// fields and methods at execution time.
TEST(TemplateEdges, UnknownNames) {
  const Case cases[] = {
      {"{{nofunc}}", "ERROR: template: t:1: function \"nofunc\" not defined"},
      {"{{.N | nofunc}}", "ERROR: template: t:1: function \"nofunc\" not defined"},
      {"{{if 0}}{{never 1}}{{end}}", "ERROR: template: t:1: function \"never\" not defined"},
      {"{{.R.Missing}}", "...can't evaluate field Missing in type record"},
      {"{{.R.A.B}}", "...can't evaluate field B in type"},
      {"{{.M.k1.deeper}}", "...can't evaluate field deeper in type string"},
      {"{{$.Nope}}", "...can't evaluate field Nope in type record"},
  };
  for (const Case& c : cases) Expect(Render(c.text, Data()), c.want, c.text);
}

// One hostile value placed in every kind of spot of a page: nothing of it
// may open a tag, close an attribute, end a script or style, or start a
// javascript: URL.
TEST(TemplateEdges, HostileValueInEveryContext) {
  const std::string hostile = "</script></style></textarea>\"'`<img src=x onerror=alert(1)>javascript:alert(1)\u2028";
  const char* spots[] = {
      "<p>{{.}}</p>",
      "<p title=\"{{.}}\">",
      "<p title='{{.}}'>",
      "<p title={{.}}>",
      "<a href=\"{{.}}\">",
      "<a href=\"/q?x={{.}}\">",
      "<a href={{.}}>",
      "<p onclick=\"f({{.}})\">",
      "<p onclick=f({{.}})>",
      "<script>var a = {{.}};</script>",
      "<script>var a = \"{{.}}\";</script>",
      "<script>var a = '{{.}}';</script>",
      "<script>var a = `{{.}}`;</script>",
      "<script>var a = /{{.}}/;</script>",
      "<style>p { color: {{.}} }</style>",
      "<style>p { content: \"{{.}}\" }</style>",
      "<p style=\"color: {{.}}\">",
      "<p style=\"background: url('{{.}}')\">",
      "<textarea>{{.}}</textarea>",
      "<title>{{.}}</title>",
  };
  for (const char* spot : spots) {
    std::string out = Render(spot, hostile);
    SCOPED_TRACE(spot);
    ASSERT_FALSE(out.starts_with("ERROR")) << out;
    // The only markup is the template's own: no '<' of the value survives.
    std::string skeleton = spot;
    size_t tags = 0;
    for (char c : skeleton) tags += c == '<';
    size_t outTags = 0;
    for (char c : out) outTags += c == '<';
    EXPECT_EQ(outTags, tags) << out;
    EXPECT_EQ(out.find("<img"), std::string::npos) << out;
    // Scripts must not see a raw line separator, which ends a string there.
    bool script = skeleton.find("<script") != std::string::npos || skeleton.find("onclick") != std::string::npos;
    if (script) {
      EXPECT_EQ(out.find("\u2028"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace quorvin::tmpl
