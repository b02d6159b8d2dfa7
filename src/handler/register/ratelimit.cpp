/*
 * Limits requests per client address with fixed windows. RateLimitMiddleware takes its key from
 * clientIP, and RateLimiter::Allow counts the request in a per-address bucket while holding one
 * mutex. A bucket starts at count 1, with its window ending at now plus window. Later calls inside
 * that window raise the count up to max, and then Allow refuses until the window has passed.
 * Expired buckets leave only through the occasional sweep in maybeCleanup, which only calls that
 * raise a count can reach.
 */
#include "handler/register/ratelimit.h"

#include <arpa/inet.h>

#include <optional>
#include <string_view>

#include "platform/http/json_answer.h"
#include "platform/metrics/counters.h"

namespace quorvin::handler {

namespace {

// Bucket count from which maybeCleanup stops drawing and sweeps on every call that reaches it.
constexpr size_t kSweepAlways = 1000;

// Host part of "host:port" or "[host]:port"; nullopt when addr has no port
// or the host holds a colon without brackets.
std::optional<std::string> splitHost(std::string_view addr) {
  // Bracketed form: "[::1]:8080" yields "::1". A missing ']', or anything other than ':' right
  // after it (including nothing), fails.
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':')
      return std::nullopt;
    return std::string(addr.substr(1, close - 1));
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;
  return std::string(host);
}

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.x addresses.
bool isLoopback(const std::string& host) {
  unsigned char a[16];
  if (inet_pton(AF_INET, host.c_str(), a) == 1) return a[0] == 127;
  // A host that parses as neither IPv4 nor IPv6, such as a host name, counts as not loopback.
  if (inet_pton(AF_INET6, host.c_str(), a) != 1) return false;
  static const unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(a, a + 16, kOne)) return true;
  return std::equal(a, a + 12, kMapped) && a[12] == 127;
}

// Strips only spaces and tabs, not other white space.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// draw_ is seeded once from std::random_device and only decides when to sweep.
RateLimiter::RateLimiter(int max, Clock::duration window, NowFn now)
    : max(max), window(window), now_(std::move(now)), draw_(std::random_device{}()) {}

bool RateLimiter::Allow(const std::string& addr) {
  // The lookup, the check and the increment all happen under mu, so two concurrent calls for one
  // address cannot both take the last slot.
  std::lock_guard lock(mu);
  const auto now = now_();
  auto it = buckets.find(addr);
  // A new address, or one whose window end has strictly passed, starts a fresh window that counts
  // this request as 1. Example with max 3 and a 60 s window: calls at 0, 10 and 20 s pass, 30 s is
  // refused, and 61 s starts a new window.
  if (it == buckets.end() || now > it->second.resetAt) {
    buckets.insert_or_assign(addr, bucket{1, now + window});
    return true;
  }
  // A refusal leaves count and resetAt unchanged, so refused requests do not extend the window.
  if (it->second.count >= max) return false;
  it->second.count++;
  // Only this path sweeps; new buckets and refusals never trigger maybeCleanup.
  maybeCleanup(now);
  return true;
}

size_t RateLimiter::Size() const {
  std::lock_guard lock(mu);
  return buckets.size();
}

void RateLimiter::maybeCleanup(Clock::time_point now) {
  // Below kSweepAlways buckets, the draw from 0..99 must be 0, about one call in a hundred; at
  // 1000 or more, every call sweeps.
  if (buckets.size() < kSweepAlways && std::uniform_int_distribution<int>(0, 99)(draw_) != 0)
    return;
  // Removes buckets whose window ended strictly before now; a bucket ending exactly at now stays.
  std::erase_if(buckets, [&](const auto& kv) { return kv.second.resetAt < now; });
}

std::shared_ptr<RateLimiter> NewRateLimiter(int max, RateLimiter::Clock::duration window) {
  return NewRateLimiter(max, window, [] { return RateLimiter::Clock::now(); });
}

std::shared_ptr<RateLimiter> NewRateLimiter(int max, RateLimiter::Clock::duration window,
                                            RateLimiter::NowFn now) {
  return std::make_shared<RateLimiter>(max, window, std::move(now));
}

// Forwarded headers are trusted only from a loopback peer, i.e. a reverse
// proxy on this host. Any other client could write them freely and so pick a
// fresh key for every request; for such peers the peer's own address counts.
std::string clientIP(const http::Request& req) {
  // When remote_addr has no parsable port, host is nullopt, no forwarded header is read, and the
  // raw remote_addr becomes the key.
  std::optional<std::string> host = splitHost(req.remote_addr);
  if (host && isLoopback(*host)) {
    std::string xff = req.Header("X-Forwarded-For");
    if (!xff.empty()) {
      size_t comma = xff.find(',');
      std::string first = comma == std::string::npos
                              ? xff
                              : std::string(trimBlanks(std::string_view(xff).substr(0, comma)));
      // An empty first entry, as when the header starts with a comma, falls through to X-Real-Ip.
      if (!first.empty()) return first;
    }
    std::string real = req.Header("X-Real-Ip");
    if (!real.empty()) return real;
  }
  // Peers that are not loopback are keyed by host alone, so different ports of one host share a
  // bucket.
  return host ? *host : req.remote_addr;
}

http::Handler RateLimitMiddleware(std::shared_ptr<RateLimiter> rl, http::Handler next) {
  return [rl = std::move(rl), next = std::move(next)](http::Request& req, http::Response& res) {
    // Each request is counted once here. A refused one raises the rate-limited counter and never
    // reaches next.
    if (!rl->Allow(clientIP(req))) {
      metrics::Add(metrics::Counter::kRateLimited);
      http::WriteError(res, 429, "too many requests");
      return;
    }
    next(req, res);
  };
}

}  // namespace quorvin::handler
