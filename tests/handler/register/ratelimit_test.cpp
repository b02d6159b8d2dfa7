/*
 * Tests registration rate limiting. clientIP picks the address a request is counted under.
 * RateLimiter counts requests per key in fixed windows read from an injectable clock and drops
 * expired buckets in sweeps. RateLimitMiddleware joins the two, calling the wrapped handler only
 * for allowed requests and answering 429 otherwise. Forwarding headers are honoured only from
 * loopback peers, so clients behind a local proxy are told apart while remote clients cannot
 * choose their own key.
 */
#include "handler/register/ratelimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvin::handler {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimiter::Clock;

// A hand-moved clock so windows pass without sleeping.
struct FakeClock {
  Clock::time_point t = Clock::time_point{} + 1000s;
  // The returned function captures this, so the FakeClock must outlive the limiter; each test
  // declares it before the limiter.
  RateLimiter::NowFn fn() { return [this] { return t; }; }
};

// Builds a request from a peer address with optional headers; Add allows the same header name more
// than once.
http::Request Req(std::string remote, std::vector<std::pair<std::string, std::string>> hdrs = {}) {
  http::Request r;
  r.method = "GET";
  r.path = "/register";
  r.remote_addr = std::move(remote);
  for (auto& [k, v] : hdrs) r.headers.Add(k, v);
  return r;
}

// The peer address loses its port and IPv6 brackets. X-Forwarded-For and X-Real-IP are read only
// from a 127/8 or ::1 peer. The trimmed first entry of the first X-Forwarded-For header is used,
// X-Real-IP is the fallback when that entry is empty, and header names match case-insensitively.
TEST(ClientIP, Cases) {
  struct Case {
    const char* name;
    http::Request req;
    std::string want;
  } cases[] = {
      {"ipv4 peer", Req("203.0.113.7:51234"), "203.0.113.7"},
      {"ipv6 peer", Req("[2001:db8::5]:443"), "2001:db8::5"},
      {"no port", Req("203.0.113.7"), "203.0.113.7"},
      {"bare ipv6", Req("2001:db8::5"), "2001:db8::5"},
      {"xff from remote peer ignored",
       Req("203.0.113.7:1", {{"X-Forwarded-For", "198.51.100.1"}}), "203.0.113.7"},
      {"x-real-ip from remote peer ignored",
       Req("[2001:db8::5]:1", {{"X-Real-Ip", "198.51.100.1"}}), "2001:db8::5"},
      {"xff from loopback", Req("127.0.0.1:9", {{"X-Forwarded-For", "198.51.100.1"}}),
       "198.51.100.1"},
      {"xff list from loopback",
       Req("127.0.0.1:9", {{"X-Forwarded-For", " 198.51.100.1 , 10.0.0.1, 10.0.0.2"}}),
       "198.51.100.1"},
      {"xff from ipv6 loopback", Req("[::1]:9", {{"x-forwarded-for", "198.51.100.2, 10.0.0.1"}}),
       "198.51.100.2"},
      {"xff from other 127/8", Req("127.1.2.3:9", {{"X-Forwarded-For", "198.51.100.3"}}),
       "198.51.100.3"},
      {"first xff header wins",
       Req("127.0.0.1:9", {{"X-Forwarded-For", "198.51.100.4"}, {"X-Forwarded-For", "10.9.9.9"}}),
       "198.51.100.4"},
      {"empty first xff entry falls to x-real-ip",
       Req("127.0.0.1:9", {{"X-Forwarded-For", " , 10.0.0.1"}, {"X-Real-IP", "198.51.100.5"}}),
       "198.51.100.5"},
      {"x-real-ip from loopback", Req("127.0.0.1:9", {{"x-real-ip", "198.51.100.6"}}),
       "198.51.100.6"},
      {"loopback without headers", Req("127.0.0.1:9"), "127.0.0.1"},
  };
  for (auto& c : cases) EXPECT_EQ(clientIP(c.req), c.want) << c.name;
}

TEST(RateLimiter, WindowAndLimit) {
  FakeClock clk;
  // Five requests per 60-second window; key "a" opens its window at start with its first request,
  // so that window ends at start plus 60s.
  auto rl = NewRateLimiter(5, 60s, clk.fn());
  const auto start = clk.t;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rl->Allow("a")) << i;
  EXPECT_FALSE(rl->Allow("a"));
  EXPECT_TRUE(rl->Allow("b"));  // other addresses are counted apart

  // Refused requests neither count nor move the window's end.
  clk.t = start + 30s;
  EXPECT_FALSE(rl->Allow("a"));
  // Exactly at the end the old window still holds.
  clk.t = start + 60s;
  EXPECT_FALSE(rl->Allow("a"));
  // Just after it a new window opens with a full allowance.
  clk.t = start + 60s + 1ns;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rl->Allow("a")) << i;
  EXPECT_FALSE(rl->Allow("a"));
}

