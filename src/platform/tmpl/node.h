// The parse tree of a template. Trees are immutable once built; the escaper
// derives new lists that share pipelines with the originals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/tmpl/escape.h"
#include "platform/tmpl/func.h"
#include "platform/tmpl/value.h"

namespace quorvin::tmpl {

struct Pipe;

// One operand of a command, with the field selectors that follow it
// (.a.b on dot, $x.a, (pipe).a).
struct Arg {
  enum class Type { kDot, kNil, kConst, kField, kVariable, kFunc, kPipe };
  Type type = Type::kDot;
  Value constant;                     // kConst
  std::string name;                   // kVariable ("$x"), kFunc
  std::vector<std::string> fields;    // selectors applied in order
  std::shared_ptr<const Pipe> pipe;   // kPipe
  const Func* func = nullptr;         // kFunc
  bool lazy_and = false;              // built-in "and": short-circuit
  bool lazy_or = false;               // built-in "or": short-circuit
};

// A command: an operand alone, or a function with its arguments.
struct Cmd {
  std::vector<Arg> args;
  std::string text;  // source form, for error messages
};

// cmd | cmd | ..., optionally declaring ($x :=) or assigning ($x =) variables.
struct Pipe {
  int line = 0;
  bool declare = false;
  std::vector<std::string> vars;
  std::vector<Cmd> cmds;
  std::string text;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;
using NodeList = std::vector<NodePtr>;

struct Node {
  enum class Type { kText, kAction, kIf, kRange, kWith, kTemplate, kBreak, kContinue };
  Type type = Type::kText;
  int line = 0;
  std::string text;                  // kText: literal text; kTemplate: callee name
  std::shared_ptr<const Pipe> pipe;  // actions, control structures, template calls
  NodeList list;                     // body of if/range/with
  NodeList else_list;                // {{else}} branch
  std::vector<Esc> escapers;         // kAction: filled by the escaper
  int target = -1;                   // kTemplate: escaped callee index
};

}  // namespace quorvin::tmpl
