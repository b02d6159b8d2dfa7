/*
 * Turns template source into named parse trees in two passes: a Lexer splits the whole text into
 * text runs and action tokens, applying trim markers and dropping comments, and a
 * recursive-descent Parser builds Node lists from that token vector. Each {{define}} and {{block}}
 * body is stored in the caller's TreeMap under its own name as soon as it is parsed, and the
 * top-level list is stored under the file name last. The parser keeps a stack of declared variable
 * names so undefined ones fail at parse time, resolves function names against the caller's FuncMap
 * before the built-ins, and bounds recursion with a nesting counter.
 */
#include "platform/tmpl/parser.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "platform/tmpl/builtins.h"
#include "platform/tmpl/utf8.h"

namespace quorvin::tmpl {
namespace {

// The characters a trim marker removes; the same set separates tokens inside an action.
constexpr std::string_view kTrimSpace = " \t\r\n";

enum class Tok {
  kText, kLeft, kRight, kIdent, kKeyword, kField, kVariable, kDot, kString, kNumber,
  kBool, kNil, kPipe, kLParen, kRParen, kComma, kDeclare, kAssign, kEOF,
};

struct Token {
  Tok type;
  std::string text;  // identifier, keyword, field/variable name, source form
  int line = 0;
  // Operand chains a field onto a term only when this is false, so $x.a selects a field while $x
  // .a gives two operands.
  bool space_before = false;
  Value value;  // strings, numbers, chars, booleans
};

Token MakeToken(Tok type, std::string text, int line, bool space = false) {
  Token t{type, std::move(text), line, space, Value()};
  return t;
}

bool IsKeyword(std::string_view w) {
  for (std::string_view k : {"if", "else", "end", "range", "with", "define", "template", "block", "break", "continue"})
    if (w == k) return true;
  return false;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits template text into text runs and action tokens, applying the trim
// markers "{{- " and " -}}" and dropping comments.
class Lexer {
 public:
  Lexer(std::string_view name, std::string_view s) : name_(name), s_(s) {}

  // Each pass emits the text before the next "{{" and then lexes one action; the last pass finds
  // no "{{", emits the tail and stops. trim_next carries a "-}}" from one action over to the text
  // after it.
  Result<std::vector<Token>> Run() {
    bool trim_next = false;
    while (pos_ <= s_.size()) {
      size_t open = s_.find("{{", pos_);
      std::string_view text = s_.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_);
      int text_line = line_;
      CountLines(text);
      // A left trim needs whitespace after "{{-", so "{{-3}}" is an action holding the number -3
      // while "{{- 3}}" trims the text before it.
      bool trim_left = open != std::string_view::npos && s_.substr(open).starts_with("{{-") && open + 3 < s_.size() &&
                       kTrimSpace.find(s_[open + 3]) != std::string_view::npos;
      if (trim_next) {
        size_t b = text.find_first_not_of(kTrimSpace);
        text = b == std::string_view::npos ? std::string_view() : text.substr(b);
      }
      // Example: "a \n{{- .x}}" emits text "a"; text that is all whitespace vanishes and no token
      // is made for it.
      if (trim_left) {
        size_t e = text.find_last_not_of(kTrimSpace);
        text = e == std::string_view::npos ? std::string_view() : text.substr(0, e + 1);
      }
      if (!text.empty()) toks_.push_back(MakeToken(Tok::kText, std::string(text), text_line));
      if (open == std::string_view::npos) break;
      // Skips "{{", or "{{-" plus the one whitespace character that made it a trim marker.
      pos_ = open + (trim_left ? 4 : 2);
      auto trim = Action();
      if (!trim) return Fail(trim.error());
      trim_next = *trim;
    }
    toks_.push_back(MakeToken(Tok::kEOF, "", line_));
    // The vector always ends with kEOF, which the parser's clamped lookahead depends on.
    return std::move(toks_);
  }

 private:
  std::unexpected<Error> Err(const std::string& msg) {
    return Fail("template: " + std::string(name_) + ":" + std::to_string(line_) + ": " + msg);
  }

  void CountLines(std::string_view t) {
    for (char c : t)
      if (c == '\n') line_++;
  }

  // Lexes one action after its opening delimiter; returns whether it ends
  // with a trim marker.
  Result<bool> Action() {
    if (s_.substr(pos_).starts_with("/*")) {
      size_t end = s_.find("*/", pos_ + 2);
      if (end == std::string_view::npos) return Err("unclosed comment");
      CountLines(s_.substr(pos_, end - pos_));
      pos_ = end + 2;
      if (s_.substr(pos_).starts_with("}}")) {
        pos_ += 2;
        return false;
      }
      if (s_.substr(pos_).starts_with(" -}}")) {
        pos_ += 4;
        return true;
      }
      return Err("comment ends before closing delimiter");
    }
    toks_.push_back(MakeToken(Tok::kLeft, "{{", line_));
    while (true) {
      bool space = false;
      while (pos_ < s_.size() && kTrimSpace.find(s_[pos_]) != std::string_view::npos) {
        if (s_[pos_] == '\n') line_++;
        pos_++;
        space = true;
      }
      if (pos_ >= s_.size()) return Err("unclosed action");
      std::string_view rest = s_.substr(pos_);
      // A right trim counts only after whitespace, so "x -}}" trims while "x-}}" sends '-' to
      // Item, which reports it as an unrecognized character.
      if (space && rest.starts_with("-}}")) {
        toks_.push_back(MakeToken(Tok::kRight, "}}", line_));
        pos_ += 3;
        return true;
      }
      if (rest.starts_with("}}")) {
        toks_.push_back(MakeToken(Tok::kRight, "}}", line_));
        pos_ += 2;
        return false;
      }
      // Item either consumes at least one character or fails, so this loop always advances.
      auto st = Item(space);
      if (!st) return Fail(st.error());
    }
  }

  Status Item(bool space) {
    char c = s_[pos_];
    // Starts as kEOF carrying the whitespace flag; each branch below sets the real type before
    // pushing.
    Token t = MakeToken(Tok::kEOF, "", line_, space);
    auto simple = [&](Tok type, size_t n) {
      t.type = type;
      t.text = std::string(s_.substr(pos_, n));
      pos_ += n;
      toks_.push_back(std::move(t));
      return Status{};
    };
    switch (c) {
      case '|': return simple(Tok::kPipe, 1);
      case '(': return simple(Tok::kLParen, 1);
      case ')': return simple(Tok::kRParen, 1);
      case ',': return simple(Tok::kComma, 1);
      case '=': return simple(Tok::kAssign, 1);
      case ':':
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '=') return simple(Tok::kDeclare, 2);
        return Err("expected :=");
      case '"': return QuotedString(std::move(t));
      // Raw strings take the body verbatim with no escapes and may span lines, unlike
      // double-quoted ones; line_ advances for the newlines inside.
      case '`': {
        size_t end = s_.find('`', pos_ + 1);
        if (end == std::string_view::npos) return Err("unterminated raw quoted string");
        std::string_view body = s_.substr(pos_ + 1, end - pos_ - 1);
        t.type = Tok::kString;
        t.text = std::string(s_.substr(pos_, end + 1 - pos_));
        t.value = Value(std::string(body));
        CountLines(body);
        pos_ = end + 1;
        toks_.push_back(std::move(t));
        return {};
      }
      case '\'': return CharConstant(std::move(t));
      case '$': {
        // A "$" with no identifier characters after it is the variable $ itself.
        size_t end = pos_ + 1;
        while (end < s_.size() && IsIdentChar(s_[end])) end++;
        return simple(Tok::kVariable, end - pos_);
      }
      case '.': {
        // ".5" lexes as a number and ".name" as a field token whose text omits the dot; any other
        // "." is dot.
        if (pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))) return Number(std::move(t));
        if (pos_ + 1 < s_.size() && IsIdentStart(s_[pos_ + 1])) {
          size_t end = pos_ + 1;
          while (end < s_.size() && IsIdentChar(s_[end])) end++;
          t.type = Tok::kField;
          t.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
          pos_ = end;
          toks_.push_back(std::move(t));
          return {};
        }
        return simple(Tok::kDot, 1);
      }
      default: break;
    }
    // A sign starts a number only when a digit or '.' follows, e.g. "-2" or "+.5".
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        ((c == '-' || c == '+') && pos_ + 1 < s_.size() &&
         (std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])) || s_[pos_ + 1] == '.')))
      return Number(std::move(t));
    if (IsIdentStart(c)) {
      size_t end = pos_;
      while (end < s_.size() && IsIdentChar(s_[end])) end++;
      std::string word(s_.substr(pos_, end - pos_));
      t.text = word;
      // true, false and nil become literals here, so they can never name a function.
      if (word == "true" || word == "false") {
        t.type = Tok::kBool;
        t.value = Value(word == "true");
      } else if (word == "nil") {
        t.type = Tok::kNil;
      } else {
        t.type = IsKeyword(word) ? Tok::kKeyword : Tok::kIdent;
      }
      pos_ = end;
      toks_.push_back(std::move(t));
      return {};
    }
    size_t n;
    // The offending character is decoded from the input so the message shows its code point.
    char32_t r = DecodeRune(s_, pos_, &n);
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
    return Err("unrecognized character in action: " + std::string(buf));
  }

  // Decodes one escape after a backslash at s_[i]; advances i.
  Status Escape(size_t& i, std::string& out, char quote) {
    if (i >= s_.size()) return Err("unterminated quoted string");
    char e = s_[i++];
    switch (e) {
      case 'a': out += '\a'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'v': out += '\v'; return {};
      case '\\': out += '\\'; return {};
      case 'x': case 'u': case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > s_.size()) return Err("invalid syntax in quoted string");
        uint32_t v = 0;
        auto r = std::from_chars(s_.data() + i, s_.data() + i + n, v, 16);
        // from_chars must consume all n characters, so "\x4" followed by a non-hex character is
        // rejected.
        if (r.ptr != s_.data() + i + n) return Err("invalid syntax in quoted string");
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          AppendRune(out, v);
        }
        return {};
      }
      default:
        // Besides the fixed list, only the enclosing literal's own quote may be escaped, so \'
        // fails in a double-quoted string and \" in a character constant.
        if (e == quote) {
          out += e;
          return {};
        }
        // Octal escapes take exactly three digits counting the one already read, e.g. \101 gives
        // byte 65; values over 255 such as \400 are rejected.
        if (e >= '0' && e <= '7' && i + 1 < s_.size()) {
          uint32_t v = 0;
          auto r = std::from_chars(s_.data() + i - 1, s_.data() + i + 2, v, 8);
          if (r.ptr != s_.data() + i + 2 || v > 255) return Err("invalid syntax in quoted string");
          out += static_cast<char>(v);
          i += 2;
          return {};
        }
        return Err("invalid syntax in quoted string");
    }
  }

  Status QuotedString(Token t) {
    std::string val;
    size_t i = pos_ + 1;
    while (true) {
      // Double-quoted strings cannot span lines.
      if (i >= s_.size() || s_[i] == '\n') return Err("unterminated quoted string");
      char c = s_[i];
      if (c == '"') break;
      if (c == '\\') {
        i++;
        auto st = Escape(i, val, '"');
        if (!st) return Fail(st.error());
        continue;
      }
      val += c;
      i++;
    }
    t.type = Tok::kString;
    // text keeps the quoted source form for messages and pipeline text; value holds the decoded
    // string.
    t.text = std::string(s_.substr(pos_, i + 1 - pos_));
    t.value = Value(std::move(val));
    pos_ = i + 1;
    toks_.push_back(std::move(t));
    return {};
  }

  // A character constant becomes a kNumber token holding the code point, e.g. 'a' gives 97.
  Status CharConstant(Token t) {
    size_t i = pos_ + 1;
    if (i >= s_.size()) return Err("unterminated character constant");
    char32_t r;
    if (s_[i] == '\\') {
      i++;
      std::string tmp;
      auto st = Escape(i, tmp, '\'');
      if (!st) return Fail(st.error());
      size_t n;
      r = tmp.empty() ? 0 : DecodeRune(tmp, 0, &n);
      // A one-byte escape such as '\xff' yields that byte's value, 255, instead of a decoded rune.
      if (tmp.size() == 1) r = static_cast<unsigned char>(tmp[0]);
    } else {
      size_t n;
      r = DecodeRune(s_, i, &n);
      i += n;
    }
    // Exactly one character or one escape may sit between the quotes.
    if (i >= s_.size() || s_[i] != '\'') return Err("unterminated character constant");
    t.type = Tok::kNumber;
    t.text = std::string(s_.substr(pos_, i + 1 - pos_));
    t.value = Value(static_cast<int64_t>(r));
    pos_ = i + 1;
    toks_.push_back(std::move(t));
    return {};
  }

  // Takes a greedy run of identifier characters, dots and exponent signs and lets ParseNumber
  // accept or reject it whole, so "1x" or "1.2.3" fails as bad number syntax instead of splitting
  // into tokens.
  Status Number(Token t) {
    size_t end = pos_;
    if (s_[end] == '+' || s_[end] == '-') end++;
    bool hex = s_.substr(end).starts_with("0x") || s_.substr(end).starts_with("0X");
    while (end < s_.size()) {
      char c = s_[end];
      if (IsIdentChar(c) || c == '.') {
        end++;
      } else if ((c == '+' || c == '-') &&
                 ((!hex && (s_[end - 1] == 'e' || s_[end - 1] == 'E')) || s_[end - 1] == 'p' || s_[end - 1] == 'P')) {
        end++;
      } else {
        break;
      }
    }
    std::string src(s_.substr(pos_, end - pos_));
    auto v = ParseNumber(src);
    if (!v) return Err("bad number syntax: \"" + src + "\"");
    t.type = Tok::kNumber;
    t.text = src;
    t.value = *v;
    pos_ = end;
    toks_.push_back(std::move(t));
    return {};
  }

  // Underscores are dropped first, so "1_000" parses as 1000.
  static std::optional<Value> ParseNumber(const std::string& src) {
    std::string s;
    for (char c : src)
      if (c != '_') s += c;
    bool neg = !s.empty() && s[0] == '-';
    std::string body = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? s.substr(1) : s;
    if (body.empty()) return std::nullopt;
    bool hex = body.starts_with("0x") || body.starts_with("0X");
    // In hex, e is a digit, so only p or '.' makes a float; decimals become floats with '.', e or
    // E.
    bool is_float = hex ? body.find_first_of("pP.") != std::string::npos
                        : body.find_first_of(".eE") != std::string::npos;
    if (!is_float) {
      int base = 10;
      std::string digits = body;
      if (hex) {
        base = 16, digits = body.substr(2);
      } else if (body.starts_with("0b") || body.starts_with("0B")) {
        base = 2, digits = body.substr(2);
      } else if (body.starts_with("0o") || body.starts_with("0O")) {
        base = 8, digits = body.substr(2);
      } else if (body.size() > 1 && body[0] == '0') {
        base = 8, digits = body.substr(1);
      }
      uint64_t u = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
      if (digits.empty() || r.ptr != digits.data() + digits.size() || r.ec != std::errc()) return std::nullopt;
      // The magnitude may reach INT64_MAX, or one more when negative, so -9223372036854775808 is
      // accepted; the negation is done in unsigned arithmetic before the cast.
      if (u > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) return std::nullopt;
      return Value(neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u));
    }
    char* endp = nullptr;
    errno = 0;
    double d = std::strtod(s.c_str(), &endp);
    // strtod reads the signed, underscore-free text and must consume all of it.
    if (endp != s.c_str() + s.size()) return std::nullopt;
    return Value(d);
  }

  std::string_view name_;
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<Token> toks_;
};

