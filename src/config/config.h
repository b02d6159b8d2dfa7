// The configuration record, read once from the environment at start.
#pragma once

#include <cstdint>
#include <string>

namespace quorvin::config {

// Default of the public base URL when neither the flag nor QUORVIN_BASE_URL sets it.
inline constexpr const char* kDefaultBaseURL = "http://localhost:8080";

// Settings of the whole process; written once before serving, read-only after.
struct Config {
  std::string ListenAddr;
  std::string DataDir;
  std::string CacheDir;
  int64_t CacheTTL = 0;
  std::string SMTPHost;
  int64_t SMTPPort = 0;
  std::string SMTPUser;
  std::string SMTPPass;
  std::string SMTPFrom;
  std::string AdminToken;
  bool NoRateLimit = false;
  // Connection time limits in seconds; zero or less means none. The longest
  // time to receive a request's header, the longest pause inside a body, and
  // the longest wait for the next request on a kept-alive connection.
  int64_t ReadHeaderTimeout = 0;
  int64_t BodyTimeout = 0;
  int64_t IdleTimeout = 0;
  // How many large request bodies (over 64 KiB) are received and handled at
  // once; zero or less means no cap.
  int64_t MaxLargeBodies = 2;
  // Caps on open live update streams, per namespace and per client address
  // (QUORVIN_STREAMS_PER_NAMESPACE, QUORVIN_STREAMS_PER_ADDRESS).
  int64_t StreamsPerNamespace = 1000;
  int64_t StreamsPerAddress = 100;
  bool AccessLog = false;  // one log line per request (QUORVIN_ACCESS_LOG=1 or -access-log)
};

// Reads every setting from its environment variable, with its default.
Config Load();

// The variable's value, or def when it is unset or empty (no trimming).
std::string getEnv(const char* name, const std::string& def);

// The variable as a decimal integer with optional sign; def when it is unset,
// empty or malformed (letters, blanks, fractions, overflow).
int64_t getEnvInt(const char* name, int64_t def);

}  // namespace quorvin::config
