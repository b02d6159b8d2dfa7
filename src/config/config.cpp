/*
 * Reads the process settings from environment variables: Load fills a Config field by field,
 * taking strings through getEnv and integers through getEnvInt, each with its own fallback. An
 * unset, empty or unparsable variable leaves that field at the default given in Load.
 */
#include "config/config.h"

#include <charconv>
#include <cstdlib>

namespace quorvin::config {

std::string getEnv(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  // An empty value counts as unset, so QUORVIN_LISTEN= set to nothing still yields the default
  // address.
  if (v == nullptr || *v == '\0') return def;
  return v;
}

int64_t getEnvInt(const char* name, int64_t def) {
  std::string v = getEnv(name, "");
  if (v.empty()) return def;
  const char* first = v.data();
  const char* last = v.data() + v.size();
  // One optional sign: from_chars takes '-' but not '+', so a '+' is
  // skipped here and must not be followed by a second sign.
  if (*first == '+') {
    ++first;
    if (first == last || *first == '+' || *first == '-') return def;
  }
  int64_t out = 0;
  // Leading blanks, fractions and out-of-range numbers either fail here or leave ptr short of
  // last. Example: "42x" and " 42" give def, while "+42" gives 42 and "-7" gives -7.
  auto [ptr, ec] = std::from_chars(first, last, out);
  if (ec != std::errc() || ptr != last) return def;
  return out;
}

Config Load() {
  Config c;
  c.ListenAddr = getEnv("QUORVIN_LISTEN", "0.0.0.0:8080");
  c.DataDir = getEnv("QUORVIN_DATA_DIR", "data");
  c.CacheDir = getEnv("QUORVIN_CACHE_DIR", "data/cache");
  c.CacheTTL = getEnvInt("QUORVIN_CACHE_TTL", 300);
  c.SMTPHost = getEnv("SMTP_HOST", "");
  c.SMTPPort = getEnvInt("SMTP_PORT", 587);
  c.SMTPUser = getEnv("SMTP_USER", "");
  c.SMTPPass = getEnv("SMTP_PASS", "");
  c.SMTPFrom = getEnv("SMTP_FROM", "Quorvin Dashboard <noreply@quorvin.localhost>");
  c.AdminToken = getEnv("QUORVIN_ADMIN_TOKEN", "");
  const char* nrl = std::getenv("QUORVIN_NO_RATE_LIMIT");
  // Only the exact text "1" turns rate limiting off; "true", "yes" or "0" leave it on.
  c.NoRateLimit = nrl != nullptr && std::string(nrl) == "1";
  c.ReadHeaderTimeout = getEnvInt("QUORVIN_READ_HEADER_TIMEOUT", 0);
  c.BodyTimeout = getEnvInt("QUORVIN_BODY_TIMEOUT", 0);
  c.IdleTimeout = getEnvInt("QUORVIN_IDLE_TIMEOUT", 0);
  c.MaxLargeBodies = getEnvInt("QUORVIN_MAX_LARGE_BODIES", 2);
  c.StreamsPerNamespace = getEnvInt("QUORVIN_STREAMS_PER_NAMESPACE", 1000);
  c.StreamsPerAddress = getEnvInt("QUORVIN_STREAMS_PER_ADDRESS", 100);
  c.AccessLog = getEnv("QUORVIN_ACCESS_LOG", "") == "1";
  return c;
}

}  // namespace quorvin::config
