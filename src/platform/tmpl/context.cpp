/*
 * Tracks the parsing context that template text leaves behind and rewrites that text on the way.
 * The context holds the HTML state, the attribute delimiter, the JS, CSS and URL sub-states, and
 * the enclosing element. AfterText is the entry point: it loops over the text and gives each
 * stretch to a step function chosen by the current state. Each step emits what it consumed to the
 * optional output, updates the context and returns the position reached, until the text ends or an
 * error context appears. Attribute values and raw element content go through Inner, which runs the
 * JS, CSS and URL sub-states. Join merges the contexts two branches end in, using Nudge to move
 * tag-level states forward, and Key renders a context as a readable string.
 */
#include "platform/tmpl/context.h"

#include <array>
#include <cctype>
#include <cstdlib>

#include "platform/tmpl/builtins.h"
#include "platform/tmpl/utf8.h"
#include "platform/text.h"

namespace quorvin::tmpl {
namespace {

constexpr std::string_view kSpace = " \t\n\f\r";
constexpr size_t npos = std::string_view::npos;

// Includes '$' because it is an identifier character in JS. StepJS uses this to read whole words,
// and StepCSS uses it to refuse "url(" that is only the tail of a longer name.
bool IsIdent(char c) {
  unsigned char u = c;
  return std::isalnum(u) || c == '_' || c == '$';
}

// The bounds check keeps substr from throwing; i equal to the size gives an empty remainder, which
// fails any non-empty prefix.
bool StartsWithFold(std::string_view s, size_t i, std::string_view prefix) {
  return i <= s.size() && AsciiStartsWithFold(s.substr(i), prefix);
}

// A null out means analyse only. StepAttrValue relies on this to re-run a value's decoded text
// without emitting it twice.
void Emit(std::string* out, std::string_view s) {
  if (out) out->append(s);
}

// Only these four elements have content that is not ordinary text; any other name, including end
// tags, gets kNone. Expects a lower-cased name.
Element ElementOf(std::string_view lower_name) {
  if (lower_name == "script") return Element::kScript;
  if (lower_name == "style") return Element::kStyle;
  if (lower_name == "textarea") return Element::kTextarea;
  if (lower_name == "title") return Element::kTitle;
  return Element::kNone;
}

// The empty name for kNone is what makes FindEndTag report npos.
std::string_view ElementName(Element e) {
  switch (e) {
    case Element::kScript: return "script";
    case Element::kStyle: return "style";
    case Element::kTextarea: return "textarea";
    case Element::kTitle: return "title";
    default: return "";
  }
}

// The context at the start of an element's content, after its start tag.
Context ContentOf(Element e) {
  Context c;
  c.element = e;
  switch (e) {
    case Element::kScript: c.state = State::kJS; break;
    case Element::kStyle: c.state = State::kCSS; break;
    case Element::kTextarea:
    case Element::kTitle: c.state = State::kRCDATA; break;
    default: c.state = State::kText; break;
  }
  return c;
}

// The context at the start of an attribute value of the given type.
State AttrStart(AttrType t) {
  switch (t) {
    case AttrType::kScript: return State::kJS;
    case AttrType::kStyle: return State::kCSS;
    case AttrType::kURL: return State::kURL;
    case AttrType::kSrcset: return State::kSrcset;
    default: return State::kAttr;
  }
}

// Position of the end tag closing raw element content, or npos.
size_t FindEndTag(std::string_view s, size_t i, Element e) {
  std::string_view name = ElementName(e);
  if (name.empty()) return npos;
  // Tries each "</" in turn. The name must match case-insensitively and be followed by the end of
  // s, whitespace, '/' or '>', so "</SCRIPT >" ends a script but "</scripts>" does not. The search
  // is made before the content is analysed, so an end tag inside a JS string still closes the
  // element.
  for (size_t j = s.find("</", i); j != npos; j = s.find("</", j + 1)) {
    size_t k = j + 2;
    if (!StartsWithFold(s, k, name)) continue;
    k += name.size();
    if (k == s.size() || kSpace.find(s[k]) != npos || s[k] == '/' || s[k] == '>') return j;
  }
  return npos;
}

// Decodes the character references that can hide quotes or markup in an
// attribute value, so its content is analysed as the browser will see it.
std::string DecodeEntities(std::string_view s) {
  // Fast path: without '&' there is nothing to decode.
  if (s.find('&') == npos) return std::string(s);
  // Only these six named references are decoded; any other '&name;' is copied unchanged by the
  // fallback at the bottom of the loop.
  static const std::array<std::pair<std::string_view, std::string_view>, 6> kNamed = {{
      {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "},
  }};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    bool done = false;
    for (const auto& [name, repl] : kNamed) {
      if (StartsWithFold(s, i, name)) {
        out += repl;
        i += name.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    // Numeric reference: "&#39;" gives '\'' and "&#x3c;" gives '<'. It needs at least one digit
    // and fewer than eight, and the ';' is optional. Zero or values above 0x10FFFF become U+FFFD.
    if (i + 2 < s.size() && s[i + 1] == '#') {
      bool hex = s[i + 2] == 'x' || s[i + 2] == 'X';
      size_t k = i + (hex ? 3 : 2);
      size_t start = k;
      while (k < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[k])) : std::isdigit(static_cast<unsigned char>(s[k]))))
        k++;
      if (k > start && k - start < 8) {
        long code = std::strtol(std::string(s.substr(start, k - start)).c_str(), nullptr, hex ? 16 : 10);
        AppendRune(out, code > 0 && code <= 0x10FFFF ? static_cast<char32_t>(code) : 0xFFFD);
        if (k < s.size() && s[k] == ';') k++;
        i = k;
        continue;
      }
    }
    // A lone '&', or one that starts no reference understood above, is kept as it is.
    out += s[i++];
  }
  return out;
}

// The error state carries the message; every other field keeps its default.
Context ErrorContext(std::string msg) {
  Context c;
  c.state = State::kError;
  c.error = std::move(msg);
  return c;
}

// At most the first n characters of s.
std::string_view Runes(std::string_view s, size_t n) {
  size_t i = 0;
  // Counts only lead bytes and stops on the (n+1)th. For example, s = "héllo" and n = 2 stop at
  // byte 3 and give "hé", three bytes for two characters.
  for (size_t count = 0; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count++ == n) break;
  }
  return s.substr(0, i);
}

