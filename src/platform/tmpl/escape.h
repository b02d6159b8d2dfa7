// Escapers that make a value safe for one spot of an HTML document, and the
// three escaping functions templates may call by name (html, js, urlquery).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/tmpl/value.h"

namespace quorvin::tmpl {

// One escaping step; an action's output passes through a chain of them.
enum class Esc : uint8_t {
  kHTML,       // HTML text; trusted HTML passes as is
  kRCDATA,     // <title>/<textarea> text
  kAttr,       // quoted attribute value; trusted HTML loses its tags
  kNospace,    // unquoted attribute value
  kHTMLName,   // an attribute name written by an action
  kURLFilter,  // replaces URLs of unsafe schemes with "#ZgotmplZ"
  kURLNorm,    // percent-encodes what may not appear in a URL
  kURLEscape,  // percent-encodes a query or fragment part
  kSrcset,     // srcset attribute
  kJSVal,      // a JavaScript value: a literal or JSON
  kJSStr,      // inside a '...' or "..." JavaScript string
  kJSBqStr,    // inside a `...` JavaScript template string
  kJSRegexp,   // inside a JavaScript regular expression literal
  kCSSValue,   // a CSS value; unsafe ones become "ZgotmplZ"
  kCSSEscape,  // inside a CSS string or url(...)
  kComment,    // inside a comment: drops the value
  kHTMLFunc,   // the html function, standing in for an equivalent escaper
  kQueryFunc,  // the urlquery function, likewise
};

// The marker that replaces a rejected value.
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// Appends v, passed through chain, to out. The first step sees v's safe
// kind; later steps see the previous step's output as plain text.
void ApplyEscapers(const Value& v, std::span<const Esc> chain, std::string& out);

// The text an escaper starts from: texts as they are, null as "", other
// values as Format prints them.
std::string Stringify(const Value& v);

// html: <, >, &, ' and " as HTML entities.
std::string HTMLEscapeString(std::string_view s);
// js: quotes, backslash, <, >, &, = and control characters as JS escapes.
std::string JSEscapeString(std::string_view s);
// urlquery: query escaping ("a b&c" -> "a+b%26c").
std::string QueryEscapeString(std::string_view s);

}  // namespace quorvin::tmpl
