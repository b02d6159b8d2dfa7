// The built-in functions of the template language (and, or, not, len,
// index, slice, print, printf, println, html, js, urlquery, eq, ne, lt, le,
// gt, ge) and Go-style printing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/tmpl/func.h"

namespace quorvin::tmpl {

// The built-in function of that name, or nullptr. "and" and "or" are found
// here too, but the executor evaluates their arguments lazily.
const Func* FindBuiltin(std::string_view name);

// fmt.Sprint: operands joined, with a blank between two non-texts.
std::string Sprint(std::span<const Value> args);
// fmt.Sprintln: operands joined by blanks, then a newline.
std::string Sprintln(std::span<const Value> args);
// fmt.Sprintf with the common verbs (%v %s %q %d %x %X %o %b %c %f %e %g %t %%),
// flags, widths and precisions; mismatches print as Go does ("%!d(string=x)").
std::string Sprintf(std::string_view format, std::span<const Value> args);
// strconv.Quote: s in double quotes with Go escapes (the %q form of a text).
std::string Quote(std::string_view s);

}  // namespace quorvin::tmpl