// The URL part only moves forward. Once a '?' or '#' has been seen it stays kQueryOrFrag, and any
// non-space text moves kNone to kPreQuery. For example, "/a?b" in state kNone gives kQueryOrFrag
// directly.
void UpdateURLPart(Context& c, std::string_view s) {
  if (c.url == UrlPart::kQueryOrFrag) return;
  if (s.find_first_of("?#") != npos) {
    c.url = UrlPart::kQueryOrFrag;
  } else if (c.url == UrlPart::kNone && s.find_first_not_of(kSpace) != npos) {
    c.url = UrlPart::kPreQuery;
  }
}

// After one of these keywords a '/' starts a regexp literal; after any other word it is read as a
// division.
bool IsRegexpPrecederKeyword(std::string_view w) {
  static constexpr std::string_view kWords[] = {"break", "case", "continue", "delete", "do", "else",
                                                "finally", "in", "instanceof", "return", "throw",
                                                "try", "typeof", "void", "yield", "await", "new"};
  for (std::string_view k : kWords)
    if (w == k) return true;
  return false;
}


// One step inside JavaScript code; returns the position reached.
size_t StepJS(Context& c, std::string_view s, size_t i, std::string* out) {
  // c.js records how a '/' at this point would be read. Whitespace leaves it alone, values make it
  // kDivOp and operators make it kRegexp. For example, in "x = a / b" the 'a' sets kDivOp, so the
  // '/' is a division; in "return /re/" the keyword sets kRegexp, so the '/' opens a regexp.
  size_t j = i;
  while (j < s.size()) {
    char ch = s[j];
    if (ch == '"' || ch == '\'' || ch == '`') {
      // The opening quote is emitted with the code before it; StepJSLiteral takes over after it.
      Emit(out, s.substr(i, j + 1 - i));
      c.state = ch == '"' ? State::kJSDqStr : ch == '\'' ? State::kJSSqStr : State::kJSBqStr;
      return j + 1;
    }
    if (ch == '/') {
      char next = j + 1 < s.size() ? s[j + 1] : '\0';
      if (next == '/' || next == '*') {
        Emit(out, s.substr(i, j - i));
        c.state = next == '/' ? State::kJSLineCmt : State::kJSBlockCmt;
        return j + 2;
      }
      if (c.js == JsCtx::kRegexp) {
        Emit(out, s.substr(i, j + 1 - i));
        c.state = State::kJSRegexp;
        return j + 1;
      }
      // kUnknown comes from Join when branches disagreed, so '/' cannot be classified and the
      // whole text fails.
      if (c.js == JsCtx::kUnknown) {
        c = ErrorContext("'/' could start a division or regexp: " + std::string(s.substr(j, 32)));
        return s.size();
      }
      // A division operator is followed by an operand, so a '/' right after it would start a
      // regexp.
      c.js = JsCtx::kRegexp;
      j++;
      continue;
    }
    if (kSpace.find(ch) != npos) {
      j++;
    } else if (IsIdent(ch)) {
      size_t k = j;
      while (k < s.size() && IsIdent(s[k])) k++;
      c.js = IsRegexpPrecederKeyword(s.substr(j, k - j)) ? JsCtx::kRegexp : JsCtx::kDivOp;
      j = k;
    } else if (ch == ')' || ch == ']') {
      c.js = JsCtx::kDivOp;
      j++;
    } else if ((ch == '+' || ch == '-') && j + 1 < s.size() && s[j + 1] == ch) {
      c.js = JsCtx::kDivOp;
      j += 2;
    } else {
      // Any other punctuation, such as '(', ',', '=' or '{', is followed by an expression, where
      // '/' starts a regexp.
      c.js = JsCtx::kRegexp;
      j++;
    }
  }
  Emit(out, s.substr(i));
  return s.size();
}

