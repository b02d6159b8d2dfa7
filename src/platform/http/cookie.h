// HTTP cookies: parsing the Cookie request header and writing Set-Cookie.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::http {

// SameSite attribute of a Set-Cookie line.
enum class SameSite { kUnset, kLax, kStrict, kNone };

// One cookie to be set on the client.
struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  int max_age = 0;  // seconds; 0 leaves the attribute out, < 0 writes Max-Age=0
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::kUnset;

  // The value of a Set-Cookie header for this cookie.
  std::string Serialize() const;
};

// Parses every Cookie header value into name/value pairs, in order.
std::vector<std::pair<std::string, std::string>> ParseCookies(const std::vector<std::string>& header_values);

}  // namespace quorvin::http
