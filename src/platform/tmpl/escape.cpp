/*
 * Implements the escaping steps named by Esc and the three escaping functions templates can call
 * by name. ApplyEscapers runs an action's chain: the first step goes through Apply with the
 * value's own safe kind, and each later step gets the previous output as plain text. Apply
 * converts the value with Stringify and sends it to one helper per step. Filter steps (URL,
 * attribute name, CSS value, srcset) replace a rejected value with kFilterFailsafe instead of
 * escaping it. Escapers write hex in lowercase, while the named js and urlquery functions write it
 * in uppercase.
 */
#include "platform/tmpl/escape.h"

#include <cctype>
#include <cmath>

#include "platform/tmpl/context.h"
#include "platform/tmpl/utf8.h"

namespace quorvin::tmpl {
namespace {

const char kHexUpper[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

bool IsAlnum(unsigned char c) { return std::isalnum(c) != 0; }

// HTML escaping for text and attribute values. nospace also escapes what
// would end an unquoted value; norm keeps '&' (trusted HTML keeps entities).
std::string HTMLReplace(std::string_view s, bool nospace, bool norm) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char ch : s) {
    switch (ch) {
      case '\0': out += "\xEF\xBF\xBD"; continue;
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '+': out += "&#43;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '&':
        out += norm ? "&" : "&amp;";
        continue;
      default: break;
    }
    if (nospace) {
      switch (ch) {
        case '\t': out += "&#9;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\v': out += "&#11;"; continue;
        case '\f': out += "&#12;"; continue;
        case '\r': out += "&#13;"; continue;
        case ' ': out += "&#32;"; continue;
        case '=': out += "&#61;"; continue;
        case '`': out += "&#96;"; continue;
        default: break;
      }
    }
    out += ch;
  }
  return out;
}

// The text of trusted HTML without its tags and comments.
std::string StripTags(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // A '<' counts as a tag only when a letter, '/' or '!' follows it, so "1 < 2" keeps its '<'.
    // An unterminated tag or comment drops everything from there to the end.
    if (s[i] == '<' && i + 1 < s.size() &&
        (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/' || s[i + 1] == '!')) {
      bool comment = s.substr(i).starts_with("<!--");
      size_t end = comment ? s.find("-->", i + 4) : s.find('>', i);
      if (end == std::string_view::npos) break;
      // i is left on the final '>' (for "-->" that is end+2), and the loop's i++ steps past it.
      i = end + (comment ? 2 : 0);
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string AttrEscape(std::string_view s, Safe t) {
  if (t == Safe::kHTML) return HTMLReplace(StripTags(s), false, true);
  return HTMLReplace(s, false, false);
}

std::string NospaceEscape(std::string_view s, Safe t) {
  // An empty value gives the failsafe marker rather than nothing.
  if (s.empty()) return std::string(kFilterFailsafe);
  if (t == Safe::kHTML) return HTMLReplace(StripTags(s), true, true);
  return HTMLReplace(s, true, false);
}

std::string HTMLNameFilter(std::string_view s, Safe t) {
  // Trusted attribute names pass unchanged: not lowercased and not checked.
  if (t == Safe::kAttr) return std::string(s);
  if (s.empty()) return std::string(kFilterFailsafe);
  std::string lower;
  for (char c : s) {
    unsigned char u = c;
    if (!IsAlnum(u) && c != '-') return std::string(kFilterFailsafe);
    lower += static_cast<char>(std::tolower(u));
  }
  // Names that AttrTypeOf classifies (script, style, URL or srcset content) are refused, so an
  // action cannot open such an attribute; others are returned lowercased.
  if (AttrTypeOf(lower) != AttrType::kNone) return std::string(kFilterFailsafe);
  return lower;
}

// A relative URL, or one whose scheme is http, https or mailto.
bool IsSafeURL(std::string_view s) {
  size_t colon = s.find(':');
  // With no colon, or a '/' before the first colon, there is no scheme: "a/b:c" is relative.
  // "JavaScript:x" lowercases to "javascript" and fails.
  if (colon == std::string_view::npos || s.substr(0, colon).find('/') != std::string_view::npos) return true;
  std::string scheme;
  for (char c : s.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string URLFilter(std::string_view s, Safe t) {
  if (t == Safe::kURL || IsSafeURL(s)) return std::string(s);
  // The '#' keeps the replacement a fragment-only URL.
  return "#" + std::string(kFilterFailsafe);
}

// Percent-encodes bytes that may not appear in a URL. With norm, reserved
// characters and existing %XX escapes are kept (the URL is only normalized).
std::string URLProcess(std::string_view s, bool norm) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = ch;
    // Without norm, "a/b c" becomes "a%2fb%20c"; with norm only the space changes, giving
    // "a/b%20c". '%' is kept under norm, so an existing "%41" survives.
    bool keep = IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (!keep && norm) {
      switch (c) {
        case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/':
        case ':': case ';': case '=': case '?': case '@': case '[': case ']': case '%':
          keep = true;
          break;
        default: break;
      }
    }
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHexLower[c >> 4];
      out += kHexLower[c & 15];
    }
  }
  return out;
}

bool IsHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// One srcset candidate, s[left, right): its URL filtered and normalized,
// the blanks around it and its descriptor kept as written. A candidate
// with an unsafe URL or a descriptor of anything but blanks, letters and
// digits becomes "#ZgotmplZ" as a whole.
void SrcsetCandidate(std::string_view s, size_t left, size_t right, std::string& out) {
  size_t start = left;
  while (start < right && IsHTMLSpace(s[start])) start++;
  size_t end = start;
  while (end < right && !IsHTMLSpace(s[end])) end++;
  std::string_view url = s.substr(start, end - start);
  bool ok = IsSafeURL(url);
  // The descriptor after the URL may hold only blanks and ASCII letters and digits, so "img.png
  // 1.5x" fails on the '.' and the whole candidate becomes "#ZgotmplZ".
  for (size_t i = end; ok && i < right; i++)
    ok = IsHTMLSpace(s[i]) || (static_cast<unsigned char>(s[i]) < 0x80 && IsAlnum(static_cast<unsigned char>(s[i])));
  if (!ok) {
    out += "#";
    out += kFilterFailsafe;
    return;
  }
  // The leading blanks, the normalized URL and the rest of the candidate are appended in their
  // original order. For " a.png 2x" that gives " a.png 2x".
  out.append(s.substr(left, start - left));
  out += URLProcess(url, true);
  out.append(s.substr(end, right - end));
}

// A srcset list: each comma-separated candidate is checked on its own and
// the commas stay where they were. A trusted URL is normalized whole, its
// commas encoded so that it stays one candidate.
std::string SrcsetEscape(std::string_view s, Safe t) {
  std::string out;
  if (t == Safe::kURL) {
    // URLProcess with norm keeps ',', so it is encoded here: "a,b" becomes "a%2cb".
    for (char c : URLProcess(s, true)) {
      if (c == ',') {
        out += "%2c";
      } else {
        out += c;
      }
    }
    return out;
  }
  size_t left = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != ',') continue;
    SrcsetCandidate(s, left, i, out);
    out += ',';
    left = i + 1;
  }
  // The text after the last comma is the final candidate; an empty string is a single empty
  // candidate and yields "".
  SrcsetCandidate(s, left, s.size(), out);
  return out;
}

void AppendU(std::string& out, unsigned c) {
  out += "\\u";
  out += kHexLower[(c >> 12) & 15];
  out += kHexLower[(c >> 8) & 15];
  out += kHexLower[(c >> 4) & 15];
  out += kHexLower[c & 15];
}

// Escapes for a JavaScript string literal; in a template string '$' is
// escaped too so no ${...} can start, and in a regexp the metacharacters.
std::string JSStrEscape(std::string_view s, bool backquote, bool regexp) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t n;
      char32_t r = DecodeRune(s, i, &n);
      // U+2028 and U+2029 are line terminators in JavaScript, so they are written as escapes. Any
      // other multi-byte sequence is copied byte for byte.
      if (r == 0x2028 || r == 0x2029) {
        AppendU(out, r);
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    i++;
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '\\': out += "\\\\"; continue;
      case '/': out += "\\/"; continue;
      case '"': case '&': case '\'': case '+': case '<': case '=': case '>': case '`':
        AppendU(out, c);
        continue;
      case '$':
        if (backquote || regexp) {
          AppendU(out, c);
          continue;
        }
        break;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      AppendU(out, c);
      continue;
    }
    if (regexp) {
      switch (c) {
        case '(': case ')': case '*': case '-': case '.': case '?': case '[': case ']':
        case '^': case '{': case '|': case '}':
          out += '\\';
          break;
        default: break;
      }
    }
    out += static_cast<char>(c);
  }
  // An empty pattern would leave "//" between the regexp delimiters, which JavaScript reads as a
  // line comment.
  if (regexp && out.empty()) return "(?:)";
  return out;
}