// Inside a JS string, template string or regexp literal.
size_t StepJSLiteral(Context& c, std::string_view s, size_t i, std::string* out) {
  // A regexp literal ends at '/', which is why kJSRegexp shares this step.
  char quote = c.state == State::kJSDqStr ? '"' : c.state == State::kJSSqStr ? '\'' : c.state == State::kJSBqStr ? '`' : '/';
  bool in_class = false;
  for (size_t j = i; j < s.size(); j++) {
    char ch = s[j];
    // Skips the escaped character, so \" or \/ never closes the literal.
    if (ch == '\\') {
      j++;
    } else if (quote == '/' && ch == '[') {
      in_class = true;
    } else if (quote == '/' && ch == ']') {
      in_class = false;
    } else if (ch == quote && !in_class) {
      Emit(out, s.substr(i, j + 1 - i));
      // A finished literal is a value, so a '/' after it means division.
      c.state = State::kJS;
      c.js = JsCtx::kDivOp;
      return j + 1;
    }
  }
  // An unclosed literal stays open, so the next text continues inside it.
  Emit(out, s.substr(i));
  return s.size();
}

// Inside a block or line comment of JS or CSS: dropped from the output.
size_t StepComment(Context& c, std::string_view s, size_t i, std::string* out) {
  bool block = c.state == State::kJSBlockCmt || c.state == State::kCSSBlockCmt;
  bool js = c.state == State::kJSBlockCmt || c.state == State::kJSLineCmt;
  size_t end = block ? s.find("*/", i) : s.find_first_of("\n\r", i);
  // Without an end, the rest of s is swallowed unemitted and the comment state carries over.
  if (end == npos) return s.size();
  c.state = js ? State::kJS : State::kCSS;
  // The line break is left in s, so the following code step emits it.
  if (!block) return end;
  bool newline = s.substr(i, end - i).find_first_of("\n\r") != npos;
  // A removed block comment becomes one space, or a newline in JS when it spanned lines, since a
  // line break there can end a statement through semicolon insertion.
  Emit(out, js && newline ? "\n" : " ");
  return end + 2;
}

