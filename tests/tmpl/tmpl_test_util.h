// Shared helper for the template tests: parse and execute in one step.
#pragma once

#include <string>
#include <string_view>

#include "platform/tmpl/template.h"

namespace quorvin::tmpl::testing {

// The output of text executed with data, or "ERROR: <message>".
inline std::string Render(std::string_view text, const Value& data, const FuncMap& funcs = {}) {
  auto t = Template::Parse("t", text, funcs);
  if (!t) return "ERROR: " + t.error().message();
  auto out = t->Execute(data);
  if (!out) return "ERROR: " + out.error().message();
  return *out;
}

}  // namespace quorvin::tmpl::testing