bool IsJSIdentPart(char c) {
  unsigned char u = c;
  // Every byte of 0x80 or above counts as part of an identifier.
  return IsAlnum(u) || c == '_' || c == '$' || u >= 0x80;
}

std::string JSValEscape(const Value& v) {
  if (v.is_text() && v.safe() == Safe::kJS) return v.text();
  std::string s;
  switch (v.kind()) {
    case Kind::kDouble:
      // Non-finite numbers are written as null.
      s = std::isfinite(v.number()) ? EncodeJSON(v) : "null";
      break;
    default: s = EncodeJSON(v); break;
  }
  // Pads the output when it could merge with neighbouring identifier text: "return{{.}}" with true
  // gives "return true " rather than "returntrue".
  if (!s.empty() && (IsJSIdentPart(s.front()) || IsJSIdentPart(s.back()))) return " " + s + " ";
  return s;
}

std::string CSSValueFilter(std::string_view s, Safe t) {
  if (t == Safe::kCSS) return std::string(s);
  std::string lower;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = s[i];
    switch (c) {
      case 0: case '"': case '\'': case '(': case ')': case '/': case ';': case '@':
      case '[': case '\\': case ']': case '`': case '{': case '}': case '<': case '>':
        return std::string(kFilterFailsafe);
      case '-':
        // A "--" anywhere rejects the value.
        if (i > 0 && s[i - 1] == '-') return std::string(kFilterFailsafe);
        break;
      default: break;
    }
    if (c < 0x20) return std::string(kFilterFailsafe);
    // Only letters and digits are collected, so "ex-pression" is caught as "expression". The value
    // returned is the original text, not the lowercased one.
    if (IsAlnum(c)) lower += static_cast<char>(std::tolower(c));
  }
  if (lower.find("expression") != std::string::npos || lower.find("mozbinding") != std::string::npos)
    return std::string(kFilterFailsafe);
  return std::string(s);
}