size_t StepCSS(Context& c, std::string_view s, size_t i, std::string* out) {
  for (size_t j = i; j < s.size(); j++) {
    char ch = s[j];
    if (ch == '"' || ch == '\'') {
      Emit(out, s.substr(i, j + 1 - i));
      c.state = ch == '"' ? State::kCSSDqStr : State::kCSSSqStr;
      // Entering a string starts a fresh URL part, reset again when the string closes.
      c.url = UrlPart::kNone;
      return j + 1;
    }
    // "//" is treated as a line comment in CSS too.
    if (ch == '/' && j + 1 < s.size() && (s[j + 1] == '*' || s[j + 1] == '/')) {
      Emit(out, s.substr(i, j - i));
      c.state = s[j + 1] == '*' ? State::kCSSBlockCmt : State::kCSSLineCmt;
      return j + 2;
    }
    // Matches "url(" case-insensitively only at a name boundary. Spaces after the parenthesis are
    // skipped, and a quote chooses the quoted URL states. The text is emitted through that quote.
    if ((ch == 'u' || ch == 'U') && StartsWithFold(s, j, "url(") && (j == 0 || !IsIdent(s[j - 1]))) {
      size_t k = j + 4;
      while (k < s.size() && kSpace.find(s[k]) != npos) k++;
      c.url = UrlPart::kNone;
      if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
        c.state = s[k] == '"' ? State::kCSSDqURL : State::kCSSSqURL;
        k++;
      } else {
        c.state = State::kCSSURL;
      }
      Emit(out, s.substr(i, k - i));
      return k;
    }
  }
  Emit(out, s.substr(i));
  return s.size();
}

// Inside a CSS string or url(...): ends at the quote or ')'.
size_t StepCSSLiteral(Context& c, std::string_view s, size_t i, std::string* out) {
  // Unquoted url(...) ends at ')'; the other states end at their quote.
  char end = c.state == State::kCSSDqStr || c.state == State::kCSSDqURL   ? '"'
             : c.state == State::kCSSSqStr || c.state == State::kCSSSqURL ? '\''
                                                                          : ')';
  for (size_t j = i; j < s.size(); j++) {
    if (s[j] == '\\') {
      j++;
    } else if (s[j] == end) {
      // Only the contents before the closing character inform the URL part, which is then reset
      // with the state.
      UpdateURLPart(c, s.substr(i, j - i));
      Emit(out, s.substr(i, j + 1 - i));
      c.state = State::kCSS;
      c.url = UrlPart::kNone;
      return j + 1;
    }
  }
  // The literal continues past s. The URL part is updated so a value inserted next knows whether
  // it falls before or after a query.
  UpdateURLPart(c, s.substr(i));
  Emit(out, s.substr(i));
  return s.size();
}

// Runs the states that live inside an attribute value or raw element
// content over all of s.
Context Inner(Context c, std::string_view s, std::string* out) {
  size_t i = 0;
  // Each step either reaches the end of s or changes state, and an error stops the loop.
  while (i < s.size() && c.state != State::kError) {
    switch (c.state) {
      case State::kURL:
        // Inside a URL value nothing but the URL part is tracked.
        UpdateURLPart(c, s.substr(i));
        Emit(out, s.substr(i));
        i = s.size();
        break;
      case State::kJS: i = StepJS(c, s, i, out); break;
      case State::kJSDqStr:
      case State::kJSSqStr:
      case State::kJSBqStr:
      case State::kJSRegexp: i = StepJSLiteral(c, s, i, out); break;
      case State::kJSBlockCmt:
      case State::kJSLineCmt:
      case State::kCSSBlockCmt:
      case State::kCSSLineCmt: i = StepComment(c, s, i, out); break;
      case State::kCSS: i = StepCSS(c, s, i, out); break;
      case State::kCSSDqStr:
      case State::kCSSSqStr:
      case State::kCSSDqURL:
      case State::kCSSSqURL:
      case State::kCSSURL: i = StepCSSLiteral(c, s, i, out); break;
      default:  // kAttr, kSrcset, kRCDATA: nothing to track
        Emit(out, s.substr(i));
        i = s.size();
        break;
    }
  }
  return c;
}

