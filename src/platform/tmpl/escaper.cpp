// Contextual escaping: walks each template from the HTML text context,
// tracks the context through literal text, branches, loops and template
// calls, and derives a copy of every tree in which each output action
// carries the escaper chain for the context it writes into. A template
// called from several contexts gets one derived copy per context.
#include <algorithm>
#include <map>
#include <set>

#include "platform/tmpl/builtins.h"
#include "platform/tmpl/context.h"
#include "platform/tmpl/program.h"

namespace quorvin::tmpl {
namespace {

bool IsComment(State s) {
  return s == State::kHTMLCmt || s == State::kJSBlockCmt || s == State::kJSLineCmt ||
         s == State::kCSSBlockCmt || s == State::kCSSLineCmt;
}

class Escaper {
 public:
  explicit Escaper(Program* p) : p_(p) {}

  Result<int> Entry(const std::string& name) {
    auto r = Call(name, Context{}, 0);
    if (!r) return Fail(r.error());
    if (r->second.state != State::kText)
      return Fail("html/template:" + name + ": ends in a non-text context: " + r->second.Key());
    return r->first;
  }

 private:
  struct Active {
    int index;
    bool assumed = false;  // a recursive call assumed the output context
  };

  std::unexpected<Error> Err(int line, const std::string& msg) const {
    return Fail("html/template:" + names_.back() + ":" + std::to_string(line) + ": " + msg);
  }

  // Escapes template `name` for starting context c; returns the derived
  // tree's index and the context it ends in.
  Result<std::pair<int, Context>> Call(const std::string& name, const Context& c, int line) {
    std::string key = name + "$" + c.Key();
    if (auto it = done_.find(key); it != done_.end()) return it->second;
    if (auto it = failed_.find(key); it != failed_.end()) return Fail(it->second);
    if (auto it = active_.find(key); it != active_.end()) {
      it->second.assumed = true;  // recursion: assume it ends where it began
      return std::pair{it->second.index, c};
    }
    auto tree = p_->trees.find(name);
    if (tree == p_->trees.end()) {
      if (names_.empty()) return Fail("html/template: \"" + name + "\" is undefined");
      return Err(line, "no such template \"" + name + "\"");
    }
    int index = static_cast<int>(p_->derived.size());
    p_->derived.push_back(Derived{name, {}});
    active_[key] = Active{index};
    names_.push_back(name);
    NodeList out;
    auto end = Walk(tree->second, c, &out);
    names_.pop_back();
    bool assumed = active_[key].assumed;
    active_.erase(key);
    if (end && assumed && !(*end == c))
      end = Fail("html/template:" + name + ": cannot compute output context for template " + name);
    if (!end) {
      failed_[key] = end.error();
      return Fail(end.error());
    }
    p_->derived[index].list = std::move(out);
    done_[key] = {index, *end};
    return std::pair{index, *end};
  }

  Result<Context> Walk(const NodeList& in, Context c, NodeList* out) {
    for (const NodePtr& n : in) {
      auto next = Visit(*n, c, out);
      if (!next) return Fail(next.error());
      c = std::move(*next);
    }
    return c;
  }

  Result<Context> Visit(const Node& n, const Context& c, NodeList* out) {
    switch (n.type) {
      case Node::Type::kText: {
        std::string emitted;
        Context after = AfterText(c, n.text, &emitted);
        if (after.state == State::kError) return Err(n.line, after.error);
        if (!emitted.empty()) {
          auto t = std::make_shared<Node>(n);
          t->text = std::move(emitted);
          out->push_back(std::move(t));
        }
        return after;
      }
      case Node::Type::kAction: return Action(n, c, out);
      case Node::Type::kIf:
      case Node::Type::kWith: return Branch(n, c, out);
      case Node::Type::kRange: return Range(n, c, out);
      case Node::Type::kTemplate: {
        auto r = Call(n.text, c, n.line);
        if (!r) return Fail(r.error());
        auto t = std::make_shared<Node>(n);
        t->target = r->first;
        out->push_back(std::move(t));
        return r->second;
      }
      case Node::Type::kBreak:
      case Node::Type::kContinue:
        if (!loop_exits_.empty()) loop_exits_.back().push_back(c);
        out->push_back(std::make_shared<Node>(n));
        return c;
    }
    return c;
  }

  Result<Context> Action(const Node& n, const Context& in, NodeList* out) {
    auto a = std::make_shared<Node>(n);
    if (!n.pipe->vars.empty()) {  // an assignment writes nothing
      out->push_back(std::move(a));
      return in;
    }
    Context c = Nudge(in);
    auto predefined = PredefinedEscaper(*n.pipe, c);
    if (!predefined) return Err(n.line, predefined.error().message());
    std::vector<Esc>& s = a->escapers;
    switch (c.state) {
      case State::kURL:
      case State::kCSSDqStr:
      case State::kCSSSqStr:
      case State::kCSSDqURL:
      case State::kCSSSqURL:
      case State::kCSSURL: {
        bool css_str = c.state == State::kCSSDqStr || c.state == State::kCSSSqStr;
        switch (c.url) {
          case UrlPart::kNone:
            s.push_back(Esc::kURLFilter);
            s.push_back(css_str ? Esc::kCSSEscape : Esc::kURLNorm);
            break;
          case UrlPart::kPreQuery: s.push_back(css_str ? Esc::kCSSEscape : Esc::kURLNorm); break;
          case UrlPart::kQueryOrFrag: s.push_back(Esc::kURLEscape); break;
          case UrlPart::kUnknown:
            return Err(n.line, "{{" + n.pipe->text + "}} appears in an ambiguous context within a URL");
        }
        break;
      }
      case State::kJS:
        s.push_back(Esc::kJSVal);
        c.js = JsCtx::kDivOp;  // a '/' after a value divides
        break;
      case State::kJSDqStr:
      case State::kJSSqStr: s.push_back(Esc::kJSStr); break;
      case State::kJSBqStr: s.push_back(Esc::kJSBqStr); break;
      case State::kJSRegexp: s.push_back(Esc::kJSRegexp); break;
      case State::kCSS: s.push_back(Esc::kCSSValue); break;
      case State::kText: s.push_back(Esc::kHTML); break;
      case State::kRCDATA: s.push_back(Esc::kRCDATA); break;
      case State::kAttr: break;
      case State::kAttrName: s.push_back(Esc::kHTMLName); break;
      case State::kSrcset: s.push_back(Esc::kSrcset); break;
      default:
        if (IsComment(c.state)) {
          s.push_back(Esc::kComment);
          break;
        }
        return Err(n.line, "{{" + n.pipe->text + "}} appears in an unexpected context " + c.Key());
    }
    if (c.delim == Delim::kSpaceOrTagEnd) {
      s.push_back(Esc::kNospace);
    } else if (c.delim != Delim::kNone) {
      s.push_back(Esc::kAttr);
    }
    if (!predefined->empty()) MergePredefined(*predefined, *a);
    out->push_back(std::move(a));
    return c;
  }

