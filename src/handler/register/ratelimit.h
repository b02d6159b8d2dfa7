// Per-client request limiter for the registration route: each client address
// may make a fixed number of requests per fixed window.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace quorvin::handler {

// Fixed-window request counter keyed by client address. Safe for concurrent
// use: one mutex guards all state.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // Source of the current time; tests substitute their own.
  using NowFn = std::function<Clock::time_point()>;

  RateLimiter(int max, Clock::duration window, NowFn now);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Whether a request from addr may pass now; counts it when it may.
  bool Allow(const std::string& addr);

  // Number of buckets currently held (expired ones included until swept).
  size_t Size() const;

 private:
  struct bucket {
    int count;                 // requests in the current window, at least 1
    Clock::time_point resetAt;  // end of the current window
  };

  // Sweeps expired buckets on about one call in a hundred, or on every call
  // once 1000 or more buckets are held. Caller holds mu.
  void maybeCleanup(Clock::time_point now);

  mutable std::mutex mu;
  std::map<std::string, bucket> buckets;
  const int max;
  const Clock::duration window;
  const NowFn now_;
  std::minstd_rand draw_;  // sweep draw only; needs no unpredictability
};

// A limiter allowing max requests per window and address, on the steady
// clock, or on the given clock.
std::shared_ptr<RateLimiter> NewRateLimiter(int max, RateLimiter::Clock::duration window);
std::shared_ptr<RateLimiter> NewRateLimiter(int max, RateLimiter::Clock::duration window,
                                            RateLimiter::NowFn now);

// The client address used as the limiter's key: the host part of the direct
// peer, or, when that peer is a loopback address, the forwarded client.
std::string clientIP(const http::Request& req);

// Wraps next: requests over the limit are answered 429
// {"error": "too many requests"} and never reach next.
http::Handler RateLimitMiddleware(std::shared_ptr<RateLimiter> rl, http::Handler next);

}  // namespace quorvin::handler
