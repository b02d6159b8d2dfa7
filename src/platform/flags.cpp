/*
 * Keeps each declared flag as a name, a help text and a pointer to a caller's string or bool.
 * Parse writes values through those pointers while walking the arguments left to right. Parsing
 * stops at the first non-flag word or after "--", and the words from there on are kept for Args.
 */
#include "platform/flags.h"

#include <algorithm>

namespace quorvin::flags {

void FlagSet::String(std::string name, std::string* target, std::string usage) {
  // The default that Usage shows is copied from *target now, before any parse.
  flags_.push_back({std::move(name), std::move(usage), target, nullptr, *target});
}

void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), nullptr, target, *target ? "true" : "false"});
}

FlagSet::Flag* FlagSet::Find(const std::string& name) {
  for (auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

static bool ParseBool(const std::string& v, bool* out) {
  static const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto* t : kTrue) if (v == t) { *out = true; return true; }
  for (auto* f : kFalse) if (v == f) { *out = false; return true; }
  return false;
}

ParseResult FlagSet::Parse(const std::vector<std::string>& args, std::string& err_out) {
  auto fail = [&](const std::string& msg) {
    err_out = msg + "\n" + Usage();
    return ParseResult::kError;
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or any word not starting with '-' ends the flags and is kept in the rest.
    if (a.size() < 2 || a[0] != '-') break;  // not a flag (includes a lone "-")
    size_t dashes = (a[1] == '-') ? 2 : 1;
    if (dashes == 2 && a.size() == 2) { ++i; break; }  // "--" ends the flags
    std::string body = a.substr(dashes);
    // Catches "---x", "-=x" and "--=v".
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + a);
    std::string name = body, value;
    bool has_value = false;
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    Flag* f = Find(name);
    if (f == nullptr) {
      // -h and -help give usage only when no flag of that name is declared.
      if (name == "h" || name == "help") {
        err_out = Usage();
        return ParseResult::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (f->boolean != nullptr) {
      // A bare boolean means true and never takes the next word: "-v false" leaves "false" as the
      // first leftover argument.
      if (!has_value) {
        *f->boolean = true;
      } else if (!ParseBool(value, f->boolean)) {
        return fail("invalid boolean value \"" + value + "\" for -" + name);
      }
      continue;
    }
    if (!has_value) {
      // A text flag without '=' takes the next word, even one starting with '-'.
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    *f->text = value;
  }
  rest_.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
  return ParseResult::kOk;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  std::vector<const Flag*> sorted;
  for (auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (f->text != nullptr) out += " string";
    out += "\n    \t" + f->usage;
    // Empty defaults are left out, and boolean flags never show a default.
    if (f->text != nullptr && !f->default_text.empty()) out += " (default \"" + f->default_text + "\")";
    out += "\n";
  }
  return out;
}

}  // namespace quorvin::flags