std::string CSSEscape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = s[i];
    bool esc = c < 0x20 || c == 0x7f;
    switch (c) {
      case '"': case '&': case '\'': case '(': case ')': case '+': case '/': case ':':
      case ';': case '<': case '>': case '{': case '}':
        esc = true;
        break;
      case '\\':
        out += "\\\\";
        continue;
      default: break;
    }
    if (!esc) {
      out += static_cast<char>(c);
      continue;
    }
    // Bytes below 16 take one hex digit: "\n1" becomes "\a 1", and "a;" at the end of the value
    // becomes "a\3b ".
    out += '\\';
    if (c >= 16) out += kHexLower[c >> 4];
    out += kHexLower[c & 15];
    // A hex escape ends at a blank; without one, a following hex digit or
    // blank (from the value or from the template text after it) would join it.
    if (i + 1 == s.size() || std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        std::string_view(" \t\n\r\f").find(s[i + 1]) != std::string_view::npos)
      out += ' ';
  }
  return out;
}

std::string Apply(Esc e, const Value& v) {
  if (e == Esc::kJSVal) return JSValEscape(v);
  std::string s = Stringify(v);
  // Non-text values are treated as untrusted.
  Safe t = v.is_text() ? v.safe() : Safe::kNone;
  switch (e) {
    case Esc::kHTML: return t == Safe::kHTML ? s : HTMLReplace(s, false, false);
    // Trusted HTML keeps its entities here but still has its tags escaped.
    case Esc::kRCDATA: return HTMLReplace(s, false, t == Safe::kHTML);
    case Esc::kAttr: return AttrEscape(s, t);
    case Esc::kNospace: return NospaceEscape(s, t);
    case Esc::kHTMLName: return HTMLNameFilter(s, t);
    case Esc::kURLFilter: return URLFilter(s, t);
    case Esc::kURLNorm: return URLProcess(s, true);
    case Esc::kURLEscape: return URLProcess(s, false);
    case Esc::kSrcset: return SrcsetEscape(s, t);
    case Esc::kJSVal: return JSValEscape(v);
    case Esc::kJSStr: return JSStrEscape(s, false, false);
    case Esc::kJSBqStr: return JSStrEscape(s, true, false);
    case Esc::kJSRegexp: return JSStrEscape(s, false, true);
    case Esc::kCSSValue: return CSSValueFilter(s, t);
    case Esc::kCSSEscape: return CSSEscape(s);
    case Esc::kComment: return "";
    case Esc::kHTMLFunc: return HTMLEscapeString(s);
    case Esc::kQueryFunc: return QueryEscapeString(s);
  }
  return "";
}

}  // namespace

