/*
 * Builds card entity tags from id and revision, and matches them against an If-Match value. "*"
 * matches anything; otherwise each comma-separated entry is trimmed of spaces and tabs and
 * compared byte for byte, so a weak tag never equals a strong one.
 */
#include "handler/api/etag.h"

namespace quorvin::handler {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string cardETag(int64_t id, int64_t revision) {
  return "\"" + std::to_string(id) + "-" + std::to_string(revision) + "\"";
}

bool ifMatchNames(std::string_view ifMatch, std::string_view etag) {
  if (trim(ifMatch) == "*") return true;
  while (!ifMatch.empty()) {
    size_t comma = ifMatch.find(',');
    std::string_view tag = trim(ifMatch.substr(0, comma));
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    ifMatch.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace quorvin::handler
