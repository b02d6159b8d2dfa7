/*
 * Tests server-sent streams: an answer that hands a Stream to the test, which then writes to it
 * from any thread until it closes. StreamFixture's handler copies options_ into each answer and
 * attaches a callback that stores the Stream and counts its end through OnEnd. WaitStream blocks
 * on the mutex and condition variable until that callback has run. Client sockets are opened with
 * Open and are closed only in TearDown, after the server has stopped.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/server.h"
#include "platform/metrics/counters.h"
#include "testutil/http_client.h"

namespace quorvin::http {
namespace {

using namespace std::chrono_literals;

// A server whose /stream answers open a stream (with options the test
// sets) and hand it over; /refused sets a stream on a 404, which must not
// open. Counts the streams that ended.
class StreamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>("127.0.0.1:0", [this](Request& req, Response& res) { Handle(req, res); });
    ASSERT_TRUE(server_->Listen());
    addr_ = server_->Address();
    serving_ = std::thread([this] { (void)server_->Serve(); });
  }
  void TearDown() override {
    // Skips the second Shutdown when a test has already shut the server down; the serving thread
    // is joined either way.
    if (!shut_) (void)server_->Shutdown(5000ms);
    serving_.join();
    for (int fd : fds_) ::close(fd);
  }

  void Handle(Request& req, Response& res) {
    res.headers.Set("Content-Type", "text/event-stream");
    // A stream answer must not send this body, and the 404 must not open a stream.
    res.body = "never sent";
    if (req.path == "/refused") res.status = 404;
    // Options are copied when the answer is built, so a test must set options_ before calling
    // Open.
    res.stream_options = options_;
    // Runs only when the stream opens, after the handler has returned; the Stream is handed over
    // as shared ownership.
    res.stream = [this](std::shared_ptr<Stream> s) {
      s->OnEnd([this] { ++ended_; });
      std::lock_guard lock(mu_);
      streams_.push_back(std::move(s));
      cv_.notify_all();
    };
  }

  // Connects and sends a GET for path; returns the socket.
  int Open(const std::string& path, const std::string& method = "GET") {
    int fd = testutil::Connect(addr_);
    EXPECT_GE(fd, 0);
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
    // Sends the request without reading the reply; the fd is kept so TearDown closes it.
    EXPECT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    fds_.push_back(fd);
    return fd;
  }
  std::shared_ptr<Stream> WaitStream(size_t index) {
    std::unique_lock lock(mu_);
    // Waits up to five seconds for index + 1 streams; returns nullptr if they have not all
    // arrived.
    cv_.wait_for(lock, 5s, [&] { return streams_.size() > index; });
    return streams_.size() > index ? streams_[index] : nullptr;
  }
  // Reads until text has arrived, the peer closes or the time is up.
  static std::string ReadUntil(int fd, const std::string& text, std::chrono::milliseconds limit = 3000ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + limit;
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      // Polls in 50 ms slices so the deadline is checked even when no data arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // True when the peer closes the connection within the limit (after
  // whatever it still had to send).
  static bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      // A read of zero, or a failed read, means the peer has closed. Data still arriving is read
      // and dropped.
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }
  bool WaitEnded(int n) {
    // Checks every 10 ms for up to 300 tries, about three seconds.
    for (int i = 0; i < 300 && ended_ < n; ++i) std::this_thread::sleep_for(10ms);
    return ended_ >= n;
  }

  std::unique_ptr<Server> server_;
  std::string addr_;
  std::thread serving_;
  bool shut_ = false;
  StreamOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::atomic<int> ended_{0};
  std::vector<int> fds_;
};

TEST_F(StreamFixture, HeaderWithoutLengthThenWhatIsSentThenClose) {
  int64_t before = metrics::Get(metrics::Counter::kOpenStreams);
  int fd = Open("/stream");
  auto s = WaitStream(0);
  ASSERT_TRUE(s);
  // The open-streams counter is global, so it is compared against its value at the start of the
  // test.
  EXPECT_EQ(metrics::Get(metrics::Counter::kOpenStreams), before + 1);
  // Sent from another thread, in pieces, after the handler has returned.
  std::thread([s] {
    EXPECT_TRUE(s->Send("data: one\n\n"));
    EXPECT_TRUE(s->Send("data: two\n\n"));
    s->Close();
  }).join();
  std::string got = ReadUntil(fd, "two\n\n");
  auto head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << got;
  std::string head = got.substr(0, head_end);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  // The header has no Content-Length and carries Connection: close, because the end of a stream is
  // marked only by closing the connection.
  EXPECT_NE(head.find("Connection: close"), std::string::npos);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(got.substr(head_end + 4), "data: one\n\ndata: two\n\n");
  EXPECT_TRUE(ClosedWithin(fd, 1000ms));  // closed once the queue was written
  ASSERT_TRUE(WaitEnded(1));
  // Send fails once the stream has ended.
  EXPECT_FALSE(s->Send("late"));
  // Ending the stream brings the counter back to where it started.
  EXPECT_EQ(metrics::Get(metrics::Counter::kOpenStreams), before);
}

TEST_F(StreamFixture, HeartbeatKeepsAnIdleStreamTalking) {
  // A heartbeat every 40 ms. Two heartbeats back to back prove that they keep coming while nothing
  // else is sent.
  options_.heartbeat_every = 40ms;
  options_.heartbeat = ": hb\n\n";
  int fd = Open("/stream");
  ASSERT_TRUE(WaitStream(0));
  std::string got = ReadUntil(fd, ": hb\n\n: hb\n\n");
  EXPECT_NE(got.find(": hb\n\n: hb\n\n"), std::string::npos) << got;
}

TEST_F(StreamFixture, ClientLeavingEndsTheStream) {
  int fd = Open("/stream");
  auto s = WaitStream(0);
  ASSERT_TRUE(s);
  ::shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(WaitEnded(1));
  EXPECT_FALSE(s->Open());
  EXPECT_FALSE(s->Send("x"));
}

TEST_F(StreamFixture, StalledReaderIsDroppedNotBuffered) {
  // The queue bound is 16 << 10 = 16384 bytes. The small receive buffer makes the kernel buffers
  // fill quickly, so the queue soon holds two or more 8192-byte chunks.
  options_.max_buffered = 16 << 10;
  int fd = Open("/stream");
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto s = WaitStream(0);
  ASSERT_TRUE(s);
  // The client reads nothing; once the socket buffers are full the queue
  // passes its bound and the stream is dropped.
  std::string chunk(8 << 10, 'x');
  size_t sent = 0;
  bool dropped = false;
  for (int i = 0; i < 200000 && !dropped; ++i) {
    if (s->Send(chunk)) sent += chunk.size();
    else dropped = true;
    // A short pause every 16 sends gives the writer a chance to flush whatever the socket still
    // takes.
    if (i % 16 == 15) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(dropped) << "accepted " << sent << " bytes";
  ASSERT_TRUE(WaitEnded(1));
}

TEST_F(StreamFixture, ErrorAnswersAndHeadDoNotOpen) {
  // A 404 and a HEAD get an ordinary answer with Content-Length, and their stream callbacks never
  // run.
  for (auto [method, path] : {std::pair{"GET", "/refused"}, {"HEAD", "/stream"}}) {
    int fd = Open(path, method);
    std::string got = ReadUntil(fd, "\r\n\r\n");
    EXPECT_NE(got.find("Content-Length"), std::string::npos) << method << " " << path << ": " << got;
  }
  // Gives a stream that opened by mistake time to register before the list is checked.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mu_);
  EXPECT_TRUE(streams_.empty());
}

TEST_F(StreamFixture, ShutdownEndsEveryStreamAtOnce) {
  constexpr int kStreams = 200;
  for (int i = 0; i < kStreams; ++i) Open("/stream");
  ASSERT_TRUE(WaitStream(kStreams - 1));
  auto t0 = std::chrono::steady_clock::now();
  // 200 open streams must all end within a single Shutdown call.
  EXPECT_TRUE(server_->Shutdown(5000ms));
  // Marks the server as shut down so TearDown does not shut it down a second time.
  shut_ = true;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // All OnEnd callbacks have run by the time Shutdown returns.
  EXPECT_EQ(ended_.load(), kStreams);
  for (int fd : {fds_.front(), fds_.back()}) EXPECT_TRUE(ClosedWithin(fd, 1000ms));
}

}  // namespace
}  // namespace quorvin::http