  // The name of the html or urlquery call that ends the pipeline, or "".
  // Anywhere else in a pipeline, or html in an unquoted attribute value,
  // such a call is refused: the escaping added after it would undo it.
  static Result<std::string> PredefinedEscaper(const Pipe& pipe, const Context& c) {
    std::string found;
    for (size_t i = 0; i < pipe.cmds.size(); i++) {
      const Arg& head = pipe.cmds[i].args[0];
      if (head.type != Arg::Type::kFunc || (head.name != "html" && head.name != "urlquery")) continue;
      if (i + 1 < pipe.cmds.size() ||
          (c.state == State::kAttr && c.delim == Delim::kSpaceOrTagEnd && head.name == "html"))
        return Fail("predefined escaper \"" + head.name + "\" disallowed in template");
      found = head.name;
    }
    return found;
  }

  // A pipeline that ends in html or urlquery gets that function in place
  // of the context's equivalent escaper instead of being escaped twice.
  // When escapers must run before it, the call moves from the pipeline into
  // the chain, and a lone call with arguments ({{html .X}}) leaves behind
  // the text of its arguments.
  static void MergePredefined(const std::string& name, Node& a) {
    bool html = name == "html";
    auto same = [html](Esc e) {
      return html ? e == Esc::kHTML || e == Esc::kAttr || e == Esc::kRCDATA
                  : e == Esc::kURLEscape || e == Esc::kURLNorm;
    };
    auto it = std::find_if(a.escapers.begin(), a.escapers.end(), same);
    if (it == a.escapers.end()) return;
    if (it == a.escapers.begin()) {
      a.escapers.erase(it);
      return;
    }
    *it = html ? Esc::kHTMLFunc : Esc::kQueryFunc;
    auto pipe = std::make_shared<Pipe>(*a.pipe);
    if (pipe->cmds.size() > 1) {
      pipe->cmds.pop_back();
    } else {
      pipe->cmds[0].args[0].func = FindBuiltin("print");
    }
    a.pipe = std::move(pipe);
  }

  Result<Context> Branch(const Node& n, const Context& c, NodeList* out) {
    auto b = std::make_shared<Node>(n);
    b->list.clear();
    b->else_list.clear();
    auto then = Walk(n.list, c, &b->list);
    if (!then) return Fail(then.error());
    auto alt = Walk(n.else_list, c, &b->else_list);
    if (!alt) return Fail(alt.error());
    Context joined = Join(*then, *alt, n.type == Node::Type::kIf ? "{{if}}" : "{{with}}");
    if (joined.state == State::kError) return Err(n.line, joined.error);
    out->push_back(std::move(b));
    return joined;
  }

  // A loop body must end in the context it starts in (after joining), so
  // every iteration escapes the same way.
  Result<Context> Range(const Node& n, const Context& c, NodeList* out) {
    auto r = std::make_shared<Node>(n);
    Context start = c;
    Context joined;
    for (int pass = 0; pass < 3; pass++) {
      r->list.clear();
      loop_exits_.emplace_back();
      auto body = Walk(n.list, start, &r->list);
      std::vector<Context> exits = std::move(loop_exits_.back());
      loop_exits_.pop_back();
      if (!body) return Fail(body.error());
      joined = Join(start, *body, "{{range}}");
      for (const Context& e : exits) joined = Join(joined, e, "{{range}}");
      if (joined.state == State::kError) return Err(n.line, joined.error);
      if (joined == start) break;
      if (pass == 2) return Err(n.line, "on range loop re-entry: context does not settle: " + joined.Key());
      start = joined;
    }
    r->else_list.clear();
    auto alt = Walk(n.else_list, c, &r->else_list);
    if (!alt) return Fail(alt.error());
    Context end = Join(joined, *alt, "{{range}}");
    if (end.state == State::kError) return Err(n.line, end.error);
    out->push_back(std::move(r));
    return end;
  }

  Program* p_;
  std::map<std::string, std::pair<int, Context>> done_;
  std::map<std::string, Active> active_;
  std::map<std::string, Error> failed_;
  std::vector<std::string> names_;
  std::vector<std::vector<Context>> loop_exits_;
};

}  // namespace

void EscapeAll(Program* p) {
  Escaper e(p);
  for (const auto& [name, tree] : p->trees) p->entries.insert_or_assign(name, e.Entry(name));
}

}  // namespace quorvin::tmpl
