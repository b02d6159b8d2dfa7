// Parse, escape and execution errors come back as values with the
// template's name and line.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tmpl_test_util.h"

namespace quorvin::tmpl {
namespace {

using testing::Render;

struct Case {
  const char* text;
  const char* want;  // the whole error, or a part of it after "..."
};

// Checks a rendered result in one of two ways. If want starts with "...", those three dots are
// stripped and the rest only has to occur somewhere in got, so "...bad input" matches any message
// containing "bad input". Otherwise got must equal "ERROR: " plus want exactly, which is the
// prefix Render puts before every failure. text is printed only when a check fails, to name the
// case.
void ExpectError(const std::string& got, std::string_view want, std::string_view text) {
  if (want.starts_with("...")) {
    EXPECT_NE(got.find(want.substr(3)), std::string::npos) << text << "\n got: " << got;
  } else {
    EXPECT_EQ(got, "ERROR: " + std::string(want)) << text;
  }
}

// Found by fuzzing: nesting deep enough to exhaust the stack is an error.
TEST(TemplateErrors, NestingIsBounded) {
  // Returns s repeated n times; n of 0 gives an empty string.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Four ways to reach thousands of levels: nested if blocks, with/range pairs that are never
  // closed, a long else-if chain, and parentheses inside one action. Because the second text never
  // closes its blocks, the depth error has to be reported ahead of the missing {{end}}s.
  const std::string deep[] = {
      repeat("{{if 1}}", 5000) + repeat("{{end}}", 5000),
      repeat("{{with 1}}{{range .}}", 3000),
      "{{if 0}}" + repeat("{{else if 0}}", 5000) + "{{end}}",
      "{{" + repeat("(", 5000) + "1" + repeat(")", 5000) + "}}",
  };
  for (const auto& text : deep) {
    auto t = Template::Parse("t", text);
    // Only the first 40 characters are printed, which keeps failure output short for these very
    // long texts.
    ASSERT_FALSE(t) << text.substr(0, 40);
    EXPECT_NE(t.error().message().find("nesting too deep"), std::string::npos) << t.error().message();
  }
  // Ordinary depths parse and run.
  EXPECT_EQ(Render(repeat("{{if 1}}", 50) + "x" + repeat("{{end}}", 50), Value()), "x");
  // Fifty levels of if blocks and of parentheses still parse and run, so the depth limit lies
  // above 50.
  EXPECT_EQ(Render("{{" + repeat("(", 50) + "1" + repeat(")", 50) + "}}", Value()), "1");
}

// Every case renders with empty data. Most messages come from parsing; the table marks the one
// case that is refused only at execution.
TEST(TemplateErrors, ParseErrors) {
  // The line in each message counts the newlines before the offending action. For example,
  // "a\nb\n{{end}}" reports t:3.
  const Case cases[] = {
      {"{{.Name", "template: t:1: unclosed action"},
      {"{{if .T}}x", "template: t:1: unexpected EOF"},
      {"a\nb\n{{end}}", "template: t:3: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{nofunc 1}}", "template: t:1: function \"nofunc\" not defined"},
      {"{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{if .T}}{{$y := 1}}{{end}}{{$y}}", "template: t:1: undefined variable \"$y\""},
      {"{{$z = 1}}", "template: t:1: undefined variable \"$z\""},
      {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"{{\"abc}}", "template: t:1: unterminated quoted string"},
      {"{{1x}}", "template: t:1: bad number syntax: \"1x\""},
      {"{{.a | }}", "template: t:1: missing command after |"},
      {"{{template .x}}", "...unexpected <.x> in template clause"},
      {"{{/* open", "template: t:1: unclosed comment"},
      {"{{range .L}}{{else}}{{break}}{{end}}", "template: t:1: {{break}} outside {{range}}"},
      {"{{(1}}", "...unexpected right delimiter"},
      {"{{#}}", "template: t:1: unrecognized character in action: U+0023"},
      {"{{if}}{{end}}", "template: t:1: missing value for if"},
      // A variable declared in a block ends with the block.
      {"{{range .L}}{{$v := .}}{{end}}{{$v}}", "template: t:1: undefined variable \"$v\""},
      // Declared in one branch and read in the other: parsing lets it through,
      // as Go's parser does, and execution refuses it.
      {"{{with .X}}{{$w := 1}}{{else}}{{$w}}{{end}}", "template: t:1: executing \"t\" at <$w>: undefined variable: $w"},
      {"{{continue}}", "template: t:1: {{continue}} outside {{range}}"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"a\n{{range}}{{end}}", "template: t:2: missing value for range"},
  };
  // Render names every template "t", which is why each expected message says t:N.
  for (const Case& c : cases) ExpectError(Render(c.text, Value()), c.want, c.text);

  auto t = Template::Parse("card.html", "<div>\n{{if .Title}}\n<p>", {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "template: card.html:3: unexpected EOF");
}

TEST(TemplateErrors, ExecutionErrors) {
  // Rec is an empty record, so the range case can check that a record cannot be iterated.
  Value data = Value::Record({{"Name", "Ann"}, {"List", List{1, 2}}, {"Rec", Value::Record({})}});
  FuncMap funcs;
  // boom always fails, and its text comes back wrapped as "error calling boom: bad input".
  funcs["boom"] = Func([](std::span<const Value>) -> Result<Value> { return Fail("bad input"); });
  // The trailing 2 sets the argument count for two, which produces "want 2 got 1" when it is
  // called with one argument. join in the syntax tests has no count and accepts zero or three
  // arguments.
  funcs["two"] = Func([](std::span<const Value>) -> Result<Value> { return Value(2); }, 2);
  // For a nested call, the expression named is the innermost one that failed: <boom>, not the
  // whole printf. A template that calls itself stops at depth 1000. Escaping errors carry the
  // html/template prefix, and one of them has no line number.
  const Case cases[] = {
      {"{{.Missing}}", "template: t:1: executing \"t\" at <.Missing>: can't evaluate field Missing in type record"},
      {"x\n{{.Name.First}}", "template: t:2: executing \"t\" at <.Name.First>: can't evaluate field First in type string"},
      {"{{index .List 5}}", "template: t:1: executing \"t\" at <index .List 5>: error calling index: index out of range: 5"},
      {"{{len 3}}", "...error calling len: len of type int"},
      {"{{lt 1 2.5}}", "...error calling lt: incompatible types for comparison"},
      {"{{eq .List 1}}", "...error calling eq: non-comparable type"},
      {"{{.Name 1}}", "...can't give argument to non-function .Name"},
      {"{{not 1 2}}", "...wrong number of args for not: want 1 got 2"},
      {"{{two 1}}", "...wrong number of args for two: want 2 got 1"},
      {"{{boom 1}}", "template: t:1: executing \"t\" at <boom 1>: error calling boom: bad input"},
      {"{{printf (boom)}}", "template: t:1: executing \"t\" at <boom>: error calling boom: bad input"},
      {"{{nil}}", "...nil is not a command"},
      {"{{range .Rec}}{{end}}", "...range can't iterate over {}"},
      {"{{printf 1}}", "...wrong type for value; expected string; got int"},
      {"{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}", "...exceeded maximum template depth (1000)"},
      // Escaping errors surface when the template is executed.
      {"{{template \"nope\"}}", "html/template:t:1: no such template \"nope\""},
      {"{{if .Name}}<a href=\"{{end}}", "...{{if}} branches end in different contexts"},
      {"<a href=\"{{.Name}}", "html/template:t: ends in a non-text context: {stateURL delimDoubleQuote attrURL}"},
      {"<a href=\"{{if .Name}}/a?x={{else}}/b{{end}}{{.Name}}\">", "...appears in an ambiguous context within a URL"},
      {"<script>{{if .Name}}var a = 1{{else}}x = ({{end}} /x/</script>", "...'/' could start a division or regexp"},
  };
  // Render passes funcs on to Parse, so boom and two are known when the text is parsed.
  for (const Case& c : cases) ExpectError(Render(c.text, data, funcs), c.want, c.text);

  // Parsing succeeds because an escaping problem only surfaces on execution, as the next lines
  // show.
  auto t = Template::Parse("t", "{{define \"ok\"}}fine{{end}}<a href=\"{{.}}");
  ASSERT_TRUE(t);
  // The broken entry does not spoil the good one.
  EXPECT_FALSE(t->Execute(Value()));
  // The defined "ok" template still runs on its own. value_or("?") turns a failure into a visible
  // "?" instead of a crash.
  EXPECT_EQ(t->Execute("ok", Value()).value_or("?"), "fine");
  // Asking for a name that was never defined gives an error value.
  auto missing = t->Execute("other", Value());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "html/template: \"other\" is undefined");
  // A default-constructed Template has nothing to execute and fails too.
  EXPECT_FALSE(Template().Execute(Value()));
}

// Template text that browsers would parse differently than the escaper,
// and escaping functions whose work later escaping would undo, are refused
// with the template's name and the offending text.
TEST(TemplateErrors, BrokenHTMLAndMisplacedEscapers) {
  const Case cases[] = {
      {"<input type=button value=onclick=>", "html/template:t:1: \"=\" in unquoted attr: \"onclick=\""},
      {"<a class=`foo>", "html/template:t:1: \"`\" in unquoted attr: \"`foo\""},
      {"<a style=font:'Arial'>", "html/template:t:1: \"'\" in unquoted attr: \"font:'Arial'\""},
      {"<a title={{.}}=x>", "html/template:t:1: \"=\" in unquoted attr: \"=x\""},
      {"<a b\"c=d>", "html/template:t:1: \"\\\"\" in attribute name: \" b\\\"c=d>\""},
      {"<p>\n<div{{template \"y\"}}>{{define \"y\"}} foo<b{{end}}",
       "html/template:y:2: \"<\" in attribute name: \" foo<b\""},
      {"<input {{.}}x<y>", "html/template:t:1: \"<\" in attribute name: \"x<y>\""},
      {"<a=foo>", "html/template:t:1: expected space, attr name, or end of tag, but got \"=foo>\""},
      {"{{. | html | print}}", "html/template:t:1: predefined escaper \"html\" disallowed in template"},
      {"<a href=\"{{urlquery . | print}}\">", "html/template:t:1: predefined escaper \"urlquery\" disallowed in template"},
      {"<div class={{. | html}}>", "html/template:t:1: predefined escaper \"html\" disallowed in template"},
  };
  // Data is the string "v"; none of the failing cases get far enough to insert it.
  for (const Case& c : cases) ExpectError(Render(c.text, "v"), c.want, c.text);
  // Quoted values may hold any of those characters; js may be anywhere.
  EXPECT_EQ(Render("<a class=\"=`'<\" title='\"' x=a.b/c>{{. | js | print}}", "v"),
            "<a class=\"=`'<\" title='\"' x=a.b/c>v");
}

// One parsed template executed from several threads gives identical output.
TEST(TemplateConcurrency, ParallelExecutionsAgree) {
  // The row template is called once per row. Its value lands both in a title attribute and in
  // element text, and Rows is also placed in a script, so one execution passes through several
  // escaping contexts. The lt $i 1000 guard holds for all 200 rows.
  auto t = Template::Parse("page",
                           "{{define \"row\"}}<li title=\"{{.}}\">{{.}}</li>{{end}}"
                           "<ul>{{range $i, $e := .Rows}}{{if lt $i 1000}}{{template \"row\" $e}}{{end}}{{end}}</ul>"
                           "<script>var d = {{.Rows}};</script>");
  ASSERT_TRUE(t) << t.error().message();
  List rows;
  // Each row contains <, & and ", so its output differs by context. A mix-up between threads would
  // therefore show up as a mismatch.
  for (int i = 0; i < 200; i++) rows.push_back(Value("<r" + std::to_string(i) + " & \"q\">"));
  Value data = Value::Record({{"Rows", rows}});
  auto want = t->Execute(data);
  ASSERT_TRUE(want) << want.error().message();
  // The HTML-escaped last row must be present, which proves the range ran to the end.
  ASSERT_NE(want->find("&lt;r199 &amp; &#34;q&#34;&gt;"), std::string::npos);
  // Atomic because all four threads increment it.
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; k++) {
    // Captures t, data and want by reference. The joins below run before they go out of scope.
    threads.emplace_back([&] {
      for (int n = 0; n < 40; n++) {
        auto got = t->Execute(data);
        // A failed execution counts as a mismatch too.
        if (!got || *got != *want) mismatches++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quorvin::tmpl
