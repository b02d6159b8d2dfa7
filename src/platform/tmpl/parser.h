// Parsing of template text in the action syntax of Go's text/template.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/tmpl/func.h"
#include "platform/tmpl/node.h"

namespace quorvin::tmpl {

// Named trees: the file's own template and every {{define}} / {{block}}.
using TreeMap = std::map<std::string, NodeList, std::less<>>;

// Parses the text of the file `name` into trees. Function names resolve
// against funcs (which must outlive the trees), then the built-ins; an
// unknown name is an error. Errors read "template: <name>:<line>: <msg>".
Status ParseFile(std::string_view name, std::string_view text, const FuncMap& funcs, TreeMap* trees);

}  // namespace quorvin::tmpl