// Inside an attribute value: up to its closing quote, space or '>'.
size_t StepAttrValue(Context& c, std::string_view s, size_t i, std::string* out) {
  // A quoted value ends at its matching quote; an unquoted one ends at whitespace or '>'.
  size_t end = c.delim == Delim::kDoubleQuote   ? s.find('"', i)
               : c.delim == Delim::kSingleQuote ? s.find('\'', i)
                                                : s.find_first_of(" \t\n\f\r>", i);
  std::string_view raw = s.substr(i, end == npos ? npos : end - i);
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // Browsers disagree on where such a value ends, or treat '`' as a quote.
    if (size_t bad = raw.find_first_of("\"'<=`"); bad != npos) {
      c = ErrorContext(Quote(raw.substr(bad, 1)) + " in unquoted attr: " + Quote(raw));
      return s.size();
    }
  }
  // The raw text is emitted untouched. Its decoded form is analysed with no output, so entities
  // like &quot; move the inner state as the browser would read them, and JS or CSS comments inside
  // attributes are not stripped.
  Emit(out, raw);
  Delim delim = c.delim;
  c = Inner(c, DecodeEntities(raw), nullptr);
  // With no delimiter in s the value continues, and c keeps its delimiter and inner state for the
  // next text.
  if (end == npos || c.state == State::kError) return s.size();
  Element e = c.element;
  // Closing the value clears everything but the element, so the tag's '>' still opens the right
  // content.
  c = Context{};
  c.state = State::kTag;
  c.element = e;
  // The space or '>' ending an unquoted value is left for StepTag.
  if (delim == Delim::kSpaceOrTagEnd) return end;
  Emit(out, s.substr(end, 1));
  return end + 1;
}

size_t StepText(Context& c, std::string_view s, size_t i, std::string* out) {
  size_t j = s.find('<', i);
  Emit(out, s.substr(i, j == npos ? npos : j - i));
  if (j == npos) return s.size();
  // The "<!--" is consumed without output; AfterText drops the comment body.
  if (s.substr(j).starts_with("<!--")) {
    c.state = State::kHTMLCmt;
    return j + 4;
  }
  bool end_tag = j + 1 < s.size() && s[j + 1] == '/';
  size_t k = j + (end_tag ? 2 : 1);
  // '<' or "</" starts a tag only before a letter. The name runs over letters, digits, '-' and ':'
  // and is emitted at once. End tags get kNone, so their '>' leads back to plain text.
  if (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) {
    size_t name_end = k;
    while (name_end < s.size() && (std::isalnum(static_cast<unsigned char>(s[name_end])) || s[name_end] == '-' || s[name_end] == ':'))
      name_end++;
    Emit(out, s.substr(j, name_end - j));
    c = Context{};
    c.state = State::kTag;
    c.element = end_tag ? Element::kNone : ElementOf(AsciiLowerCopy(s.substr(k, name_end - k)));
    return name_end;
  }
  // A doctype passes through as '<'; its rest is then read as ordinary text.
  if (StartsWithFold(s, j, "<!doctype")) {
    Emit(out, "<");
    return j + 1;
  }
  // Any other '<' is escaped. For example, "a < b" is emitted as "a &lt; b".
  Emit(out, "&lt;");
  return j + 1;
}

// The end of the attribute name that starts (or continues) at s[j], npos
// when it runs to the end of s. A quote or '<' inside the name, the mark of
// a missing '=' or an unclosed tag, sets c to an error; from is where this
// step began.
size_t AttrNameEnd(Context& c, std::string_view s, size_t from, size_t j) {
  // The message shows at most 32 characters starting at from.
  size_t k = s.find_first_of(" \t\n\f\r=>/\"'<", j);
  if (k != npos && (s[k] == '"' || s[k] == '\'' || s[k] == '<'))
    c = ErrorContext(Quote(s.substr(k, 1)) + " in attribute name: " + Quote(Runes(s.substr(from), 32)));
  return k;
}

