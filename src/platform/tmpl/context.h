// The place in an HTML document that template text has reached, and how
// literal template text moves it. The escaper uses it to choose, for each
// action, the escaping that keeps inserted data inside that place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvin::tmpl {

enum class State : uint8_t {
  kText, kTag, kAttrName, kAfterName, kBeforeValue, kHTMLCmt, kRCDATA,
  kAttr, kURL, kSrcset,
  kJS, kJSDqStr, kJSSqStr, kJSBqStr, kJSRegexp, kJSBlockCmt, kJSLineCmt,
  kCSS, kCSSDqStr, kCSSSqStr, kCSSDqURL, kCSSSqURL, kCSSURL, kCSSBlockCmt, kCSSLineCmt,
  kError,
};
// How the current attribute value ends.
enum class Delim : uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };
// Which part of a URL has been written.
enum class UrlPart : uint8_t { kNone, kPreQuery, kQueryOrFrag, kUnknown };
// Whether a '/' in JavaScript would start a regular expression or divide.
enum class JsCtx : uint8_t { kRegexp, kDivOp, kUnknown };
// What the value of the current attribute holds.
enum class AttrType : uint8_t { kNone, kScript, kStyle, kURL, kSrcset };
// The element whose raw content is being written.
enum class Element : uint8_t { kNone, kScript, kStyle, kTextarea, kTitle };

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url = UrlPart::kNone;
  JsCtx js = JsCtx::kRegexp;
  AttrType attr = AttrType::kNone;
  Element element = Element::kNone;
  std::string error;  // why the state is kError

  bool operator==(const Context& o) const = default;
  // A short printable form, used in error messages and as a lookup key.
  std::string Key() const;
};

// The content kind of an attribute, by (case-insensitive) name.
AttrType AttrTypeOf(std::string_view name);

// Moves c across literal template text. When out is given it receives the
// text to emit: HTML, JS and CSS comments dropped and a '<' that starts no
// tag written as "&lt;".
Context AfterText(Context c, std::string_view text, std::string* out);

// The context an action placed at c actually writes into: inside a tag an
// action writes an attribute name; after "name=" it starts an unquoted value.
Context Nudge(const Context& c);

// The context after two branches ending in a and b, or a kError context.
Context Join(const Context& a, const Context& b, std::string_view what);

}  // namespace quorvin::tmpl
