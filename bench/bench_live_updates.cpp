// Live updates under load: the real server with 1,000 event streams open on
// one namespace. Measures the time from an API write (its request sent, and
// its answer received) to the event's arrival at every stream, the resident
// memory each idle stream costs the server, and how long shutdown takes with
// every stream open.
//
//   build/bench_live_updates [path to quorvin] [streams] [writes]
// (the server binary defaults to the quorvin beside this one; run from the
// project root so that it finds templates/ and static/)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Prints the reason and ends the run with status 1, so any failed step leaves no report at all.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_live_updates: %s\n", what.c_str());
  std::exit(1);
}

// Returns -1 when the connection is refused, which the startup poll relies on while the server is
// not yet listening; failing to get a socket at all ends the run instead.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket: out of descriptors?");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // TCP_NODELAY sends each small request at once instead of holding it back to merge with later
  // bytes, which would otherwise add delay to every timed write.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Loops because send may accept only part of the buffer; MSG_NOSIGNAL makes a peer that has closed
// return an error here instead of raising SIGPIPE and killing the process.
void sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) die("send failed");
    off += static_cast<size_t>(n);
  }
}

// One request on its own connection; returns the whole answer.
std::string request(int port, const std::string& method, const std::string& target, const std::string& body,
                    const std::string& extra = "") {
  int fd = connectTo(port);
  if (fd < 0) die("connect failed");
  // Connection: close makes the server close after its answer, so the receive loop below ends at
  // end-of-stream and collects the whole answer.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n" + extra +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  sendAll(fd, req);
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Reads the VmRSS line of /proc/<pid>/status; stol skips the spaces after the colon and stops at
// the unit, giving KiB. Returns -1 if no such line is found.
long rssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Rounded-index percentile on a sorted copy: for 30 values, p=0.5 gives index 14.5+0.5=15 and
// p=0.99 gives 28.71+0.5, so index 29, the largest. An empty list yields 0.
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : (std::filesystem::path(argv[0]).parent_path() / "quorvin").string();
  int streams = argc > 2 ? std::atoi(argv[2]) : 1000;
  int writes = argc > 3 ? std::atoi(argv[3]) : 30;
  // Raises the soft open-file limit to the hard one: every stream holds a descriptor, and 100 more
  // are kept spare for the write connections and the epoll instance, so 1,000 streams need at
  // least 1,100.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(streams) + 100) die("open-file limit too low: " + std::to_string(lim.rlim_cur));

  char tmpl[] = "/tmp/quorvin-live-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) die("mkdtemp");
  std::string dir = tmpl;
  // The port comes from the process id and lies between 20000 and 39999, so two runs at once
  // usually pick different ports; nothing checks that it is free.
  int port = 20000 + static_cast<int>(::getpid() % 20000);
  pid_t server = ::fork();
  // In the child: the server is configured only through its environment, and its stream caps are
  // raised above the stream count, since every stream comes from the same loopback address and
  // namespace.
  if (server == 0) {
    std::string listen = "127.0.0.1:" + std::to_string(port);
    ::setenv("QUORVIN_LISTEN", listen.c_str(), 1);
    ::setenv("QUORVIN_DATA_DIR", dir.c_str(), 1);
    ::setenv("QUORVIN_CACHE_DIR", (dir + "/cache").c_str(), 1);
    ::setenv("QUORVIN_NO_RATE_LIMIT", "1", 1);
    std::string cap = std::to_string(streams + 10);
    ::setenv("QUORVIN_STREAMS_PER_NAMESPACE", cap.c_str(), 1);
    ::setenv("QUORVIN_STREAMS_PER_ADDRESS", cap.c_str(), 1);
    std::freopen("/dev/null", "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    ::execl(binary.c_str(), binary.c_str(), nullptr);
    // Reached only if exec failed; _Exit leaves without running the copied parent's exit handlers
    // or flushing its buffers.
    std::_Exit(127);
  }
  // Polls every 100 ms until the server accepts a connection, giving up after about 10 seconds.
  for (int i = 0;; ++i) {
    int fd = connectTo(port);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (i > 100) die("server did not start (" + binary + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // The namespace and API key are scraped from the HTML of the registration answer; if either
  // pattern is missing the run stops.
  std::string reg = request(port, "POST", "/register",
                            "name=Bench&email=bench%40example.com&use_type=personal&terms=true",
                            "Content-Type: application/x-www-form-urlencoded\r\n");
  std::smatch m;
  if (!std::regex_search(reg, m, std::regex("href=\"/d/([A-Za-z0-9]+)/1\""))) die("register failed");
  std::string ns = m[1];
  if (!std::regex_search(reg, m, std::regex("id=\"apiKey\"[^>]*>([A-Za-z0-9]+)<"))) die("no API key");
  std::string key = m[1];
  std::string auth = "X-API-Key: " + key + "\r\nContent-Type: application/json\r\n";
  std::string card = request(port, "POST", "/api/" + ns + "/cards",
                             R"({"type":"metric","data_json":{"label":"Load","value":"0"},"dashboard_id":1})", auth);
  if (!std::regex_search(card, m, std::regex("\"id\":([0-9]+)"))) die("card creation failed");
  std::string cardPath = "/api/" + ns + "/cards/" + std::string(m[1]);

  // Warm up: one stream opened and closed, so the first one pays nothing extra.
  std::string open = "GET /api/" + ns + "/events HTTP/1.1\r\nHost: bench\r\n\r\n";
  {
    // Reads only the first chunk of the warm-up stream before closing it.
    int fd = connectTo(port);
    sendAll(fd, open);
    char buf[512];
    (void)::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Baseline memory is taken after a second's pause, with no stream open.
  long rssBefore = rssKiB(server);

  // Opened one after another, each waiting for its header.
  int ep = ::epoll_create1(0);
  std::vector<int> fds;
  std::vector<std::string> bufs(static_cast<size_t>(streams));
  for (int i = 0; i < streams; ++i) {
    int fd = connectTo(port);
    if (fd < 0) die("connect failed at stream " + std::to_string(i));
    sendAll(fd, open);
    char buf[1024];
    std::string head;
    // A stream counts as open once "retry:" has arrived and the status line is 200; the next
    // stream connects only after that.
    while (head.find("retry:") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) die("stream " + std::to_string(i) + " refused: " + head);
      head.append(buf, static_cast<size_t>(n));
    }
    if (!head.starts_with("HTTP/1.1 200")) die("stream " + std::to_string(i) + ": " + head.substr(0, 40));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    fds.push_back(fd);
  }
  // The two-second pause lets the server settle before its memory with every stream idle is read.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long rssAfter = rssKiB(server);

  std::vector<double> fromAnswer, fromRequest, allFromAnswer;
  std::vector<epoll_event> events(512);
  for (int w = 0; w < writes; ++w) {
    // Each write carries the value w+1, so every write changes the card's data.
    std::string body = R"({"title":"","data_json":{"label":"Load","value":")" + std::to_string(w + 1) + "\"}}";
    std::string put = "PUT " + cardPath + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n" + auth +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    int fd = connectTo(port);
    // Taken after connecting, so connection setup is not part of the request-side time.
    auto sent = Clock::now();
    sendAll(fd, put);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    auto answered = Clock::now();
    ::close(fd);
    if (!answer.starts_with("HTTP/1.1 200")) die("write failed: " + answer.substr(0, 80));
    // Every stream's arrival time (the event may beat the answer here).
    std::vector<Clock::time_point> arrived(static_cast<size_t>(streams));
    // Each stream is counted down once per write, when its event completes.
    int pending = streams;
    std::string marker = "event: card\n";
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // The 100 ms epoll timeout lets the 10-second deadline be checked even when nothing arrives;
    // every stream ready in one wakeup shares the same arrival time.
    while (pending > 0 && Clock::now() < deadline) {
      int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
      auto now = Clock::now();
      for (int i = 0; i < n; ++i) {
        uint32_t s = events[i].data.u32;
        // MSG_DONTWAIT keeps one stream from stalling the loop; an empty or failed read is
        // skipped.
        ssize_t got = ::recv(fds[s], buf, sizeof buf, MSG_DONTWAIT);
        if (got <= 0) continue;
        std::string& b = bufs[s];
        b.append(buf, static_cast<size_t>(got));
        size_t at = b.find(marker);
        // An event is complete once its marker is followed by a blank line; everything through
        // that blank line is dropped so the next write's search starts on fresh bytes.
        if (at != std::string::npos && b.find("\n\n", at) != std::string::npos) {
          b.erase(0, b.find("\n\n", at) + 2);
          arrived[s] = now;
          --pending;
        }
      }
    }
    if (pending > 0) die(std::to_string(pending) + " streams missed write " + std::to_string(w));
    auto last = *std::max_element(arrived.begin(), arrived.end());
    // Clamped at zero because an event may reach a stream before the write's answer does, which
    // would give a negative time.
    fromAnswer.push_back(std::max(0.0, ms(last - answered)));
    fromRequest.push_back(ms(last - sent));
    for (auto t : arrived) allFromAnswer.push_back(std::max(0.0, ms(t - answered)));
    // A 50 ms pause separates writes so that one write's events do not overlap the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Shutdown time runs from SIGTERM until waitpid sees the server exit.
  auto stopStart = Clock::now();
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  double stopMs = ms(Clock::now() - stopStart);
  // Client sockets are closed only after the server has exited, so shutdown was measured with
  // every stream still open.
  for (int fd : fds) ::close(fd);
  std::filesystem::remove_all(dir);

  std::printf("streams open: %d on one namespace, writes: %d\n", streams, writes);
  std::printf("write answer -> event at every stream (per write, slowest stream): median %.1f ms, p99 %.1f ms\n",
              pct(fromAnswer, 0.5), pct(fromAnswer, 0.99));
  std::printf("write answer -> event at a stream (all %zu arrivals):               median %.1f ms, p99 %.1f ms\n",
              allFromAnswer.size(), pct(allFromAnswer, 0.5), pct(allFromAnswer, 0.99));
  std::printf("write request sent -> event at every stream:                        median %.1f ms, p99 %.1f ms\n",
              pct(fromRequest, 0.5), pct(fromRequest, 0.99));
  // Per-stream cost is the memory rise divided by the streams, for example 52,000 KiB before and
  // 60,000 after with 1,000 streams gives 8.00 KiB.
  std::printf("server resident memory: %ld KiB before, %ld KiB with the streams idle: %.2f KiB per stream\n",
              rssBefore, rssAfter, static_cast<double>(rssAfter - rssBefore) / streams);
  // A server ended by a signal rather than a normal exit reports -1.
  std::printf("shutdown with %d streams open: %.0f ms (exit status %d)\n", streams, stopMs,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