// How a List stopped: at {{end}}, consumed with its delimiter; at {{else}}, with the rest of the
// action left for the caller; or at end of input.
enum class End { kEnd, kElse, kEOF };

class Parser {
 public:
  Parser(std::string_view name, std::vector<Token> toks, const FuncMap& funcs, TreeMap* trees)
      : name_(name), toks_(std::move(toks)), funcs_(funcs), trees_(trees) {}

  // The top level must run to end of input, so a stray {{end}} or {{else}} is an error; its list
  // is stored under the file name after any defines it held.
  Status Run() {
    vars_ = {"$"};
    auto list = List(true);
    if (!list) return Fail(list.error());
    if (list->second != End::kEOF) return Err(Prev().line, list->second == End::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
    Add(std::string(name_), std::move(list->first));
    return {};
  }

 private:
  using ListResult = Result<std::pair<NodeList, End>>;

  std::unexpected<Error> Err(int line, const std::string& msg) {
    return Fail("template: " + std::string(name_) + ":" + std::to_string(line) + ": " + msg);
  }
  // Reads past the end clamp to the final kEOF token, so lookahead never leaves the vector and
  // keeps seeing EOF.
  const Token& Peek(size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  const Token& Next() { return toks_[std::min(pos_++, toks_.size() - 1)]; }
  // The token just consumed; end-of-input errors use it to report the last line seen.
  const Token& Prev() const { return toks_[pos_ == 0 ? 0 : std::min(pos_ - 1, toks_.size() - 1)]; }

  static std::string Describe(const Token& t) {
    switch (t.type) {
      case Tok::kEOF: return "EOF";
      case Tok::kRight: return "right delimiter";
      case Tok::kText: return "text";
      case Tok::kKeyword: return "<" + t.text + ">";
      case Tok::kField: return "<." + t.text + ">";
      default: return "\"" + t.text + "\"";
    }
  }

  // Adds a named tree; an empty body does not replace a non-empty one.
  void Add(std::string name, NodeList list) {
    auto it = trees_->find(name);
    // Whitespace-only text counts as empty, so a file holding only {{define}}s leaves an earlier
    // non-empty tree of the file's name untouched.
    if (it != trees_->end() && IsEmpty(list) && !IsEmpty(it->second)) return;
    (*trees_)[name] = std::move(list);
  }

  static bool IsEmpty(const NodeList& l) {
    for (const auto& n : l)
      if (n->type != Node::Type::kText || n->text.find_first_not_of(kTrimSpace) != std::string::npos) return false;
    return true;
  }

  Status ExpectRight(std::string_view context) {
    const Token& t = Next();
    if (t.type != Tok::kRight) return Err(t.line, "unexpected " + Describe(t) + " in " + std::string(context));
    return {};
  }

  // Parses nodes up to {{end}}, {{else}} or the end of input.
  ListResult List(bool top) {
    // Every list level counts toward the nesting limit, as do controls and pipelines.
    Nesting nest(nesting_);
    if (nest.too_deep()) return Err(Peek().line, "nesting too deep");
    NodeList list;
    while (true) {
      const Token& t = Next();
      if (t.type == Tok::kEOF) return std::pair{std::move(list), End::kEOF};
      if (t.type == Tok::kText) {
        auto n = std::make_shared<Node>();
        n->type = Node::Type::kText;
        n->line = t.line;
        n->text = t.text;
        list.push_back(std::move(n));
        continue;
      }
      // t is the left delimiter.
      const Token& k = Peek();
      if (k.type == Tok::kKeyword) {
        if (k.text == "end") {
          // {{end}} is consumed through its right delimiter here, while {{else}} leaves the rest
          // of its action for Control, which may read "if ..." after it.
          Next();
          auto st = ExpectRight("end");
          if (!st) return Fail(st.error());
          return std::pair{std::move(list), End::kEnd};
        }
        if (k.text == "else") {
          Next();
          return std::pair{std::move(list), End::kElse};
        }
      }
      // Define returns a null node: its body went into trees_ and adds nothing to this list.
      auto node = Action(top);
      if (!node) return Fail(node.error());
      if (*node) list.push_back(std::move(*node));
    }
  }

  Result<NodePtr> Action(bool top) {
    const Token& t = Peek();
    if (t.type == Tok::kKeyword) {
      Next();
      const std::string& kw = t.text;
      if (kw == "if" || kw == "range" || kw == "with") return Control(kw, t.line);
      if (kw == "define") {
        // define is accepted only in the top-level list, never inside a body.
        if (!top) return Err(t.line, "unexpected <define> in command");
        return Define(t.line);
      }
      if (kw == "template" || kw == "block") return TemplateCall(kw, t.line);
      if (kw == "break" || kw == "continue") {
        // range_depth_ counts only range bodies being parsed, and block bodies reset it to zero,
        // so a break in a block body nested in a range is rejected.
        if (range_depth_ == 0) return Err(t.line, "{{" + kw + "}} outside {{range}}");
        auto st = ExpectRight(kw);
        if (!st) return Fail(st.error());
        auto n = std::make_shared<Node>();
        n->type = kw == "break" ? Node::Type::kBreak : Node::Type::kContinue;
        n->line = t.line;
        return NodePtr(n);
      }
      return Err(t.line, "unexpected <" + kw + ">");
    }
    int line = t.line;
    auto pipe = Pipeline("command", true, false, Tok::kRight);
    if (!pipe) return Fail(pipe.error());
    auto n = std::make_shared<Node>();
    n->type = Node::Type::kAction;
    n->line = line;
    n->pipe = std::move(*pipe);
    return NodePtr(n);
  }

  // if / range / with, after the keyword; consumes through the {{end}}.
  Result<NodePtr> Control(const std::string& kw, int line) {
    Nesting nest(nesting_);
    if (nest.too_deep()) return Err(line, "nesting too deep");
    // Variables declared in the control pipeline or its branches go out of scope when the control
    // ends, matching what Exec drops at run time.
    size_t mark = vars_.size();
    auto pipe = Pipeline(kw, true, kw == "range", Tok::kRight);
    if (!pipe) return Fail(pipe.error());
    auto n = std::make_shared<Node>();
    n->type = kw == "if" ? Node::Type::kIf : kw == "range" ? Node::Type::kRange : Node::Type::kWith;
    n->line = line;
    n->pipe = std::move(*pipe);
    // Raised only around the main body; the else branch is not a loop body.
    if (kw == "range") range_depth_++;
    auto body = List(false);
    if (kw == "range") range_depth_--;
    if (!body) return Fail(body.error());
    n->list = std::move(body->first);
    if (body->second == End::kEOF) return Err(Prev().line, "unexpected EOF");
    if (body->second == End::kElse) {
      const Token& k = Peek();
      // "{{else if x}}" under if, or "{{else with x}}" under with, parses as a nested control in
      // the else branch that shares this {{end}}; range has no such chain, so "{{else range}}"
      // fails in ExpectRight.
      if (k.type == Tok::kKeyword && k.text == kw && kw != "range") {
        int l = Next().line;
        auto chained = Control(kw, l);  // {{else if}}: shares this {{end}}
        if (!chained) return Fail(chained.error());
        n->else_list.push_back(std::move(*chained));
      } else {
        auto st = ExpectRight("else");
        if (!st) return Fail(st.error());
        auto alt = List(false);
        if (!alt) return Fail(alt.error());
        if (alt->second == End::kEOF) return Err(Prev().line, "unexpected EOF");
        // An else branch must end at {{end}}; a second plain {{else}} is an error.
        if (alt->second == End::kElse) return Err(Prev().line, "expected end; found {{else}}");
        n->else_list = std::move(alt->first);
      }
    }
    vars_.resize(mark);
    return NodePtr(n);
  }

  Result<NodePtr> Define(int line) {
    const Token& t = Next();
    if (t.type != Tok::kString) return Err(t.line, "unexpected " + Describe(t) + " in define clause");
    // The name is the decoded string, so "a" and `a` name the same tree.
    std::string name = t.value.text();
    auto st = ExpectRight("define clause");
    if (!st) return Fail(st.error());
    // A define body gets a fresh scope holding only $; the outer declarations come back
    // afterwards.
    auto saved_vars = std::move(vars_);
    vars_ = {"$"};
    auto body = List(false);
    vars_ = std::move(saved_vars);
    if (!body) return Fail(body.error());
    if (body->second != End::kEnd) return Err(Prev().line, body->second == End::kEOF ? "unexpected EOF" : "unexpected {{else}}");
    Add(name, std::move(body->first));
    return NodePtr();
  }

  Result<NodePtr> TemplateCall(const std::string& kw, int line) {
    const Token& t = Next();
    if (t.type != Tok::kString) return Err(t.line, "unexpected " + Describe(t) + " in " + kw + " clause");
    auto n = std::make_shared<Node>();
    n->type = Node::Type::kTemplate;
    n->line = line;
    n->text = t.value.text();
    // Without a pipeline the call has no argument, and Exec binds $ and dot to null in the callee.
    if (Peek().type == Tok::kRight) {
      Next();
    } else {
      // A template argument cannot declare or assign variables.
      auto pipe = Pipeline(kw, false, false, Tok::kRight);
      if (!pipe) return Fail(pipe.error());
      n->pipe = std::move(*pipe);
    }
    // block stores its body under the callee name through Add, like a define, and also keeps the
    // call node in place so the named tree renders here.
    if (kw == "block") {
      auto saved_vars = std::move(vars_);
      int saved_depth = range_depth_;
      vars_ = {"$"};
      range_depth_ = 0;
      auto body = List(false);
      vars_ = std::move(saved_vars);
      range_depth_ = saved_depth;
      if (!body) return Fail(body.error());
      if (body->second != End::kEnd) return Err(Prev().line, body->second == End::kEOF ? "unexpected EOF" : "unexpected {{else}}");
      Add(n->text, std::move(body->first));
    }
    return NodePtr(n);
  }

  bool Declared(std::string_view v) const {
    for (const auto& d : vars_)
      if (d == v) return true;
    return false;
  }

  // Parses [decl] cmd | cmd ... up to (and including) the token `end`.
  Result<std::shared_ptr<const Pipe>> Pipeline(std::string_view context, bool allow_decl, bool range, Tok end) {
    Nesting nest(nesting_);
    if (nest.too_deep()) return Err(Peek().line, "nesting too deep");
    auto pipe = std::make_shared<Pipe>();
    pipe->line = Peek().line;
    if (allow_decl && Peek().type == Tok::kVariable) {
      auto decl = Declarations(*pipe, context, range);
      if (!decl) return Fail(decl.error());
    }
    while (true) {
      const Token& t = Peek();
      // The closing token is consumed, so the caller resumes after it.
      if (t.type == end) {
        Next();
        break;
      }
      // Any other closer means the pipeline ended early, e.g. "(.a}}" fails with an unexpected
      // right delimiter in parenthesized pipeline.
      if (t.type == Tok::kEOF || t.type == Tok::kRight || t.type == Tok::kRParen) {
        return Err(t.line, "unexpected " + Describe(t) + " in " + std::string(context));
      }
      auto cmd = Command(end);
      if (!cmd) return Fail(cmd.error());
      pipe->cmds.push_back(std::move(*cmd));
      if (Peek().type == Tok::kPipe) {
        Next();
        // A trailing | is rejected, e.g. "{{.a |}}".
        if (Peek().type == end) return Err(Peek().line, "missing command after |");
      }
    }
    if (pipe->cmds.empty()) return Err(pipe->line, "missing value for " + std::string(context));
    // Joins the command texts with " | "; Exec quotes this text in range errors.
    for (size_t i = 0; i < pipe->cmds.size(); i++) {
      if (i) pipe->text += " | ";
      pipe->text += pipe->cmds[i].text;
    }
    return std::shared_ptr<const Pipe>(std::move(pipe));
  }

  // Rewinds and declares nothing unless := or = follows the variable names, so "{{$x}}" and "{{$x
  // | f}}" parse as plain operands.
  Status Declarations(Pipe& pipe, std::string_view context, bool range) {
    size_t save = pos_;
    std::vector<std::string> names;
    while (true) {
      const Token& v = Peek();
      if (v.type != Tok::kVariable) {
        pos_ = save;
        return {};
      }
      names.push_back(v.text);
      Next();
      const Token& op = Peek();
      // A comma is allowed only in a range and only after the first name, allowing "$i, $e :=".
      if (op.type == Tok::kComma && range && names.size() == 1) {
        Next();
        continue;
      }
      if (op.type == Tok::kDeclare || op.type == Tok::kAssign) {
        Next();
        pipe.declare = op.type == Tok::kDeclare;
        break;
      }
      pos_ = save;  // a plain variable operand
      return {};
    }
    if (names.size() > 1 && !range) return Err(Peek().line, "too many declarations in " + std::string(context));
    for (const auto& n : names) {
      // Assignment needs an earlier declaration, e.g. "{{$x = 1}}" before any "$x :=" in scope
      // fails.
      if (!pipe.declare && !Declared(n)) return Err(Peek().line, "undefined variable \"" + n + "\"");
    }
    // The new names stay visible until the enclosing scope resizes vars_ back.
    if (pipe.declare)
      for (const auto& n : names) vars_.push_back(n);
    pipe.vars = std::move(names);
    return {};
  }

  // Collects operands until a | or the pipeline's end, e.g. printf "%d" .n gives three args and
  // the text printf "%d" .n.
  Result<Cmd> Command(Tok end) {
    Cmd cmd;
    while (true) {
      const Token& t = Peek();
      if (t.type == end || t.type == Tok::kPipe) break;
      if (t.type == Tok::kRight || t.type == Tok::kRParen || t.type == Tok::kEOF)
        return Err(t.line, "unexpected " + Describe(t) + " in operand");
      std::string src;
      auto arg = Operand(&src);
      if (!arg) return Fail(arg.error());
      if (!cmd.text.empty()) cmd.text += ' ';
      cmd.text += src;
      cmd.args.push_back(std::move(*arg));
    }
    // A command with no operands, such as the middle of "{{.a | | f}}", is an error.
    if (cmd.args.empty()) return Err(Peek().line, "empty command");
    return cmd;
  }

  Result<Arg> Operand(std::string* src) {
    const Token& t = Next();
    Arg a;
    switch (t.type) {
      case Tok::kIdent: {
        a.type = Arg::Type::kFunc;
        a.name = t.text;
        // Helper functions shadow built-ins, and the and/or short-circuit flags are set only when
        // the name resolves to a built-in, so a helper named and has all its arguments evaluated.
        auto it = funcs_.find(t.text);
        if (it != funcs_.end()) {
          // The Arg keeps a pointer into funcs_, so the FuncMap must outlive any tree that uses
          // it.
          a.func = &it->second;
        } else {
          a.func = FindBuiltin(t.text);
          a.lazy_and = t.text == "and";
          a.lazy_or = t.text == "or";
        }
        if (!a.func) return Err(t.line, "function \"" + t.text + "\" not defined");
        *src = t.text;
        break;
      }
      case Tok::kDot:
        a.type = Arg::Type::kDot;
        *src = ".";
        break;
      case Tok::kField:
        a.type = Arg::Type::kField;
        a.fields.push_back(t.text);
        *src = "." + t.text;
        break;
      case Tok::kVariable:
        // Variables are checked against the declared-name stack while parsing.
        if (!Declared(t.text)) return Err(t.line, "undefined variable \"" + t.text + "\"");
        a.type = Arg::Type::kVariable;
        a.name = t.text;
        *src = t.text;
        break;
      case Tok::kString:
      case Tok::kNumber:
      case Tok::kBool:
        a.type = Arg::Type::kConst;
        a.constant = t.value;
        *src = t.text;
        break;
      case Tok::kNil:
        a.type = Arg::Type::kNil;
        *src = "nil";
        break;
      case Tok::kLParen: {
        auto pipe = Pipeline("parenthesized pipeline", false, false, Tok::kRParen);
        if (!pipe) return Fail(pipe.error());
        a.type = Arg::Type::kPipe;
        a.pipe = std::move(*pipe);
        *src = "(" + a.pipe->text + ")";
        break;
      }
      default: return Err(t.line, "unexpected " + Describe(t) + " in operand");
    }
    // Selectors chain only when written without a space before them: "$x.a.b" and "(.m).k" select,
    // while constants, nil and function names take none.
    while (Peek().type == Tok::kField && !Peek().space_before) {
      const Token& f = Next();
      if (a.type == Arg::Type::kConst || a.type == Arg::Type::kNil || a.type == Arg::Type::kFunc)
        return Err(f.line, "unexpected . after term \"" + *src + "\"");
      a.fields.push_back(f.text);
      *src += "." + f.text;
    }
    return a;
  }

  std::string_view name_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  const FuncMap& funcs_;
  TreeMap* trees_;
  // Names declared in the scopes now open, innermost last, with "$" at the bottom.
  std::vector<std::string> vars_;
  int range_depth_ = 0;
  // Blocks, {{else if}} chains and parenthesised pipelines recurse; this
  // bounds the depth (kMaxNesting) so no template text can exhaust the stack.
  static constexpr int kMaxNesting = 256;
  int nesting_ = 0;
  struct Nesting {
    // The counter goes up on construction and down in the destructor, so every return path, errors
    // included, restores it; the level equal to kMaxNesting is still allowed.
    explicit Nesting(int& n) : n_(++n) {}
    ~Nesting() { --n_; }
    bool too_deep() const { return n_ > kMaxNesting; }
    int& n_;
  };
};

}  // namespace

// The whole text is lexed before parsing, so a lexical error adds nothing to trees; a parse error
// can still leave trees from {{define}}s and {{block}}s parsed before it.
Status ParseFile(std::string_view name, std::string_view text, const FuncMap& funcs, TreeMap* trees) {
  auto toks = Lexer(name, text).Run();
  if (!toks) return Fail(toks.error());
  return Parser(name, std::move(*toks), funcs, trees).Run();
}

}  // namespace quorvin::tmpl
