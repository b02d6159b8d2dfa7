// Minimal UTF-8 decoding shared by the escapers and formatters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvin::tmpl {

// Decodes the character starting at s[i]. Sets *len to the bytes it covers
// (1 for an invalid byte, which decodes as U+FFFD).
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);

// Appends the UTF-8 encoding of c.
void AppendRune(std::string& out, char32_t c);

}  // namespace quorvin::tmpl
