// Contextual escaping: each case places one value in one spot of a page;
// hostile values must stay inside that spot.
#include <gtest/gtest.h>

#include "tmpl_test_util.h"

namespace quorvin::tmpl {
namespace {

using testing::Render;

// One case: template text, the value passed as data, and the exact expected output.
struct EscapeCase {
  const char* text;
  // Built from string literals, nullptr, doubles, List or Table, or from the typed constructors
  // HTML, Attr, URL, JS and CSS, which some contexts insert without escaping.
  Value data;
  const char* want;
};

// Closes a double-quoted attribute and its tag, then opens an img element with an event handler.
const char* kTagBreak = "\"><img src=x onerror=alert(1)>";
// Ends the script element and opens a new one.
const char* kScriptBreak = "</script><script>alert(1)</script>";

// The same value is escaped differently in each context. A value that is not allowed in its
// context is replaced by ZgotmplZ, or #ZgotmplZ inside a URL.
TEST(TemplateEscape, Contexts) {
  // Some rows are easy to misread. An empty string in an unquoted attribute becomes ZgotmplZ, not
  // nothing. In attribute-name position only a plain name such as checked passes. Typed HTML
  // inside a quoted attribute keeps its text but loses its tags. A number in script gets a space
  // on each side. HTML and script comments are dropped together with any value inside them.
  const EscapeCase cases[] = {
      // HTML text and RCDATA.
      {"<p>{{.}}</p>", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"<p>{{.}}</p>", "<!--", "<p>&lt;!--</p>"},
      {"<p>{{.}}</p>", Value::HTML("<b>ok</b>"), "<p><b>ok</b></p>"},
      {"<p>{{.}}</p>", nullptr, "<p></p>"},
      {"<title>{{.}}</title>", Value::HTML("<b>x</b>"), "<title>&lt;b&gt;x&lt;/b&gt;</title>"},
      {"<textarea>{{.}}</textarea>", "</textarea><script>", "<textarea>&lt;/textarea&gt;&lt;script&gt;</textarea>"},
      {"a<!-- secret {{.}} -->b", "x", "ab"},
      {"a < b {{.}}", "c", "a &lt; b c"},
      // Attribute values, quoted and not.
      {"<a title=\"{{.}}\">", kTagBreak, "<a title=\"&#34;&gt;&lt;img src=x onerror=alert(1)&gt;\">"},
      {"<a title='{{.}}'>", "it's", "<a title='it&#39;s'>"},
      {"<a title={{.}}>", "a b>c", "<a title=a&#32;b&gt;c>"},
      {"<a title={{.}} class=x>", "", "<a title=ZgotmplZ class=x>"},
      {"<a title=\"{{.}}\">", Value::HTML("<b>ok</b> &amp; more"), "<a title=\"ok &amp; more\">"},
      {"<input {{.}}>", "onclick=alert(1)", "<input ZgotmplZ>"},
      {"<input {{.}}>", "checked", "<input checked>"},
      {"<input {{.}}>", "href", "<input ZgotmplZ>"},
      {"<input {{.}}>", Value::Attr("disabled"), "<input disabled>"},
      // URLs.
      {"<a href=\"{{.}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"<a HREF=\"{{.}}\">", " JavaScript:x", "<a HREF=\"#ZgotmplZ\">"},
      {"<a href=\"{{.}}\">", "data:text/html,<b>", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{.}}\">", "https://x.org/a b?q=<\"'>", "<a href=\"https://x.org/a%20b?q=%3c%22%27%3e\">"},
      {"<a href=\"{{.}}\">", "/local/path?x=1&y=2", "<a href=\"/local/path?x=1&amp;y=2\">"},
      {"<img src=\"{{.}}\">", "mailto:x@y.z", "<img src=\"mailto:x@y.z\">"},
      {"<a href=\"/search?q={{.}}\">", "a b&c=d", "<a href=\"/search?q=a%20b%26c%3dd\">"},
      {"<a href=\"{{.}}\">", Value::URL("javascript:void(0)"), "<a href=\"javascript:void%280%29\">"},
      {"<div data-url=\"{{.}}\">", "javascript:x", "<div data-url=\"#ZgotmplZ\">"},
      {"<a href={{.}}>", "/a b", "<a href=/a%20b>"},
      // srcset: each candidate is checked on its own; the commas and blanks
      // between candidates stay as written.
      {"<img srcset=\"{{.}}\">", "javascript:alert(1) 1x", "<img srcset=\"#ZgotmplZ\">"},
      {"<img srcset=\"{{.}}\">", "/not-an-image#,javascript:alert(1)", "<img srcset=\"/not-an-image#,#ZgotmplZ\">"},
      {"<img srcset=\"{{.}}\">", "javascript:x, /b.png 2x", "<img srcset=\"#ZgotmplZ, /b.png 2x\">"},
      {"<img srcset=\"{{.}}\">", "  /a.png 200w,\n/b(1).png 2x", "<img srcset=\"  /a.png 200w,\n/b%281%29.png 2x\">"},
      {"<img srcset=\"{{.}}\">", ",,,", "<img srcset=\",,,\">"},
      {"<img srcset=\"{{.}}\">", "/a.png 1.5x", "<img srcset=\"#ZgotmplZ\">"},
      {"<img srcset=\"{{.}}\">", Value::URL("/a,b.png"), "<img srcset=\"/a%2cb.png\">"},
      // Script.
      {"<script>var x = {{.}};</script>", kScriptBreak,
       "<script>var x = \"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\";</script>"},
      {"<script>var n = {{.}};</script>", 5.0, "<script>var n =  5 ;</script>"},
      {"<script>var n = {{.}};</script>", 3.088901354e+20, "<script>var n =  308890135400000000000 ;</script>"},
      {"<script>var n = {{.}};</script>", nullptr, "<script>var n =  null ;</script>"},
      {"<script>var l = {{.}};</script>", List{"a", 1.5, nullptr, true}, "<script>var l = [\"a\",1.5,null,true];</script>"},
      {"<script>var t = {{.}};</script>", Table{{"k", "<v>"}}, "<script>var t = {\"k\":\"\\u003cv\\u003e\"};</script>"},
      {"<script>var d = {{.}};</script>", Value::JS("{\"a\":1}"), "<script>var d = {\"a\":1};</script>"},
      {"<script>var s = \"{{.}}\";</script>", "x\"; alert('1')</script>\xE2\x80\xA8",
       "<script>var s = \"x\\u0022; alert(\\u00271\\u0027)\\u003c\\/script\\u003e\\u2028\";</script>"},
      {"<script>var s = '{{.}}';</script>", "it's\n", "<script>var s = 'it\\u0027s\\n';</script>"},
      {"<script>var s = '{{.}}';</script>", Value::JS("a'b"), "<script>var s = 'a\\u0027b';</script>"},
      {"<script>var r = /{{.}}/;</script>", "a.b", "<script>var r = /a\\.b/;</script>"},
      {"<script>var s = `{{.}}`;</script>", "${alert(1)}`", "<script>var s = `\\u0024{alert(1)}\\u0060`;</script>"},
      {"<SCRIPT>var a = {{.}};</SCRIPT><p>{{.}}</p>", "<", "<SCRIPT>var a = \"\\u003c\";</SCRIPT><p>&lt;</p>"},
      {"<script>/* c */var a = 1; // x\n</script>", nullptr, "<script> var a = 1; \n</script>"},
      {"<script>var a = 1; // {{.}}\n</script>", "x\ny", "<script>var a = 1; \n</script>"},
      {"<button onclick=\"f({{.}})\">", "\"x\" & y", "<button onclick=\"f(&#34;\\&#34;x\\&#34; \\u0026 y&#34;)\">"},
      {"<a onclick=\"f(&quot;{{.}}&quot;)\">", "x\"y", "<a onclick=\"f(&quot;x\\u0022y&quot;)\">"},
      // CSS.
      {"<p style=\"color: {{.}}\">", "red", "<p style=\"color: red\">"},
      {"<p style=\"color: {{.}}\">", "expression(alert(1))", "<p style=\"color: ZgotmplZ\">"},
      {"<p style=\"color: {{.}}\">", "red; background: url(x)", "<p style=\"color: ZgotmplZ\">"},
      {"<style>p { color: {{.}} }</style>", "</style><script>", "<style>p { color: ZgotmplZ }</style>"},
      {"<style>p { color: {{.}} }</style>", Value::CSS("#fff;x:y"), "<style>p { color: #fff;x:y }</style>"},
      // A CSS hex escape always ends in a blank when it ends the value, so
      // that template text after it cannot extend it.
      {"<style>p { font-family: \"{{.}}\" }</style>", "a\"b</style>", "<style>p { font-family: \"a\\22 b\\3c\\2fstyle\\3e \" }</style>"},
      {"<style>p { font-family: \"{{.}}\" }</style>", "a)", "<style>p { font-family: \"a\\29 \" }</style>"},
      {"<p style=\"font-family: '{{.}}a'\">", "x)", "<p style=\"font-family: 'x\\29 a'\">"},
      {"<p style=\"font-family: '{{.}} b'\">", "x;", "<p style=\"font-family: 'x\\3b  b'\">"},
      {"<style>p { content: \"{{.}}\" }</style>", "a\\", "<style>p { content: \"a\\\\\" }</style>"},
      {"<div style=\"background: url({{.}})\">", "javascript:x", "<div style=\"background: url(#ZgotmplZ)\">"},
  };
  // No FuncMap is passed, so only the built-in escapers take part.
  for (const EscapeCase& c : cases) EXPECT_EQ(Render(c.text, c.data), c.want) << c.text;
}

// html and urlquery at the end of a pipeline stand in for the escaper of
// their context instead of being escaped again; escapers that must run
// before them still do. js is an ordinary function.
TEST(TemplateEscape, PredefinedEscapers) {
  const EscapeCase cases[] = {
      {"Hello, {{. | html}}!", "<Cincinnati>", "Hello, &lt;Cincinnati&gt;!"},
      {"Hello, {{html .}}!", "<Cincinnati>", "Hello, &lt;Cincinnati&gt;!"},
      {"Hello, {{html . \"&\"}}!", "<C>", "Hello, &lt;C&gt;&amp;!"},
      {"<title>{{. | html}}</title>", "<C>", "<title>&lt;C&gt;</title>"},
      {"<a title=\"{{. | html}}\">", Value::HTML("<b>ok</b>"), "<a title=\"&lt;b&gt;ok&lt;/b&gt;\">"},
      {"<button onclick='alert({{. | html}})'>", List{"<a>", "<b>"},
       "<button onclick='alert([&#34;\\u003ca\\u003e&#34;,&#34;\\u003cb\\u003e&#34;])'>"},
      {"<button onclick='alert({{html .}})'>", List{"<a>", "<b>"},
       "<button onclick='alert(&#34;[\\u003ca\\u003e \\u003cb\\u003e]&#34;)'>"},
      {"<a href=\"{{. | html}}\">", "/a b?x=<y>&z", "<a href=\"/a%20b?x=%3cy%3e&amp;z\">"},
      {"<a href=\"/search?q={{. | urlquery}}\">", "a b&c", "<a href=\"/search?q=a&#43;b%26c\">"},
      {"<a href=\"{{. | urlquery}}\">", "a b/c", "<a href=\"a&#43;b%2Fc\">"},
      {"<a href=\"{{urlquery .}}\">", "javascript:x", "<a href=\"%23ZgotmplZ\">"},
      // No equivalent escaper in the context: both apply.
      {"<script>var a = {{. | html}};</script>", "<b>", "<script>var a = \"\\u0026lt;b\\u0026gt;\";</script>"},
      {"<p>{{. | js | print}}</p>", "<'>", "<p>\\u003C\\&#39;\\u003E</p>"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(Render(c.text, c.data), c.want) << c.text;
}

// A template called from two contexts is escaped for each of them.
TEST(TemplateEscape, CalledTemplateFollowsCallerContext) {
  // One definition, "v", is called from an attribute value, from element text and from script.
  const char* text =
      "{{define \"v\"}}{{.}}{{end}}"
      "<a title=\"{{template \"v\" .}}\">{{template \"v\" .}}</a>"
      "<script>var a = {{template \"v\" .}};</script>";
  EXPECT_EQ(Render(text, kTagBreak),
            "<a title=\"&#34;&gt;&lt;img src=x onerror=alert(1)&gt;\">"
            "&#34;&gt;&lt;img src=x onerror=alert(1)&gt;</a>"
            "<script>var a = \"\\\"\\u003e\\u003cimg src=x onerror=alert(1)\\u003e\";</script>");
}

// Branches and loops keep the context consistent; the value inside each
// branch is escaped for its own context.
TEST(TemplateEscape, BranchesAndLoops) {
  // Items pairs a plain relative URL with a javascript: URL.
  Value data = Value::Record({{"Items", List{"a b", "javascript:x"}}, {"On", true}});
  // Each iteration inserts the same value twice. Only the href copy is filtered, so javascript:x
  // becomes #ZgotmplZ there but stays as text.
  EXPECT_EQ(Render("{{range .Items}}<a href=\"{{.}}\">{{.}}</a>{{end}}", data),
            "<a href=\"a%20b\">a b</a><a href=\"#ZgotmplZ\">javascript:x</a>");
  // The if inserts an attribute name. Both branches end in the same tag context, so the value that
  // follows is still escaped as an attribute value.
  EXPECT_EQ(Render("<input {{if .On}}checked{{end}} value=\"{{.On}}\">", data), "<input checked value=\"true\">");
  // index .Items 1 picks the javascript: entry, which the href filter replaces.
  EXPECT_EQ(Render("<a class=\"{{if .On}}on{{else}}off{{end}}\" href=\"{{index .Items 1}}\">", data),
            "<a class=\"on\" href=\"#ZgotmplZ\">");
}

}  // namespace
}  // namespace quorvin::tmpl
