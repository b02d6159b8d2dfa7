/*
 * Serialize filters the value down to allowed bytes and appends the attributes in a fixed order.
 * ParseCookies splits each header on ';', trims space and tab, and keeps every pair in order,
 * duplicates included.
 */
#include "platform/http/cookie.h"

#include "platform/text.h"

namespace quorvin::http {

// Optional white space around cookie parts.
static std::string_view Trim(std::string_view s) { return TrimBlanks(s, kSpaceTab); }

static bool ValidCookieValueByte(unsigned char c) {
  // Printable ASCII other than double quote, semicolon and backslash; any other byte is dropped
  // from the value without error.
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

std::string Cookie::Serialize() const {
  std::string out = name + "=";
  std::string v;
  for (unsigned char c : value)
    if (ValidCookieValueByte(c)) v.push_back(static_cast<char>(c));
  // A value with a blank or comma is quoted, as browsers expect.
  if (v.find_first_of(" ,") != std::string::npos) v = "\"" + v + "\"";
  out += v;
  if (!path.empty()) out += "; Path=" + path;
  if (!domain.empty()) out += "; Domain=" + domain;
  if (max_age > 0) out += "; Max-Age=" + std::to_string(max_age);
  if (max_age < 0) out += "; Max-Age=0";
  if (http_only) out += "; HttpOnly";
  if (secure) out += "; Secure";
  switch (same_site) {
    case SameSite::kLax: out += "; SameSite=Lax"; break;
    case SameSite::kStrict: out += "; SameSite=Strict"; break;
    case SameSite::kNone: out += "; SameSite=None"; break;
    case SameSite::kUnset: break;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseCookies(const std::vector<std::string>& header_values) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view line : header_values) {
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = Trim(line.substr(0, semi));
      // The rest after the semicolon is taken before the empty-part check, so "a=1;;b=2" still
      // yields both pairs.
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      // Parts without '=', or with nothing before it as in "=x", are skipped.
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string_view name = Trim(part.substr(0, eq));
      std::string_view value = Trim(part.substr(eq + 1));
      // One pair of surrounding quotes is removed, so "\"a b\"" gives a b.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      out.emplace_back(std::string(name), std::string(value));
    }
  }
  return out;
}

}  // namespace quorvin::http