TEST(RateLimiter, SweepRemovesExpiredBuckets) {
  FakeClock clk;
  auto rl = NewRateLimiter(5, 60s, clk.fn());
  // Fills 1000 buckets, one per address, all opened at the same instant and all ending together.
  for (int i = 0; i < 1000; ++i) rl->Allow("10.0.0." + std::to_string(i));
  EXPECT_EQ(rl->Size(), 1000u);
  clk.t += 61s;
  EXPECT_TRUE(rl->Allow("fresh"));  // opening a window never sweeps
  EXPECT_EQ(rl->Size(), 1001u);
  EXPECT_TRUE(rl->Allow("fresh"));  // a counted request with 1000+ buckets does
  // The sweep removes every bucket whose window had ended by 61 seconds in, leaving only fresh.
  EXPECT_EQ(rl->Size(), 1u);
}

TEST(RateLimiter, SweepKeepsLiveBuckets) {
  FakeClock clk;
  // The limit is high enough that every call is counted, so every call may trigger a sweep.
  auto rl = NewRateLimiter(1000000, 60s, clk.fn());
  for (int i = 0; i < 10; ++i) rl->Allow("old" + std::to_string(i));
  clk.t += 30s;
  for (int i = 0; i < 10; ++i) rl->Allow("live" + std::to_string(i));
  clk.t += 31s;  // the "old" windows have ended, the "live" ones have not
  // With few buckets a sweep runs on about one counted call in a hundred;
  // 0.99^5000 makes missing it impossible in practice.
  for (int i = 0; i < 5000 && rl->Size() > 10; ++i) rl->Allow("live0");
  // The live windows end 90 seconds in, so a sweep at 61 seconds keeps all ten of them and removes
  // all ten old ones.
  EXPECT_EQ(rl->Size(), 10u);
}

// Eight threads make 1600 attempts on one key against a limit of 500. Exactly 500 succeed, so
// concurrent Allow calls neither lose nor double-count.
TEST(RateLimiter, ConcurrentCallsCountExactly) {
  auto rl = NewRateLimiter(500, 60s);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (rl->Allow("same")) allowed++;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(allowed.load(), 500);
}

// The middleware keys on the host without its port. Five requests from one address, over different
// ports and methods, use up the window, and the sixth never reaches the wrapped handler.
TEST(RateLimitMiddleware, RefusesSixthRequest) {
  FakeClock clk;
  int calls = 0;
  auto h = RateLimitMiddleware(NewRateLimiter(5, 60s, clk.fn()),
                               [&](http::Request&, http::Response& res) {
                                 calls++;
                                 res.body = "form";
                               });
  for (int i = 0; i < 5; ++i) {
    // Different ports and methods of one host share one bucket.
    auto req = Req("203.0.113.7:" + std::to_string(40000 + i));
    req.method = i % 2 ? "POST" : "GET";
    http::Response res;
    h(req, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "form");
  }
  auto req = Req("203.0.113.7:50000");
  http::Response res;
  h(req, res);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(res.status, 429);
  EXPECT_EQ(res.body, "{\"error\":\"too many requests\"}\n");
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(res.headers.Has("Retry-After"));

  // A remote client cannot escape the limit with a new forwarded address.
  auto spoof = Req("203.0.113.7:50001", {{"X-Forwarded-For", "198.51.100.77"}});
  http::Response res2;
  h(spoof, res2);
  EXPECT_EQ(res2.status, 429);
  EXPECT_EQ(calls, 5);
}

TEST(RateLimitMiddleware, ProxiedClientsCountedApart) {
  int calls = 0;
  auto h = RateLimitMiddleware(NewRateLimiter(5, 60s),
                               [&](http::Request&, http::Response&) { calls++; });
  for (int i = 0; i < 20; ++i) {
    // Each request comes through a loopback proxy with a different first forwarded address. The 20
    // requests fall into 20 buckets, and none of them reaches the limit of 5.
    auto req = Req("127.0.0.1:8000", {{"X-Forwarded-For", "198.51.100." + std::to_string(i) + ", 127.0.0.1"}});
    http::Response res;
    h(req, res);
    EXPECT_EQ(res.status, 200);
  }
  EXPECT_EQ(calls, 20);
}

}  // namespace
}  // namespace quorvin::handler
