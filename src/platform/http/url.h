// URL pieces: percent-decoding, escaping and query/form parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::http {

// Ordered name/value pairs of a query string or form body; a name may repeat.
class Values {
 public:
  using Entry = std::pair<std::string, std::string>;
  // Appends a pair.
  void Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  // The first value of the name, or nullopt.
  std::optional<std::string> Lookup(std::string_view name) const;
  // The first value of the name, or the empty text.
  std::string Get(std::string_view name) const { return Lookup(name).value_or(""); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Decodes %XX escapes; with plus_as_space, '+' becomes a blank (query form).
// Returns nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space);

// Parses "a=1&b=2" (query or urlencoded body). Malformed pairs are skipped.
Values ParseQuery(std::string_view raw);

// Escapes a text for use as a query value ("a b" -> "a+b").
std::string QueryEscape(std::string_view s);

// Escapes a text for use as one path segment ("a b" -> "a%20b").
std::string PathEscape(std::string_view s);

// Escapes a whole path for a Location header, keeping '/' and the
// characters allowed in path segments ("/a b/c" -> "/a%20b/c").
std::string EscapeURLPath(std::string_view path);

// Returns the canonical form of a slash-rooted path: "." and ".." segments
// resolved and doubled slashes collapsed; a trailing slash is kept.
std::string CleanPath(std::string_view path);

}  // namespace quorvin::http
