/*
 * Tests the command-line flag parser and the environment-based config loader. ParseArgs binds a
 * string flag and a bool flag to the fields of Parsed and returns the parse result together with
 * the error text. The config tests set and clear process environment variables around config::Load
 * and config::getEnvInt, so they rely on running in a single thread.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config.h"
#include "platform/flags.h"

namespace quorvin {
namespace {

struct Parsed {
  flags::ParseResult result;
  std::string base_url;
  bool version;
  std::string err;
};

Parsed ParseArgs(std::vector<std::string> args) {
  // Starts from the defaults, so a case that stops early or fails can be checked for fields the
  // parser left unchanged.
  Parsed p{flags::ParseResult::kOk, "http://default", false, ""};
  flags::FlagSet fs("quorvin");
  fs.String("base-url", &p.base_url, "Public base URL for email links");
  fs.Bool("version", &p.version, "Print version and exit");
  p.result = fs.Parse(args, p.err);
  return p;
}

TEST(Flags, Forms) {
  using R = flags::ParseResult;
  // Flags may use one or two dashes, and their values may be given as =value or as the next
  // argument; an empty value is accepted. A bool flag does not take the next argument. Parsing
  // stops at the first non-flag or at "--". -h and --help give kHelp. An unknown flag, a missing
  // value or a bad bool gives kError and leaves the defaults in place.
  struct Case { std::vector<std::string> args; R result; const char* base; bool version; } cases[] = {
      {{}, R::kOk, "http://default", false},
      {{"-base-url", "http://x"}, R::kOk, "http://x", false},
      {{"--base-url=http://y"}, R::kOk, "http://y", false},
      {{"-base-url="}, R::kOk, "", false},
      {{"-version"}, R::kOk, "http://default", true},
      {{"--version=false"}, R::kOk, "http://default", false},
      {{"extra", "-version"}, R::kOk, "http://default", false},
      {{"--", "-version"}, R::kOk, "http://default", false},
      {{"-version", "-base-url", "u"}, R::kOk, "u", true},
      {{"-h"}, R::kHelp, "http://default", false},
      {{"--help"}, R::kHelp, "http://default", false},
      {{"-nope"}, R::kError, "http://default", false},
      {{"-base-url"}, R::kError, "http://default", false},
      {{"-version=maybe"}, R::kError, "http://default", false},
  };
  for (auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    // Only the first argument labels a failing case; it is enough to tell the cases apart.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.result, c.result) << label;
    EXPECT_EQ(p.base_url, c.base) << label;
    EXPECT_EQ(p.version, c.version) << label;
  }
}

TEST(Flags, ErrorsCarryUsage) {
  Parsed p = ParseArgs({"-nope"});
  EXPECT_NE(p.err.find("flag provided but not defined: -nope"), std::string::npos);
  // The error text includes the usage listing, with each flag's help and its quoted default.
  EXPECT_NE(p.err.find("Public base URL for email links (default \"http://default\")"), std::string::npos);
  EXPECT_NE(p.err.find("Print version and exit"), std::string::npos);
}

TEST(Config, IntegerRule) {
  // Only an optional single sign followed by digits that fit in int64 is accepted. Surrounding
  // spaces, decimals, overflow, double or bare signs and the empty string all return the fallback
  // 300.
  struct Case { const char* value; int64_t want; } cases[] = {
      {"", 300}, {"abc", 300}, {"-5", -5}, {"+7", 7}, {"0", 0}, {" 5", 300}, {"5 ", 300},
      {"1.5", 300}, {"99999999999999999999", 300}, {"++5", 300}, {"+-5", 300}, {"-+5", 300}, {"-", 300}, {"+", 300},
  };
  for (auto& c : cases) {
    setenv("QUORVIN_TEST_INT", c.value, 1);
    EXPECT_EQ(config::getEnvInt("QUORVIN_TEST_INT", 300), c.want) << "'" << c.value << "'";
  }
  unsetenv("QUORVIN_TEST_INT");
  EXPECT_EQ(config::getEnvInt("QUORVIN_TEST_INT", 300), 300);
}

TEST(Config, LoadDefaultsAndRules) {
  const char* vars[] = {"QUORVIN_LISTEN", "QUORVIN_DATA_DIR", "QUORVIN_CACHE_DIR", "QUORVIN_CACHE_TTL",
                        "SMTP_HOST", "SMTP_PORT", "SMTP_USER", "SMTP_PASS", "SMTP_FROM",
                        "QUORVIN_ADMIN_TOKEN", "QUORVIN_NO_RATE_LIMIT"};
  // Clears everything Load reads, so values left in the environment by the shell or other tests
  // cannot change the defaults checked here.
  for (auto* v : vars) unsetenv(v);
  setenv("QUORVIN_DATA_DIR", "/srv/other", 1);
  setenv("SMTP_USER", "  spaced  ", 1);
  config::Config c = config::Load();
  EXPECT_EQ(c.ListenAddr, "0.0.0.0:8080");
  EXPECT_EQ(c.DataDir, "/srv/other");
  EXPECT_EQ(c.CacheDir, "data/cache");
  EXPECT_EQ(c.CacheTTL, 300);
  EXPECT_EQ(c.SMTPPort, 587);
  // Values are taken as given, with no trimming.
  EXPECT_EQ(c.SMTPUser, "  spaced  ");
  EXPECT_TRUE(c.SMTPFrom.starts_with("Quorvin Dashboard <"));
  EXPECT_FALSE(c.NoRateLimit);
  // Only the exact text "1" turns the rate limit off; padded, zero-prefixed and word forms do not.
  for (const char* v : {"true", "yes", " 1", "1 ", "01"}) {
    setenv("QUORVIN_NO_RATE_LIMIT", v, 1);
    EXPECT_FALSE(config::Load().NoRateLimit) << v;
  }
  setenv("QUORVIN_NO_RATE_LIMIT", "1", 1);
  EXPECT_TRUE(config::Load().NoRateLimit);
  for (auto* v : vars) unsetenv(v);
}

}  // namespace
}  // namespace quorvin