std::string Stringify(const Value& v) {
  if (v.is_text()) return v.text();
  if (v.is_null()) return "";
  return Format(v);
}

void ApplyEscapers(const Value& v, std::span<const Esc> chain, std::string& out) {
  if (chain.empty()) {
    out += Stringify(v);
    return;
  }
  // Shortcut for the common plain-HTML chain on text. It gives the same result as Apply's kHTML
  // case.
  if (chain.size() == 1 && chain[0] == Esc::kHTML && v.is_text()) {
    if (v.safe() == Safe::kHTML) {
      out += v.text();
    } else {
      out += HTMLReplace(v.text(), false, false);
    }
    return;
  }
  std::string s = Apply(chain[0], v);
  // For example, the chain kURLFilter, kURLNorm, kAttr turns "javascript:x" into "#ZgotmplZ".
  // Normalizing then keeps '#', and attribute escaping finds nothing to change.
  for (size_t i = 1; i < chain.size(); i++) s = Apply(chain[i], Value(std::move(s)));
  out += s;
}

// Unlike HTMLReplace, leaves '+' as is and always escapes '&', even in trusted input.
std::string HTMLEscapeString(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\0': out += "\xEF\xBF\xBD"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JSEscapeString(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t n;
      char32_t r = DecodeRune(s, i, &n);
      if (r == 0x2028 || r == 0x2029 || (n == 1 && r == 0xFFFD)) {
        out += "\\u";
        for (int k = 12; k >= 0; k -= 4) out += kHexUpper[(r >> k) & 15];
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    i++;
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '"': out += "\\\""; continue;
      case '<': out += "\\u003C"; continue;
      case '>': out += "\\u003E"; continue;
      case '&': out += "\\u0026"; continue;
      case '=': out += "\\u003D"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string QueryEscapeString(std::string_view s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = ch;
    // Hex digits are uppercase here, so "é" gives "%C3%A9", while URLProcess would give "%c3%a9".
    if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

}  // namespace quorvin::tmpl
