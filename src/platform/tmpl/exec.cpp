// Execution of escaped trees. All state lives in one Exec per call; the
// program is only read, so any number of threads may execute at once.
#include <span>

#include "platform/tmpl/program.h"

namespace quorvin::tmpl {
namespace {

// Bounds nested {{template}} calls, so a template that calls itself ends with an error instead of
// exhausting the stack.
constexpr int kMaxDepth = 1000;

// Tells how a walk finished: kBreak and kContinue come from {{break}} and {{continue}} nodes and
// pass up through Walk until Range consumes them.
enum class Flow { kNormal, kBreak, kContinue };

// One instance serves a single execution. It appends to the caller's string and keeps the variable
// stack, the name of the running template for messages, and the call depth.
class Exec {
 public:
  // The output is held by reference and never cleared, so text written before a failing node stays
  // in *out.
  Exec(const Program& p, std::string* out) : p_(p), out_(*out) {}

  // Seeds the stack with "$" bound to the data, so $ names the root value in the top-level
  // template; a break or continue flow reaching here counts as success.
  Status Run(int index, const Value& data) {
    name_ = p_.derived[index].name;
    vars_.emplace_back("$", data);
    auto r = Walk(p_.derived[index].list, data);
    if (!r) return Fail(r.error());
    return {};
  }

 private:
  // Prefixes msg with the template name, the line and the source text of the failing command, and
  // marks the error as located so that enclosing Locate calls pass it on unchanged.
  std::unexpected<Error> Err(int line, std::string_view at, const std::string& msg) {
    located_ = true;
    return Fail("template: " + name_ + ":" + std::to_string(line) + ": executing \"" + name_ + "\" at <" +
                std::string(at) + ">: " + msg);
  }
  // Gives an error from below a location unless it already has one.
  std::unexpected<Error> Locate(const Error& e, int line, std::string_view at) {
    if (located_) return Fail(e);
    return Err(line, at, e.message());
  }

  // Stops at the first node that fails or yields kBreak or kContinue and hands that result up, so
  // the rest of the list is skipped.
  Result<Flow> Walk(const NodeList& list, const Value& dot) {
    for (const NodePtr& n : list) {
      auto f = Visit(*n, dot);
      if (!f || *f != Flow::kNormal) return f;
    }
    return Flow::kNormal;
  }

  Result<Flow> Visit(const Node& n, const Value& dot) {
    switch (n.type) {
      case Node::Type::kText: out_ += n.text; return Flow::kNormal;
      case Node::Type::kAction: {
        auto v = EvalPipe(*n.pipe, dot);
        if (!v) return Fail(v.error());
        // An action that declares or assigns a variable prints nothing; otherwise its value goes
        // through the escapers stored on the node into the output.
        if (!n.pipe->vars.empty()) {
          Bind(*n.pipe, *v);
        } else {
          ApplyEscapers(*v, n.escapers, out_);
        }
        return Flow::kNormal;
      }
      case Node::Type::kIf:
      case Node::Type::kWith: {
        // The mark is taken before the pipeline can declare a variable, so resizing back to it
        // drops that variable and any declared in the chosen branch once the block ends.
        size_t mark = vars_.size();
        auto v = EvalPipe(*n.pipe, dot);
        if (!v) return Fail(v.error());
        if (!n.pipe->vars.empty()) Bind(*n.pipe, *v);
        Result<Flow> f = Flow::kNormal;
        if (v->Truth()) {
          // Only a with body sees dot rebound to the pipeline's value; its else branch keeps the
          // outer dot.
          f = Walk(n.list, n.type == Node::Type::kWith ? *v : dot);
        } else {
          f = Walk(n.else_list, dot);
        }
        vars_.resize(mark);
        return f;
      }
      case Node::Type::kRange: return Range(n, dot);
      case Node::Type::kTemplate: return Call(n, dot);
      case Node::Type::kBreak: return Flow::kBreak;
      case Node::Type::kContinue: return Flow::kContinue;
    }
    return Flow::kNormal;
  }

  // Declares or assigns the pipeline's variable.
  void Bind(const Pipe& pipe, const Value& v) {
    // A declaration always pushes a new entry, so an inner $x shadows an outer one until its scope
    // is resized away.
    if (pipe.declare) {
      vars_.emplace_back(pipe.vars[0], v);
      return;
    }
    // Searches from the innermost entry down to base_, so assignment updates the nearest visible
    // $x and cannot reach a {{template}} caller's frame; with no match nothing changes.
    for (size_t i = vars_.size(); i-- > base_;) {
      if (vars_[i].first == pipe.vars[0]) {
        vars_[i].second = v;
        return;
      }
    }
  }

