/*
 * Builds a template set by parsing every file into one shared Program and escaping all of its
 * trees, then runs a named entry against that Program. Copies of a Template share the Program
 * through prog_, which points to const data, so Execute only reads it.
 */
#include "platform/tmpl/template.h"

#include "platform/tmpl/program.h"

namespace quorvin::tmpl {

// The single file is wrapped in a one-element span, so one-file and many-file parsing share one
// path and one error format.
Result<Template> Template::Parse(std::string name, std::string_view text, const FuncMap& funcs) {
  File file{std::move(name), std::string(text)};
  return ParseFiles(std::span<const File>(&file, 1), funcs);
}

Result<Template> Template::ParseFiles(std::span<const File> files, const FuncMap& funcs) {
  auto prog = std::make_shared<Program>();
  prog->funcs = funcs;  // trees point into this copy, which never moves
  for (const auto& [name, text] : files) {
    auto st = ParseFile(name, text, prog->funcs, &prog->trees);
    // A parse error in any file discards the whole set, and later files are not parsed.
    if (!st) return Fail(st.error());
  }
  EscapeAll(prog.get());
  Template t;
  t.prog_ = std::move(prog);
  // With no files the default name is empty, so Execute(data) fails as undefined unless an entry
  // has the empty name.
  t.name_ = files.empty() ? std::string() : files.front().first;
  return t;
}

Result<std::string> Template::Execute(std::string_view name, const Value& data) const {
  if (!prog_) return Fail("html/template: \"" + std::string(name) + "\" is undefined");
  auto it = prog_->entries.find(name);
  if (it == prog_->entries.end()) return Fail("html/template: \"" + std::string(name) + "\" is undefined");
  // The entry exists but escaping it failed at load time, so that stored error comes back on every
  // call.
  if (!it->second) return Fail(it->second.error());
  std::string out;
  auto st = ExecuteDerived(*prog_, *it->second, data, &out);
  if (!st) return Fail(st.error());
  return out;
}

// This checks parsed trees rather than entries, so a name whose escaping failed still counts as
// present.
bool Template::Has(std::string_view name) const { return prog_ && prog_->trees.contains(name); }

}  // namespace quorvin::tmpl
