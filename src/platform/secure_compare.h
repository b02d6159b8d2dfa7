// Comparison of secrets (API keys, tokens) whose running time does not
// depend on where the two texts first differ.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvin {

// True when a and b hold the same bytes. Every byte of the longer text is
// visited whatever the contents, so the time reveals at most the lengths.
inline bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  volatile unsigned char acc = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    acc = acc | static_cast<unsigned char>(x ^ y);
  }
  return (diff | acc) == 0;
}

}  // namespace quorvin