  Result<Flow> Range(const Node& n, const Value& dot) {
    auto v = EvalPipe(*n.pipe, dot);
    if (!v) return Fail(v.error());
    const Pipe& pipe = *n.pipe;
    // Each iteration resizes back to this mark, so loop variables and anything declared in the
    // body are fresh for every element.
    size_t mark = vars_.size();
    // Runs one iteration; returns false to stop the loop.
    auto iterate = [&](const Value& key, const Value& elem) -> Result<bool> {
      // With one variable it receives the element; with two, the first gets the index or key and
      // the second the element, e.g. $i, $e over ["a","b"] binds 0,"a" then 1,"b".
      if (pipe.vars.size() == 1) {
        Bind(pipe, elem);
      } else if (pipe.vars.size() == 2) {
        if (pipe.declare) {
          vars_.emplace_back(pipe.vars[0], key);
          vars_.emplace_back(pipe.vars[1], elem);
        } else {
          Assign(pipe.vars[0], key);
          Assign(pipe.vars[1], elem);
        }
      }
      auto f = Walk(n.list, elem);
      vars_.resize(mark);
      if (!f) return Fail(f.error());
      // kContinue ends only this iteration; kBreak alone returns false and stops the loop.
      return *f != Flow::kBreak;
    };
    // Records whether any iteration ran, so the {{else}} branch runs for an empty list or table,
    // an integer of zero or less, or null.
    bool any = false;
    switch (v->kind()) {
      case Kind::kList:
        for (size_t i = 0; i < v->list().size(); i++) {
          any = true;
          auto go = iterate(Value(static_cast<int64_t>(i)), v->list()[i]);
          if (!go) return Fail(go.error());
          if (!*go) break;
        }
        break;
      case Kind::kTable:
        for (const auto& [k, e] : v->table()) {
          any = true;
          auto go = iterate(Value(k), e);
          if (!go) return Fail(go.error());
          if (!*go) break;
        }
        break;
      case Kind::kInt:
        // An integer n iterates 0 to n-1 with the index as both key and element, e.g. range 3
        // yields 0, 1, 2; a second variable is rejected.
        if (pipe.vars.size() > 1) return Err(n.line, pipe.text, "can't use int to iterate over more than one variable");
        for (int64_t i = 0; i < v->integer(); i++) {
          any = true;
          auto go = iterate(Value(i), Value(i));
          if (!go) return Fail(go.error());
          if (!*go) break;
        }
        break;
      case Kind::kNull: break;
      default: return Err(n.line, pipe.text, "range can't iterate over " + Format(*v));
    }
    if (!any) {
      auto f = Walk(n.else_list, dot);
      vars_.resize(mark);
      if (!f) return Fail(f.error());
    }
    return Flow::kNormal;
  }

  void Assign(std::string_view name, const Value& v) {
    for (size_t i = vars_.size(); i-- > base_;) {
      if (vars_[i].first == name) {
        vars_[i].second = v;
        return;
      }
    }
  }

