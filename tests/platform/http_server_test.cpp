/*
 * Starts a real HTTP server on a loopback port and talks to it over sockets to check request
 * decoding, HEAD, keep-alive and pipelining, HTTP/1.0, chunked and 100-continue bodies, large
 * bodies, idle connections, shutdown, listen errors, body limits and the quick path. ServerFixture
 * runs Serve on its own thread between SetUp and TearDown. Its handler can block on a shared
 * future until a test or TearDown sets the promise. Tests that build their own Server follow the
 * same order: Listen, Serve on a thread, Shutdown, then join.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/http/request.h"
#include "platform/http/server.h"
#include "testutil/http_client.h"

namespace quorvin::http {
namespace {

// The bodies of the answers read back to back from one connection.
std::vector<std::string> PipelinedBodies(std::string raw) {
  // Parses answers from the front of raw until none is left or one is incomplete, which shows up
  // as status 0.
  std::vector<std::string> bodies;
  size_t used = 0;
  while (!raw.empty()) {
    // used receives the byte count of the answer just parsed, so it can be cut off before the next
    // one is parsed.
    auto r = testutil::ParseResponse(raw, &used);
    if (r.status == 0) break;
    bodies.push_back(r.body);
    raw.erase(0, used);
  }
  return bodies;
}

using namespace std::chrono_literals;
using testutil::Fetch;
using testutil::RawExchange;

// An in-process server on a free loopback port; its handler echoes what it
// saw, sleeps on /slow until released, and counts requests.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>("127.0.0.1:0", [this](Request& req, Response& res) { Handle(req, res); });
    ASSERT_TRUE(server_->Listen());
    addr_ = server_->Address();
    // served_ records whether Serve returned a value.
    serving_ = std::thread([this] { served_ = server_->Serve().has_value(); });
  }
  void TearDown() override {
    // Releases any handler still blocked on /slow, so Shutdown is not left waiting on it. Tests
    // that release earlier install a fresh promise, because setting the same promise twice throws.
    release_.set_value();
    (void)server_->Shutdown(5000ms);
    serving_.join();
  }

  void Handle(Request& req, Response& res) {
    ++requests_;
    if (req.path == "/slow") {
      ++slow_started_;
      released_.wait();
    }
    if (req.path == "/sleep") {
      ++sleep_started_;
      std::this_thread::sleep_for(1500ms);
    }
    res.headers.Set("Content-Type", "text/plain");
    // The remote address is reduced to "loopback" because its port changes on every connection.
    res.body = req.method + " " + req.path + " q=" + req.raw_query + " body=" + std::to_string(req.body.size()) +
               " remote=" + (req.remote_addr.starts_with("127.0.0.1:") ? "loopback" : req.remote_addr);
  }

  std::unique_ptr<Server> server_;
  std::string addr_;
  std::thread serving_;
  bool served_ = false;
  std::promise<void> release_;
  // Taken from release_ when the fixture is built. Replacing release_ later leaves this future on
  // the first promise, which has already been set by then.
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<int> requests_{0};
  std::atomic<int> slow_started_{0};
  std::atomic<int> sleep_started_{0};
};

TEST_F(ServerFixture, DecodesTargetAndAnswers) {
  auto r = Fetch(addr_, "GET", "/a%20b?x=1%202");
  EXPECT_EQ(r.status, 200);
  // The path is percent-decoded ("%20" becomes a space), but raw_query keeps its escapes.
  EXPECT_EQ(r.body, "GET /a b q=x=1%202 body=0 remote=loopback");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.Header("Date").empty());
  EXPECT_EQ(Fetch(addr_, "GET", "/bad%zzescape").status, 400);
}

TEST_F(ServerFixture, HeadSendsHeadersOnly) {
  std::string raw = RawExchange(addr_, "HEAD /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  auto r = testutil::ParseResponse(raw, nullptr, true);
  EXPECT_EQ(r.status, 200);
  // Content-Length is the length of the body a GET would produce, but the raw reply ends right
  // after the header block, so no body bytes are sent.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(std::string("HEAD /x q= body=0 remote=loopback").size()));
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
}

TEST_F(ServerFixture, KeepAliveAndPipelining) {
  // Three requests in one write, the second with a 3-byte body. The answers must come back in
  // order, and the final Connection: close ends the exchange.
  std::string raw = RawExchange(addr_,
      "GET /1 HTTP/1.1\r\nHost: a\r\n\r\n"
      "POST /2 HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
      "GET /3 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::vector<std::string> bodies = PipelinedBodies(std::move(raw));
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], "GET /1 q= body=0 remote=loopback");
  EXPECT_EQ(bodies[1], "POST /2 q= body=3 remote=loopback");
  EXPECT_EQ(bodies[2], "GET /3 q= body=0 remote=loopback");
}

TEST_F(ServerFixture, Http10ClosesUnlessKeepAlive) {
  std::string raw = RawExchange(addr_, "GET /old HTTP/1.0\r\n\r\n", 3000);
  EXPECT_TRUE(raw.starts_with("HTTP/1.0 200 OK\r\n")) << raw;
  EXPECT_NE(raw.find("Connection: close"), std::string::npos);
  // With keep-alive the connection stays open for the second request. That request has no
  // keep-alive of its own, so its answer ends the exchange.
  std::string kept = RawExchange(addr_,
      "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n", 3000);
  EXPECT_NE(kept.find("Connection: keep-alive"), std::string::npos);
  EXPECT_NE(kept.find("GET /b"), std::string::npos);
}

TEST_F(ServerFixture, ChunkedBodyAndExpectContinue) {
  // The chunks are 5 and 6 bytes, so the decoded body is 11 bytes; the zero-size chunk ends it.
  std::string raw = RawExchange(addr_,
      "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_NE(raw.find("POST /c q= body=11"), std::string::npos) << raw;

  int fd = testutil::Connect(addr_);
  ASSERT_GE(fd, 0);
  std::string head = "PUT /e HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  char buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  // The interim 100 Continue must arrive before any body is sent, and it must be the only thing in
  // this read.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(fd, "data", 4, 0), 4);
  std::string rest;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) rest.append(buf, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_NE(rest.find("PUT /e q= body=4"), std::string::npos) << rest;
}

TEST_F(ServerFixture, AcceptsTenMegabyteBody) {
  // 10 << 20 is 10485760 bytes.
  std::string body(10 << 20, 'x');
  auto r = Fetch(addr_, "POST", "/big", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST /big q= body=" + std::to_string(body.size()) + " remote=loopback");
}

// Idle keep-alive connections cost no thread, and a blocked handler delays
// no other connection.
TEST_F(ServerFixture, ThousandIdleConnectionsAndBlockedHandlers) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  // Client and server share this process, so each connection uses two descriptors: 1000 idle ones
  // need 2000, plus the slow and quick fetches and some slack.
  if (lim.rlim_cur < 2300) GTEST_SKIP() << "open-file limit too low: " << lim.rlim_cur;

  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = testutil::Connect(addr_);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // Eight handlers blocked at once, each on its own connection.
  std::vector<std::future<testutil::HttpResponse>> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(std::async(std::launch::async, [&] { return Fetch(addr_, "GET", "/slow"); }));
  // Waits up to 500 × 10 ms for all eight handlers to be running at the same time.
  for (int i = 0; i < 500 && slow_started_ < 8; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(slow_started_.load(), 8);

  auto t0 = std::chrono::steady_clock::now();
  // With eight handlers blocked, fifty quick requests must still finish within five seconds.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Fetch(addr_, "GET", "/quick").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  // The idle connections are still served when they finally speak.
  std::string req = "GET /late HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  // The last idle socket opened is the longest chain of waiting and must still get an answer.
  ASSERT_EQ(::send(idle[999], req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  char buf[1024];
  ssize_t n = ::recv(idle[999], buf, sizeof buf, 0);
  EXPECT_TRUE(n > 0 && std::string(buf, static_cast<size_t>(n)).starts_with("HTTP/1.1 200")) ;
  for (int fd : idle) ::close(fd);

  // Releases the eight blocked handlers so their fetches can finish with 200.
  release_.set_value();
  release_ = std::promise<void>();  // TearDown releases a fresh promise
  for (auto& f : slow) EXPECT_EQ(f.get().status, 200);
}

TEST_F(ServerFixture, ShutdownClosesIdleAndWaitsForRunning) {
  int idle_fd = testutil::Connect(addr_);
  ASSERT_GE(idle_fd, 0);
  auto running = std::async(std::launch::async, [&] { return Fetch(addr_, "GET", "/sleep"); });
  for (int i = 0; i < 500 && sleep_started_ < 1; ++i) std::this_thread::sleep_for(10ms);
  // The /sleep handler is now running, so Shutdown has a request in flight to wait for.
  ASSERT_EQ(sleep_started_, 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(server_->Shutdown(5000ms));
  // The handler sleeps 1500 ms, so a Shutdown that returns in under 800 ms cannot have waited for
  // it.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 800ms);
  auto r = running.get();
  EXPECT_EQ(r.status, 200);
  // An answer finished during shutdown tells the client that the connection is closing.
  EXPECT_EQ(r.Header("Connection"), "close");
  char c;
  EXPECT_EQ(::recv(idle_fd, &c, 1, 0), 0);  // the idle connection was closed
  ::close(idle_fd);
  EXPECT_LT(testutil::Connect(addr_), 0);  // the listener is gone
}

TEST_F(ServerFixture, ShutdownDeadlineExceeded) {
  auto running = std::async(std::launch::async, [&] { return Fetch(addr_, "GET", "/slow"); });
  for (int i = 0; i < 500 && slow_started_ < 1; ++i) std::this_thread::sleep_for(10ms);
  // A 200 ms deadline against a handler that stays blocked makes Shutdown fail.
  auto s = server_->Shutdown(200ms);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), kDeadlineExceeded);
  // The handler still finishes after the failed Shutdown once it is released; TearDown then shuts
  // down again with a fresh promise.
  release_.set_value();
  release_ = std::promise<void>();
  EXPECT_EQ(running.get().status, 200);
}

TEST(Server, ListenFailures) {
  Server a("127.0.0.1:0", [](Request&, Response&) {});
  ASSERT_TRUE(a.Listen());
  Server b(a.Address(), [](Request&, Response&) {});
  auto s = b.Listen();
  ASSERT_FALSE(s);
  // The message names the network, the address and the failing system call with its reason.
  EXPECT_EQ(s.error().message(), "listen tcp " + a.Address() + ": bind: Address already in use");
  Server c("no-such-host.invalid:80", [](Request&, Response&) {});
  EXPECT_FALSE(c.Listen());
}

// Large bodies wait for one of the slots; small ones do not.
TEST(ServerLimits, LargeBodiesTakeTurns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  ServerOptions opts;
  opts.large_body_slots = 1;
  // /tiny allows 16 bytes; every other path allows 1 << 20 = 1048576.
  opts.body_limit = [](std::string_view, std::string_view path) -> uint64_t { return path == "/tiny" ? 16 : 1 << 20; };
  Server server("127.0.0.1:0", [&](Request& req, Response& res) {
    ++started;
    if (req.path == "/hold") released.wait();
    res.body = req.path + " " + std::to_string(req.body.size());
  }, opts);
  ASSERT_TRUE(server.Listen());
  std::string addr = server.Address();
  std::thread serving([&] { (void)server.Serve(); });

  // 200 << 10 = 204800 bytes, which is under the 1 MiB limit. The test treats this size as large,
  // and the second request must wait for the single slot.
  const std::string big(200 << 10, 'x');
  auto first = std::async(std::launch::async, [&] { return Fetch(addr, "POST", "/hold", big); });
  for (int i = 0; i < 200 && started < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(started, 1);
  auto second = std::async(std::launch::async, [&] { return Fetch(addr, "POST", "/next", big); });
  // Gives the second request time to reach the handler if the slot were not enforced.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(started, 1) << "the second large body was handled while the first held the only slot";
  // A small body passes the queue.
  EXPECT_EQ(Fetch(addr, "POST", "/small", "abc").body, "/small 3");
  // A body over the route's limit is refused before it is read.
  EXPECT_EQ(Fetch(addr, "POST", "/tiny", std::string(17, 'y')).status, 413);
  release.set_value();
  // Both bodies of 204800 bytes arrive whole once the slot is freed.
  EXPECT_EQ(first.get().body, "/hold 204800");
  EXPECT_EQ(second.get().body, "/next 204800");
  (void)server.Shutdown(5000ms);
  serving.join();
}

// The quick handler answers on the I/O thread, in order with the handler's
// answers on the same connection, and while every worker is blocked.
TEST(ServerQuick, AnswersBesideTheHandlerAndInOrder) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> handled{0};
  ServerOptions opts;
  // Returning true means the quick path answered the request; returning false passes it on to the
  // handler.
  opts.quick = [](const Request& req, Response& res) {
    if (!req.path.starts_with("/quick")) return false;
    res.body = "quick " + req.path;
    return true;
  };
  Server server("127.0.0.1:0", [&](Request& req, Response& res) {
    ++handled;
    if (req.path == "/hold") released.wait();
    if (req.path == "/later") std::this_thread::sleep_for(100ms);
    res.body = "handler " + req.path;
  }, opts);
  ASSERT_TRUE(server.Listen());
  std::string addr = server.Address();
  std::thread serving([&] { (void)server.Serve(); });

  auto held = std::async(std::launch::async, [&] { return Fetch(addr, "GET", "/hold"); });
  for (int i = 0; i < 200 && handled < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(handled, 1);
  EXPECT_EQ(Fetch(addr, "GET", "/quick/1").body, "quick /quick/1");
  EXPECT_EQ(handled, 1) << "a quick answer reached the handler";

  // Pipelined: a slow handled request between two quick ones.
  std::string raw = RawExchange(addr,
      "GET /quick/a HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /later HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /quick/b HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::vector<std::string> bodies = PipelinedBodies(std::move(raw));
  // /quick/b could be answered before /later's 100 ms sleep ends, but the answers must still come
  // back in request order.
  EXPECT_EQ(bodies, (std::vector<std::string>{"quick /quick/a", "handler /later", "quick /quick/b"}));

  release.set_value();
  EXPECT_EQ(held.get().body, "handler /hold");
  (void)server.Shutdown(5000ms);
  serving.join();
}

// A failure inside the parser (a field too long for the field store) ends
// only that connection.
TEST_F(ServerFixture, OversizedFieldIsRefusedWith431) {
  // A 70000-byte header value; the test expects the whole request to be refused with 431 rather
  // than the field being cut short.
  std::string raw = RawExchange(addr_, "GET / HTTP/1.1\r\nHost: a\r\nX-A: " + std::string(70000, 'a') + "\r\n\r\n");
  EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.1 431 Request Header Fields Too Large");
  // A new connection is served normally afterwards, so the failure did not stop the server.
  EXPECT_EQ(Fetch(addr_, "GET", "/after").status, 200);
}

}  // namespace
}  // namespace quorvin::http
