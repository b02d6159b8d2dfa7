// HTML templates in the action syntax of Go's text/template, escaped for
// their context the way Go's html/template does. Parse once at start-up;
// Execute is const and safe to call from many threads at once.
//
//   auto t = Template::Parse("card.html", text, funcs);
//   if (!t) return Wrapped("parse template card", t.error());
//   auto html = t->Execute(Value::Record({{"Title", title}, {"Data", data}}));
//
// Values in output: null (and a missing table key, which yields null)
// prints as "" in HTML, attribute, URL and CSS spots and as null in
// script; print/printf show it as "<nil>". Selecting a field of null yields
// null; a record member that does not exist is an execution error.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "platform/tmpl/func.h"
#include "platform/tmpl/value.h"

namespace quorvin::tmpl {

struct Program;

// One file's name and text.
using File = std::pair<std::string, std::string>;

// A set of named templates: each parsed file's top-level text under the
// file's name, plus every {{define}} and {{block}} the files contain.
class Template {
 public:
  // An empty set: Has is false and Execute fails.
  Template() = default;

  // Parses one file. Syntax errors, unknown functions and undefined
  // variables are returned as "template: <name>:<line>: <message>".
  static Result<Template> Parse(std::string name, std::string_view text, const FuncMap& funcs = {});

  // Parses several files into one set; the first file's template is the
  // default for Execute(data). Later definitions replace earlier ones.
  static Result<Template> ParseFiles(std::span<const File> files, const FuncMap& funcs = {});

  // Executes the default template (the first file's) with data as dot.
  Result<std::string> Execute(const Value& data) const { return Execute(name_, data); }

  // Executes the named template. Escaping errors (a value placed in an
  // ambiguous context, branches ending in different contexts) and runtime
  // errors come back as errors; no partial output is returned.
  Result<std::string> Execute(std::string_view name, const Value& data) const;

  // Whether the set holds a template of that name.
  bool Has(std::string_view name) const;

  // Name of the default template.
  const std::string& name() const { return name_; }

 private:
  std::shared_ptr<const Program> prog_;
  std::string name_;
};

}  // namespace quorvin::tmpl
