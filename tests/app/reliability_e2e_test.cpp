// Hostile clients against the real binary: nothing a request carries may
// end the process, counters stay exact under races, and every fault leaves
// the server answering the next request normally.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api_e2e_fixture.h"
#include "db/namespace_db.h"
#include "testutil/http_client.h"
#include "testutil/server_process.h"

namespace quorvin::apitest {
namespace {

using testutil::RawExchange;
using testutil::ServerProcess;

// Answers GET /health with 200 on a new connection.
void ExpectHealthy(const ServerProcess& server) {
  // Called after each hostile case, so a crash or a stuck listener is reported at the case that
  // caused it rather than only at the end of the test.
  auto r = server.Fetch("GET", "/health");
  EXPECT_EQ(r.status, 200) << r.body;
}

// Keeps the text before the first CRLF. If the server closed without answering and raw has no
// CRLF, find gives npos and substr returns the whole string, so an empty exchange compares as "".
std::string StatusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// Builds depth opening brackets followed by depth closing ones; for example, Nested(3) is
// "[[[]]]". The text is valid JSON whose only unusual trait is its depth, so a refusal can only
// come from a nesting limit.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Waits up to timeout_ms for the peer to close fd; true when it did.
bool PeerCloses(int fd, int timeout_ms) {
  // Polls in 100 ms slices until the deadline. A readable socket whose recv returns 0 (orderly
  // close) or an error such as a reset counts as closed. Any data read, like the answer in the
  // "idle after an answer" case, is thrown away and the wait goes on.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error just rechecks the deadline, so the loop ends at most about 100 ms
    // after timeout_ms.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

bool SendAll(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL stops a send to a socket the server already closed from raising SIGPIPE in the
  // test process. A short write from this single send also counts as failure.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// CPU time (user + system) the process used so far, in clock ticks.
long CpuTicks(pid_t pid) {
  // The command name in the second field of /proc/<pid>/stat is in parentheses and may itself hold
  // spaces or ')'. Parsing therefore restarts two characters after the last ')', which is field 3.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  // Counting on from field 3, fields 14 and 15 are utime and stime in clock ticks. The loop stops
  // after field 15 or when the stream runs out.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// ---- protocol faults ----

TEST(ReliabilityE2E, MalformedRequestsAreRefusedAndTheServerGoesOn) {
  // Each case goes out on a fresh raw connection. The ExpectHealthy that follows proves the server
  // survived that case and still accepts new connections.
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.Stderr();
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
  };
  // A single 70000-byte header value or name must get a 431 answer, not a dropped connection, so
  // the server has to reply before closing.
  const std::string big(70000, 'a');
  // The percent-encoded NUL (%00), CR LF (%0d%0a) and DEL (%7f) cases must each be refused with
  // 400. This holds whether the byte sits before an extension, stands alone, or is inside a page
  // path.
  const std::vector<Case> cases = {
      {"one long header value", "GET /health HTTP/1.1\r\nHost: a\r\nX-Big: " + big + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"one long header name", "GET /health HTTP/1.1\r\nHost: a\r\n" + big + ": 1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"header block over 1 MiB",
       "GET /health HTTP/1.1\r\nHost: a\r\n" + [] {
         // Forty headers of about 30000 bytes each come to roughly 1.2 MB, which is over 1 MiB
         // (1048576). Each single line is still shorter than the 70000-byte cases, so only the
         // size of the whole block can trigger the 431.
         std::string h;
         for (int i = 0; i < 40; ++i) h += "X-F" + std::to_string(i) + ": " + std::string(30000, 'b') + "\r\n";
         return h;
       }() + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"NUL before an extension", "GET /static/vendor/chart.umd.js%00.html HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"NUL alone", "GET /static/%00 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"line break in a page path", "GET /d/x%0d%0aSet-Cookie:a=b HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"DEL in the path", "GET /docs%7f HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    std::string raw = RawExchange(server.addr(), c.request, 5000);
    // Only the status line is compared, so the headers and body of the refusal may vary.
    EXPECT_EQ(StatusLine(raw), c.status_line) << c.name;
    ExpectHealthy(server);
  }
  // HTTP/1.0 needs no Host.
  EXPECT_EQ(StatusLine(RawExchange(server.addr(), "GET /health HTTP/1.0\r\n\r\n", 5000)), "HTTP/1.0 200 OK");
  // Wait(0) yielding no exit status means the process is still running after every case.
  EXPECT_EQ(server.Wait(0), std::nullopt) << server.Stderr();
}

// Leaves two connections in the middle of a request. One has no blank line ending its headers; the
// other holds 8 of 1000 promised body bytes. SIGTERM must then give exit status 0 within 5 s and
// log "Server stopped", so shutdown may not wait for either request to finish.
TEST(ReliabilityE2E, StopClosesRequestsThatHaveNotFullyArrived) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.Stderr();
  int header_only = testutil::Connect(server.addr());
  int half_body = testutil::Connect(server.addr());
  ASSERT_GE(header_only, 0);
  ASSERT_GE(half_body, 0);
  ASSERT_TRUE(SendAll(header_only, "POST /api/x/dashboards HTTP/1.1\r\nHost: a\r\n"));
  ASSERT_TRUE(SendAll(half_body,
                      "POST /api/x/dashboards HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n{\"name\":"));
  // The 300 ms pause gives the server time to read the partial bytes, so both requests are really
  // in progress when the stop begins. The health check shows they do not block other clients.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ExpectHealthy(server);

  auto start = std::chrono::steady_clock::now();
  server.Signal(SIGTERM);
  auto status = server.Wait(8000);
  // The two sockets stay open until after Wait returns, so the exit cannot be a reaction to the
  // client hanging up.
  auto took = std::chrono::steady_clock::now() - start;
  ::close(header_only);
  ::close(half_body);
  ASSERT_EQ(status, std::optional<int>(0)) << server.Stderr();
  // Five seconds is well below Wait's 8000 ms, so a server that lingers close to that limit still
  // fails.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(server.Stderr().find("Server stopped"), std::string::npos) << server.Stderr();
}

TEST(ReliabilityE2E, TimeLimitsCloseStalledConnections) {
  // All three limits are set to 1, so each stalled case below must be closed well within the 4000
  // ms that PeerCloses allows.
  ServerProcess server({.env = {{"QUORVIN_READ_HEADER_TIMEOUT", "1"},
                                {"QUORVIN_BODY_TIMEOUT", "1"},
                                {"QUORVIN_IDLE_TIMEOUT", "1"}}});
  ASSERT_TRUE(server.ready()) << server.Stderr();
  struct Case {
    std::string name;
    std::string first;  // sent at once; the rest never comes
  };
  const std::vector<Case> cases = {
      {"nothing sent", ""},
      {"half a header", "GET /health HTTP/1.1\r\nHost: a\r\n"},
      {"half a body", "POST /api/x/dashboards HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n{\"na"},
      {"idle after an answer", "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"},
  };
  for (const Case& c : cases) {
    int fd = testutil::Connect(server.addr());
    ASSERT_GE(fd, 0);
    // An empty first string sends nothing, which tests the limit on a connection that never starts
    // a request.
    ASSERT_TRUE(c.first.empty() || SendAll(fd, c.first)) << c.name;
    // In the "idle after an answer" case, PeerCloses reads and discards the 200 answer before it
    // sees the close.
    EXPECT_TRUE(PeerCloses(fd, 4000)) << c.name;
    ::close(fd);
  }
  // A body that keeps coming, slowly but within the pause limit, is fine.
  int fd = testutil::Connect(server.addr());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /register HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\n"));
  // The body bytes "x", "=" and "x" make "x=x", which matches Content-Length 3. They are sent 600
  // ms apart, so the body spans about 1.8 s. It can only succeed if the limit counts the pause
  // between bytes rather than the body's total time.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(SendAll(fd, i == 1 ? "=" : "x"));
  }
  std::string answer;
  char buf[4096];
  // Connection: close makes the server end the connection after its answer, so reading until recv
  // returns 0 gathers the whole response.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  ExpectHealthy(server);
}

// ---- descriptors ----

TEST(ReliabilityE2E, SoftOpenFilesLimitIsRaisedToTheHardLimit) {
  // The server starts with a soft limit of 64 and a hard limit of 2048. Reading /proc/<pid>/limits
  // afterwards must show 2048 for both, so the server raised its own soft limit at startup.
  ServerProcess server({.nofile_soft = 64, .nofile_hard = 2048});
  ASSERT_TRUE(server.ready()) << server.Stderr();
  std::ifstream in("/proc/" + std::to_string(server.pid()) + "/limits");
  std::string line, found;
  while (std::getline(in, line))
    if (line.starts_with("Max open files")) found = line;
  // After "Max open files" the row holds the soft limit, the hard limit and the unit, separated by
  // spaces. The first two words are compared as strings.
  std::istringstream fields(found.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "2048") << found;
  EXPECT_EQ(hard, "2048") << found;
}

TEST(ReliabilityE2E, DescriptorExhaustionPausesAcceptingWithoutSpinning) {
  // 80 connection attempts against a 48-descriptor limit leave the server unable to accept them
  // all. held keeps the client ends open, so the server's descriptors stay in use.
  ServerProcess server({.nofile_soft = 48, .nofile_hard = 48});
  ASSERT_TRUE(server.ready()) << server.Stderr();
  std::vector<int> held;
  for (int i = 0; i < 80; ++i) {
    int fd = testutil::Connect(server.addr());
    if (fd >= 0) held.push_back(fd);
  }
  // The measurement starts once the server has run out and said so.
  auto noticed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.Stderr().find("pausing new connections") == std::string::npos &&
         std::chrono::steady_clock::now() < noticed)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  long before = CpuTicks(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long used = CpuTicks(server.pid()) - before;
  // sysconf(_SC_CLK_TCK) is ticks per second. Half of it allows under 0.5 s of CPU in the 2 s
  // window; at 100 ticks per second, that is fewer than 50 ticks.
  long ticks_per_second = sysconf(_SC_CLK_TCK);
  // A spinning accept loop burns a whole core: 2 s of CPU in 2 s.
  EXPECT_LT(used, ticks_per_second / 2) << "CPU ticks in 2 s: " << used;
  std::string err = server.Stderr();
  size_t first = err.find("pausing new connections");
  EXPECT_NE(first, std::string::npos) << err;
  // A second search past the first hit must find nothing, so the pause is logged once and not on
  // every failed accept.
  EXPECT_EQ(err.find("pausing new connections", first + 1), std::string::npos) << err;

  for (int fd : held) ::close(fd);
  // Accepting resumes on its own once descriptors are free again.
  testutil::HttpResponse r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Retries every 200 ms for up to 10 s, since the server resumes accepting on its own. r keeps
  // the last answer for the failure message.
  while (std::chrono::steady_clock::now() < deadline) {
    r = server.Fetch("GET", "/health");
    if (r.status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(r.status, 200) << server.Stderr();
}

// ---- API faults ----

class ReliabilityAPI : public APITest {};

// Every deep body must give 400 "invalid JSON", including a 1000-deep one on the session route. A
// 200-deep body is accepted with 201, so the nesting limit lies between 200 and 1000.
TEST_F(ReliabilityAPI, DeeplyNestedBodiesAreInvalidJSON) {
  auto a = MakeAccount();
  int64_t board = NewDashboard(a);
  struct Case {
    std::string method, path, body;
  };
  // Nested(100000) is 200000 bytes of brackets.
  const std::string deep = Nested(100000);
  const std::vector<Case> cases = {
      {"POST", "/api/" + a.ns + "/cards", R"({"type":"clock","data_json":{"x":)" + deep + "}}"},
      {"POST", "/api/" + a.ns + "/cards", deep},
      {"PUT", "/api/" + a.ns + "/dashboards/" + std::to_string(board), R"({"name":)" + deep + "}"},
      {"POST", "/api/" + a.ns + "/session", Nested(1000)},
  };
  for (const Case& c : cases) {
    auto r = Call(c.method, c.path, c.body, a.key);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path;
    EXPECT_EQ(r.body, Err("invalid JSON")) << c.method << " " << c.path;
  }
  // Nesting within the limit is data like any other.
  auto ok = Call("POST", "/api/" + a.ns + "/cards", R"({"type":"clock","data_json":{"x":)" + Nested(200) + "}}",
                 a.key);
  EXPECT_EQ(ok.status, 201) << ok.body;
  // Also shows that none of the deep bodies ended the process.
  ExpectHealthy(*server_);
}

// The card is written straight through NamespaceDB, so the 25000-deep data never passes the API's
// nesting check and only the card page meets it. That page answers 500 with its error text twice
// in a row, while the API read of the same card still gives 200.
TEST_F(ReliabilityAPI, StoredCardNestedTooDeeplyRendersTheErrorPage) {
  auto a = MakeAccount();
  int64_t id = 0;
  {
    // The database handle lives in its own scope and is released before the server is asked for
    // the card.
    auto ndb = db::NamespaceDB::Open(server_->data_dir(), a.ns);
    ASSERT_TRUE(ndb) << ndb.error().message();
    auto created = ndb->CreateCard("clock", "Deep", R"({"x":)" + Nested(25000) + "}", 0);
    ASSERT_TRUE(created) << created.error().message();
    id = *created;
  }
  auto page = Call("GET", "/c/" + a.ns + "/" + std::to_string(id));
  EXPECT_EQ(page.status, 500);
  EXPECT_NE(page.body.find("Failed to render card"), std::string::npos) << page.body;
  // A second request shows the failed render neither ended the process nor produced a cached good
  // page.
  auto again = Call("GET", "/c/" + a.ns + "/" + std::to_string(id));
  EXPECT_EQ(again.status, 500);
  auto list = Call("GET", "/api/" + a.ns + "/cards/" + std::to_string(id));
  EXPECT_EQ(list.status, 200);
  ExpectHealthy(*server_);
}

// Thirty threads race to delete the same dashboard. Exactly one must get 204, the rest 404 and
// nothing else, and the counter must drop from 2 to 1 only once.
TEST_F(ReliabilityAPI, ConcurrentDeletesLowerTheCounterOnce) {
  auto a = MakeAccount("free", 0);
  int64_t keep = NewDashboard(a, "Keep");
  int64_t doomed = NewDashboard(a, "Doomed");
  ASSERT_EQ(Counter(a.ns), 2);
  constexpr int kClients = 30;
  std::atomic<int> deleted{0}, missing{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto r = Call("DELETE", "/api/" + a.ns + "/dashboards/" + std::to_string(doomed), "", a.key);
      (r.status == 204 ? deleted : r.status == 404 ? missing : other)++;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_EQ(missing.load(), kClients - 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(Counter(a.ns), 1);
  // The kept dashboard still answers, so no racing request removed the wrong one.
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/dashboards/" + std::to_string(keep)).status, 200);
}

// Each route has its own body limit. 5000 bytes already exceeds the session route's limit, 2 MiB
// (2u << 20) the dashboards route's, 11 MiB the cards route's and 100 KiB the register form's. 3
// MiB of valid card JSON gets 201, so the cards limit lies between 3 and 11 MiB.
TEST_F(ReliabilityAPI, BodyLimitsFollowTheRoute) {
  auto a = MakeAccount();
  struct Case {
    std::string method, path;
    size_t size;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/" + a.ns + "/session", 5000, 413},
      {"POST", "/api/" + a.ns + "/dashboards", 2u << 20, 413},
      {"POST", "/api/" + a.ns + "/cards", 11u << 20, 413},
      {"POST", "/register", 100u << 10, 413},
      // Room for card data of a few MiB: the body arrives and is read.
      {"POST", "/api/" + a.ns + "/cards", 3u << 20, 201},
  };
  for (const Case& c : cases) {
    std::string body;
    // Refused sizes are plain spaces, since the 413 must come from length alone. The accepted case
    // builds valid JSON by repeating a 19-byte string item until the list reaches 3 MiB.
    if (c.status == 201) {
      std::string items;
      while (items.size() < c.size) items += R"("0123456789abcdef",)";
      body = R"({"type":"clock","data_json":{"pad":[)" + items + R"("end"]}})";
    } else {
      body.assign(c.size, ' ');
    }
    auto r = Call(c.method, c.path, body, a.key);
    // Only the first 200 bytes of the body are printed, which keeps a failure message short.
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.size << ": " << r.body.substr(0, 200);
  }
  ExpectHealthy(*server_);
}

// The card page is first requested as "0<id>", which misses; the plain "<id>" then hits the same
// entry, so the cache key is the parsed number rather than the path text. After the PUT the padded
// path misses again and shows the new title, so the update dropped the entry under its canonical
// id.
TEST_F(ReliabilityAPI, CardPageCachesUnderTheCanonicalID) {
  auto a = MakeAccount();
  auto r = Call("POST", "/api/" + a.ns + "/cards", R"({"type":"clock","title":"Before"})", a.key);
  ASSERT_EQ(r.status, 201) << r.body;
  int64_t id = Body(r).value("id", int64_t{0});
  std::string padded = "/c/" + a.ns + "/0" + std::to_string(id);
  auto first = Call("GET", padded);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("X-Cache"), "MISS");
  // The plain spelling finds the same entry.
  EXPECT_EQ(Call("GET", "/c/" + a.ns + "/" + std::to_string(id)).Header("X-Cache"), "HIT");
  ASSERT_EQ(Call("PUT", "/api/" + a.ns + "/cards/" + std::to_string(id), R"({"title":"After"})", a.key).status,
            200);
  auto after = Call("GET", padded);
  EXPECT_EQ(after.Header("X-Cache"), "MISS");
  EXPECT_NE(after.body.find("After"), std::string::npos);
  EXPECT_EQ(after.body.find("Before"), std::string::npos);
}

TEST(ReliabilityE2E, SignUpRefusesAddressesThatWouldBreakTheMailCommand) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.Stderr();
  // Once percent-decoded, these addresses contain '>', '<', a space, or CR LF followed by DATA.
  // Each must be refused before anything is stored.
  const std::vector<std::string> emails = {"a%40b.example%3E%20NOTIFY%3DSUCCESS", "%3Ca%40b.example",
                                           "a%20b%40c.example", "a%40b.example%0D%0ADATA"};
  for (const auto& email : emails) {
    auto r = server.Fetch("POST", "/register", "email=" + email + "&name=Ada&use_type=personal&terms=on",
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
    // The refusal is the form shown again with status 200 and an error text, not an error status.
    EXPECT_EQ(r.status, 200) << email;
    EXPECT_NE(r.body.find("Please enter a valid email address."), std::string::npos) << email;
  }
  // Passes when the namespaces directory is absent or empty, so none of the refused sign-ups left
  // an account on disk.
  EXPECT_FALSE(std::filesystem::exists(server.data_dir() + "/namespaces") &&
               !std::filesystem::is_empty(server.data_dir() + "/namespaces"));
  ExpectHealthy(server);
}

}  // namespace
}  // namespace quorvin::apitest
