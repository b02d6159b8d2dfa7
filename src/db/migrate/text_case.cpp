#include "db/migrate/text_case.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace quorvin::db::migrate {

namespace {

// The UTF-8 character classes of the C library, or 0 when the system has
// no UTF-8 locale (then only ASCII letters change case).
locale_t Utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Code points of valid UTF-8 text; a stray byte stands for itself.
std::vector<char32_t> Decode(std::string_view s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

void Encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t Upper(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp;
  locale_t loc = Utf8Locale();
  return loc == static_cast<locale_t>(0) ? cp : static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

char32_t Lower(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
  locale_t loc = Utf8Locale();
  return loc == static_cast<locale_t>(0) ? cp : static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

// One representative of a character's case class: the lower case of its
// upper case, so that for example the long s (U+017F) folds to 's'.
char32_t Fold(char32_t cp) { return Lower(Upper(cp)); }

}  // namespace

std::string UpperCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : Decode(s)) Encode(out, Upper(cp));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  std::vector<char32_t> x = Decode(a);
  std::vector<char32_t> y = Decode(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != y[i] && Fold(x[i]) != Fold(y[i])) return false;
  return true;
}

}  // namespace quorvin::db::migrate
