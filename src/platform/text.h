// Small text helpers shared by the protocol code: case-insensitive ASCII
// comparison, trimming of a given set of blanks, and a hash for looking up
// std::string keys by view. Unicode-aware case
// folding and trimming live with the code that needs them (the legacy card
// conversion, the sign-up form).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorvin {

// Hashes std::string and std::string_view alike, so that an unordered
// container keyed by std::string (with std::equal_to<>) is searched with a
// view without copying it.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// c with A-Z mapped to a-z; every other byte unchanged.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a and b are equal but for the case of ASCII letters.
constexpr bool AsciiEqualFold(char a, char b) { return AsciiLower(a) == AsciiLower(b); }
constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!AsciiEqualFold(a[i], b[i])) return false;
  return true;
}

// True when s starts with prefix but for the case of ASCII letters.
constexpr bool AsciiStartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualFold(s.substr(0, prefix.size()), prefix);
}

// s with A-Z mapped to a-z.
inline std::string AsciiLowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// s without any of the bytes in blanks at either end.
constexpr std::string_view TrimBlanks(std::string_view s, std::string_view blanks) {
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The blank sets the protocols use: spaces and tabs (HTTP's optional white
// space), and those plus line ends.
inline constexpr std::string_view kSpaceTab = " \t";
inline constexpr std::string_view kASCIISpace = " \t\r\n";

}  // namespace quorvin
