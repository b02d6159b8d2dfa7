// A loaded template set: its functions, parsed trees and the escaped
// variants that execution walks. Immutable once built.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/tmpl/func.h"
#include "platform/tmpl/node.h"
#include "platform/tmpl/parser.h"

namespace quorvin::tmpl {

// A template's tree escaped for one starting context.
struct Derived {
  std::string name;
  NodeList list;
};

struct Program {
  FuncMap funcs;
  TreeMap trees;
  std::vector<Derived> derived;
  // Per template name: the derived tree that Execute starts from (escaped
  // for HTML text), or the error that escaping it met.
  std::map<std::string, Result<int>, std::less<>> entries;
};

// Escapes every tree of p as an entry point, filling derived and entries.
void EscapeAll(Program* p);

// Runs the derived tree `index` with data as dot and appends to out.
Status ExecuteDerived(const Program& p, int index, const Value& data, std::string* out);

}  // namespace quorvin::tmpl
