// Command-line flags in the usual single-dash form: -name value, -name=value,
// --name, boolean flags standing alone; parsing stops at the first non-flag.
#pragma once

#include <string>
#include <vector>

namespace quorvin::flags {

// Outcome of parsing a command line.
enum class ParseResult { kOk, kHelp, kError };

// A set of text and boolean flags bound to caller-owned variables.
class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Declares a text flag; *target holds the default and receives the value.
  void String(std::string name, std::string* target, std::string usage);
  // Declares a boolean flag; *target holds the default.
  void Bool(std::string name, bool* target, std::string usage);

  // Parses args (without the program name). On kError the error line and
  // the usage text have been written to err_out; on kHelp the usage text.
  ParseResult Parse(const std::vector<std::string>& args, std::string& err_out);

  // The usage text listing every flag with its help text and default.
  std::string Usage() const;
  // Arguments left after the first non-flag argument.
  const std::vector<std::string>& Args() const { return rest_; }

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string* text = nullptr;
    bool* boolean = nullptr;
    std::string default_text;
  };
  Flag* Find(const std::string& name);
  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace quorvin::flags