size_t StepTag(Context& c, std::string_view s, size_t i, std::string* out) {
  // kAttrName means the previous text ended inside a name. The name is finished here before any
  // whitespace is skipped.
  if (c.state == State::kAttrName) {  // a name continued after an action
    size_t k = AttrNameEnd(c, s, i, i);
    if (c.state == State::kError) return s.size();
    Emit(out, s.substr(i, k == npos ? npos : k - i));
    if (k == npos) return s.size();
    c.state = State::kAfterName;
    return k;
  }
  size_t j = s.find_first_not_of(kSpace, i);
  // Whitespace is emitted in every tag state, so "a = b" is read as one attribute with a value.
  Emit(out, s.substr(i, j == npos ? npos : j - i));
  if (j == npos) return s.size();
  switch (c.state) {
    case State::kTag: {
      if (s[j] == '>') {
        Emit(out, ">");
        c = ContentOf(c.element);
        return j + 1;
      }
      // A self-closing '/' is emitted and ignored; the state stays kTag.
      if (s[j] == '/') {
        Emit(out, "/");
        return j + 1;
      }
      if (s[j] == '=') {
        c = ErrorContext("expected space, attr name, or end of tag, but got " + Quote(s.substr(j)));
        return s.size();
      }
      size_t k = AttrNameEnd(c, s, i, j);
      if (c.state == State::kError) return s.size();
      std::string_view name = s.substr(j, k == npos ? npos : k - j);
      Emit(out, name);
      // The attribute type is fixed here and chosen by AttrTypeOf. It decides which inner state
      // its value starts in.
      c.attr = AttrTypeOf(name);
      c.state = k == npos ? State::kAttrName : State::kAfterName;
      return k == npos ? s.size() : k;
    }
    case State::kAfterName:
      if (s[j] == '=') {
        Emit(out, "=");
        c.state = State::kBeforeValue;
        return j + 1;
      }
      // No '=' means the attribute has no value. j is not consumed, so the next loop reads it as a
      // new name or '>'.
      c.state = State::kTag;
      c.attr = AttrType::kNone;
      return j;
    default: {  // kBeforeValue
      size_t next = j;
      // An unquoted value starts at j itself and takes the kSpaceOrTagEnd delimiter.
      if (s[j] == '"' || s[j] == '\'') {
        Emit(out, s.substr(j, 1));
        c.delim = s[j] == '"' ? Delim::kDoubleQuote : Delim::kSingleQuote;
        next = j + 1;
      } else {
        c.delim = Delim::kSpaceOrTagEnd;
      }
      c.state = AttrStart(c.attr);
      // Each value starts a fresh expression and URL.
      c.js = JsCtx::kRegexp;
      c.url = UrlPart::kNone;
      return next;
    }
  }
}

// Raw content of <script>, <style>, <title> or <textarea>: up to its end tag.
size_t StepElementContent(Context& c, std::string_view s, size_t i, std::string* out) {
  // The end tag is found first, so only the text before it is analysed.
  size_t end = FindEndTag(s, i, c.element);
  std::string_view seg = s.substr(i, end == npos ? npos : end - i);
  if (c.state == State::kRCDATA) {
    for (char ch : seg) {
      // Inside RCDATA a '<' cannot open a tag, so it is escaped; all other characters pass
      // through.
      if (ch == '<') {
        Emit(out, "&lt;");
      } else if (out) {
        *out += ch;
      }
    }
  } else {
    c = Inner(c, seg, out);
  }
  if (end == npos || c.state == State::kError) return s.size();
  // The end tag itself is left in s for the next step to read as a tag.
  c = Context{};
  return end;
}

}  // namespace