  Result<Flow> Call(const Node& n, const Value& dot) {
    // Counts active {{template}} calls only; with 1000 already active the next call fails, naming
    // the callee.
    if (depth_ >= kMaxDepth)
      return Err(n.line, "template \"" + n.text + "\"", "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
    Value next;
    if (n.pipe) {
      auto v = EvalPipe(*n.pipe, dot);
      if (!v) return Fail(v.error());
      next = std::move(*v);
    }
    // The callee gets a fresh frame: base_ moves to the stack top so lookups cannot see the
    // caller's variables, $ is bound to the argument (null without a pipeline) and name_ switches
    // so errors name the callee. All of it is restored before the result is checked, so failures
    // restore it too.
    size_t saved_base = base_;
    std::string saved_name = std::move(name_);
    base_ = vars_.size();
    vars_.emplace_back("$", next);
    name_ = p_.derived[n.target].name;
    depth_++;
    auto f = Walk(p_.derived[n.target].list, next);
    depth_--;
    vars_.resize(base_);
    base_ = saved_base;
    name_ = std::move(saved_name);
    // Flow from the callee is not passed on; a successful call always continues the caller
    // normally.
    if (!f) return Fail(f.error());
    return Flow::kNormal;
  }

  // Each command after the first gets the previous result as its last argument, e.g. .n | printf
  // "%d" calls printf with "%d" and the value of .n.
  Result<Value> EvalPipe(const Pipe& pipe, const Value& dot) {
    Value v;
    for (size_t i = 0; i < pipe.cmds.size(); i++) {
      auto r = EvalCmd(pipe.cmds[i], dot, i > 0 ? &v : nullptr, pipe.line);
      if (!r) return Fail(r.error());
      v = std::move(*r);
    }
    return v;
  }

  Result<Value> EvalCmd(const Cmd& cmd, const Value& dot, const Value* final, int line) {
    const Arg& first = cmd.args[0];
    // A non-function operand must stand alone: it takes no arguments and cannot follow a |, where
    // it would receive the piped value.
    if (first.type != Arg::Type::kFunc) {
      if (cmd.args.size() > 1 || final) return Err(line, cmd.text, "can't give argument to non-function " + cmd.text);
      if (first.type == Arg::Type::kNil) return Err(line, cmd.text, "nil is not a command");
      auto v = EvalArg(first, dot, line);
      if (!v) return Locate(v.error(), line, cmd.text);
      return v;
    }
    std::span<const Arg> rest(cmd.args.begin() + 1, cmd.args.end());
    size_t count = rest.size() + (final ? 1 : 0);
    // and/or evaluate left to right, piped value last, and return the first falsy (and) or truthy
    // (or) value, else the last one; e.g. and 1 0 .x yields 0 without evaluating .x.
    if (first.lazy_and || first.lazy_or) {
      if (count == 0) return Err(line, cmd.text, "wrong number of args for " + first.name + ": want at least 1 got 0");
      Value v;
      for (size_t i = 0; i < count; i++) {
        if (i < rest.size()) {
          auto r = EvalArg(rest[i], dot, line);
          if (!r) return Locate(r.error(), line, cmd.text);
          v = std::move(*r);
        } else {
          v = *final;
        }
        // Truth differs from lazy_and exactly when and meets a falsy value or or meets a truthy
        // one.
        if (v.Truth() != first.lazy_and) return v;
      }
      return v;
    }
    std::vector<Value> args;
    args.reserve(count);
    for (const Arg& a : rest) {
      auto r = EvalArg(a, dot, line);
      if (!r) return Locate(r.error(), line, cmd.text);
      args.push_back(std::move(*r));
    }
    if (final) args.push_back(*final);
    return CallFunc(first, args, line, cmd.text);
  }

  Result<Value> CallFunc(const Arg& f, std::span<const Value> args, int line, std::string_view at) {
    // The count includes any piped value, so .a | f with f of arity 1 passes the check.
    if (f.func->arity >= 0 && static_cast<size_t>(f.func->arity) != args.size())
      return Err(line, at, "wrong number of args for " + f.name + ": want " + std::to_string(f.func->arity) +
                               " got " + std::to_string(args.size()));
    auto r = f.func->fn(args);
    if (!r) return Err(line, at, "error calling " + f.name + ": " + r.error().message());
    return r;
  }

  Result<Value> EvalArg(const Arg& a, const Value& dot, int line) {
    switch (a.type) {
      case Arg::Type::kDot: return dot;
      case Arg::Type::kNil: return Value();
      case Arg::Type::kConst: return a.constant;
      case Arg::Type::kField: return Select(dot, a.fields);
      case Arg::Type::kVariable:
        // Searches innermost first and stops at base_; the unlocated error gets its position from
        // Locate in EvalCmd.
        for (size_t i = vars_.size(); i-- > base_;)
          if (vars_[i].first == a.name) return Select(vars_[i].second, a.fields);
        return Fail("undefined variable: " + a.name);
      case Arg::Type::kPipe: {
        auto v = EvalPipe(*a.pipe, dot);
        if (!v) return Fail(v.error());
        return Select(*v, a.fields);
      }
      // A function used as an operand of another is called with no arguments, e.g. in f g, g runs
      // first and its result is passed to f.
      case Arg::Type::kFunc: return CallFunc(a, {}, line, a.name);
    }
    return Value();
  }

  // Applies field selectors: table keys (missing: null), record members
  // (missing: error); selecting on null yields null.
  static Result<Value> Select(const Value& base, const std::vector<std::string>& fields) {
    if (fields.empty()) return base;
    const Value* v = &base;
    for (const std::string& f : fields) {
      switch (v->kind()) {
        // A null part ends the chain with null, so with dot {a:{}} the chain .a.b.c yields null
        // instead of an error.
        case Kind::kNull: return Value();
        case Kind::kTable: {
          v = v->Find(f);
          if (!v) return Value();
          break;
        }
        case Kind::kRecord: {
          v = v->Find(f);
          if (!v) return Fail("can't evaluate field " + f + " in type record");
          break;
        }
        default: return Fail("can't evaluate field " + f + " in type " + std::string(v->TypeName()));
      }
    }
    return *v;
  }

  const Program& p_;
  std::string& out_;
  // Names are views into strings held by the Program's pipes and args or the "$" literal, so the
  // Program must outlive the Exec.
  std::vector<std::pair<std::string_view, Value>> vars_;
  // Index of the running template's first variable; lookups never go below it.
  size_t base_ = 0;
  std::string name_;
  int depth_ = 0;
  // Set by Err so that outer Locate calls keep the innermost location.
  bool located_ = false;
};

}  // namespace

// A new Exec per call keeps all mutable state local, so the Program is only read.
Status ExecuteDerived(const Program& p, int index, const Value& data, std::string* out) {
  return Exec(p, out).Run(index, data);
}

}  // namespace quorvin::tmpl
