/*
 * Implements the URL helpers as single passes over the input bytes. Decoding rejects bad escapes
 * with nullopt, ParseQuery builds Values from decoded pairs, the escapers share one
 * unreserved-character rule, and CleanPath rebuilds a path from its resolved segments.
 */
#include "platform/http/url.h"

#include <vector>

namespace quorvin::http {

std::optional<std::string> Values::Lookup(std::string_view name) const {
  // A linear scan, so the first pair added under a name wins.
  for (const auto& e : entries_)
    if (e.first == name) return e.second;
  return std::nullopt;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two more characters, so "%4" at the end fails.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2f" and "%2F" both give '/', since HexValue accepts either case.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Values ParseQuery(std::string_view raw) {
  Values v;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // Pairs holding a ';' are dropped whole, as are the empty ones in "a=1&&b=2".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    // A pair without '=' gets the empty value: "flag" adds ("flag", "").
    auto val = PercentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (!key || !val) continue;
    v.Add(std::move(*key), std::move(*val));
  }
  return v;
}

static bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

static std::string Escape(std::string_view s, bool query) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (query && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High and low nibble in uppercase hex, so byte 0xC3 becomes "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return Escape(s, true); }
std::string PathEscape(std::string_view s) { return Escape(s, false); }

std::string EscapeURLPath(std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  static const std::string_view kKeep = "/!$&'()*+,;=:@";
  std::string out;
  for (unsigned char c : path) {
    // Unlike PathEscape, '/' and the characters in kKeep pass through, while '?' is still escaped:
    // "/a?b" becomes "/a%3Fb".
    if (Unreserved(c) || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Using <= lets the segment after the last '/' be visited; a path ending in '/' yields one more
  // empty segment, which is skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // A ".." above the root is dropped, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) out = "/";
  // A trailing slash of the original path is kept.
  if (path.back() == '/' && out != "/") out.push_back('/');
  return out;
}

}  // namespace quorvin::http