// Builds "{state extras}", naming only the fields whose table entry is not empty. For example, a
// tag state with a double-quote delimiter and nothing else set gives "{stateTag
// delimDoubleQuote}". The tables are indexed by enumerator value, so their order must match the
// enums.
std::string Context::Key() const {
  static constexpr std::string_view kStates[] = {
      "stateText", "stateTag", "stateAttrName", "stateAfterName", "stateBeforeValue", "stateHTMLCmt",
      "stateRCDATA", "stateAttr", "stateURL", "stateSrcset", "stateJS", "stateJSDqStr", "stateJSSqStr",
      "stateJSBqStr", "stateJSRegexp", "stateJSBlockCmt", "stateJSLineCmt", "stateCSS", "stateCSSDqStr",
      "stateCSSSqStr", "stateCSSDqURL", "stateCSSSqURL", "stateCSSURL", "stateCSSBlockCmt",
      "stateCSSLineCmt", "stateError"};
  static constexpr std::string_view kDelims[] = {"", "delimDoubleQuote", "delimSingleQuote", "delimSpaceOrTagEnd"};
  static constexpr std::string_view kUrls[] = {"", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown"};
  static constexpr std::string_view kJs[] = {"", "jsCtxDivOp", "jsCtxUnknown"};
  static constexpr std::string_view kAttrs[] = {"", "attrScript", "attrStyle", "attrURL", "attrSrcset"};
  static constexpr std::string_view kElems[] = {"", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};
  std::string k = "{";
  k += kStates[static_cast<int>(state)];
  for (std::string_view part : {kDelims[static_cast<int>(delim)], kUrls[static_cast<int>(url)],
                                kJs[static_cast<int>(js)], kAttrs[static_cast<int>(attr)],
                                kElems[static_cast<int>(element)]}) {
    if (part.empty()) continue;
    k += ' ';
    k += part;
  }
  return k + "}";
}

// Works on the lower-cased name. A "data-" prefix is dropped, and so is a namespace prefix, except
// that "xmlns:..." is a URL. For example, "data-onclick" is kScript and "xlink:href" is kURL.
AttrType AttrTypeOf(std::string_view raw) {
  std::string name = AsciiLowerCopy(raw);
  if (name.starts_with("data-")) name = name.substr(5);
  if (size_t colon = name.find(':'); colon != npos) {
    if (name.starts_with("xmlns:")) return AttrType::kURL;
    name = name.substr(colon + 1);
  }
  if (name.starts_with("on")) return AttrType::kScript;
  if (name == "style") return AttrType::kStyle;
  if (name == "srcset") return AttrType::kSrcset;
  static constexpr std::string_view kURLAttrs[] = {
      "action", "archive", "background", "cite", "classid", "codebase", "data", "formaction", "href",
      "icon", "longdesc", "manifest", "poster", "profile", "src", "usemap", "xmlns", "ping"};
  for (std::string_view u : kURLAttrs)
    if (name == u) return AttrType::kURL;
  // Any other name containing src, uri or url is also treated as a URL.
  if (name.find("src") != npos || name.find("uri") != npos || name.find("url") != npos) return AttrType::kURL;
  return AttrType::kNone;
}

Context AfterText(Context c, std::string_view s, std::string* out) {
  size_t i = 0;
  while (i < s.size() && c.state != State::kError) {
    // Inside an attribute value the delimiter decides where it ends, whatever inner state the
    // value is in.
    if (c.delim != Delim::kNone) {
      i = StepAttrValue(c, s, i, out);
      continue;
    }
    switch (c.state) {
      case State::kText: i = StepText(c, s, i, out); break;
      case State::kTag:
      case State::kAttrName:
      case State::kAfterName:
      case State::kBeforeValue: i = StepTag(c, s, i, out); break;
      case State::kHTMLCmt: {
        // Comment text is never emitted, including the closing "-->"; an unclosed comment drops
        // the rest of s.
        size_t end = s.find("-->", i);
        if (end == npos) return c;
        c.state = State::kText;
        i = end + 3;
        break;
      }
      // The remaining states are element content: RCDATA, JS, CSS and their sub-states.
      default: i = StepElementContent(c, s, i, out); break;
    }
  }
  return c;
}

// Moves a tag-level context to the state it would reach on the next input. kTag and kAfterName
// become the start of an untyped attribute name, and kBeforeValue becomes the start of an unquoted
// value of its type. Other states are returned unchanged.
Context Nudge(const Context& c) {
  Context n = c;
  switch (c.state) {
    case State::kTag:
    case State::kAfterName:
      n.state = State::kAttrName;
      n.attr = AttrType::kNone;
      break;
    case State::kBeforeValue:
      n.state = AttrStart(c.attr);
      n.delim = Delim::kSpaceOrTagEnd;
      n.js = JsCtx::kRegexp;
      n.url = UrlPart::kNone;
      break;
    default: break;
  }
  return n;
}

Context Join(const Context& a, const Context& b, std::string_view what) {
  // Errors pass through, with a's error taking precedence.
  if (a.state == State::kError) return a;
  if (b.state == State::kError) return b;
  if (a == b) return a;
  // Contexts differing only in c.js merge with kUnknown, so a following '/' is reported as
  // ambiguous by StepJS.
  Context c = a;
  c.js = b.js;
  if (c == b) {
    c.js = JsCtx::kUnknown;
    return c;
  }
  // Contexts differing only in the URL part merge with kUnknown.
  c = a;
  c.url = b.url;
  if (c == b) {
    c.url = UrlPart::kUnknown;
    return c;
  }
  // Nudged contexts are joined once more. Nudge leaves its own results unchanged, so the recursive
  // call cannot nudge again, and recursion stops one level down.
  Context na = Nudge(a), nb = Nudge(b);
  if (!(na == a && nb == b)) {
    Context e = Join(na, nb, what);
    if (e.state != State::kError) return e;
  }
  return ErrorContext(std::string(what) + " branches end in different contexts: " + a.Key() + ", " + b.Key());
}

}  // namespace quorvin::tmpl
