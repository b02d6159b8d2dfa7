/*
 * Turns an API request path into segments and parses ids from them. APICall::For strips a leading
 * "/api/" and splits at every slash; ID(i) hands segment i to parseID, which accepts an optional
 * sign and decimal digits and rejects anything that would overflow int64.
 */
#include "handler/api/api_call.h"

#include <limits>

namespace quorvin::handler {

std::vector<std::string_view> SplitPath(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Empty segments are kept: "a//b/" gives "a", "", "b", "".
  for (size_t slash; (slash = text.find('/', start)) != std::string_view::npos; start = slash + 1)
    out.push_back(text.substr(start, slash - start));
  // The tail after the last slash is always pushed, so an empty text gives one empty segment.
  out.push_back(text.substr(start));
  return out;
}

Result<int64_t> parseID(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A lone sign or an empty text fails here.
  if (text.empty()) return Fail(Error::InvalidArgument("invalid id"));
  // Accumulate towards the negative side, which holds one value more.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Fail(Error::InvalidArgument("invalid id"));
    int digit = c - '0';
    // Stops when v * 10 - digit would fall below kMin; the division truncates towards zero, which
    // rounds this negative bound up.
    if (v < (kMin + digit) / 10) return Fail(Error::InvalidArgument("invalid id"));
    v = v * 10 - digit;
  }
  if (negative) return v;
  // "9223372036854775808" reaches kMin, which only a minus sign can keep, because negating it
  // would overflow.
  if (v == kMin) return Fail(Error::InvalidArgument("invalid id"));
  return -v;
}

Result<int64_t> APICall::ID(size_t i) const {
  if (i >= segments.size()) return Fail(Error::InvalidArgument("invalid path"));
  return parseID(segments[i]);
}

std::vector<std::string_view> APISegments(std::string_view path) {
  // Only the prefix with its trailing slash is removed; a path of just "/api" is split as it
  // stands.
  if (path.starts_with("/api/")) path.remove_prefix(5);
  return SplitPath(path);
}

APICall APICall::For(http::Request& req, std::string ns, std::shared_ptr<const model::Account> account) {
  return APICall{req, APISegments(req.path), std::move(ns), std::move(account)};
}

}  // namespace quorvin::handler
