// Fuzz target: the HTTP server's request reading, end to end. One server
// runs in this process with short time limits, small body limits and one
// large-body slot; every input is sent raw on a new connection, the sending
// side is closed, and the answer is read until the server closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/server.h"

std::vector<std::string> FuzzSeeds() {
  return {"GET /a%20b?x=1 HTTP/1.1\r\nHost: a\r\n\r\nGET /b HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
          "POST /form HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 7\r\n\r\na=1&b=2",
          "POST /big HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
          "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n",
          "GET http://host/abs?q HTTP/1.0\r\nCookie: a=b; c=\"d\"\r\n\r\n",
          "HEAD /static/%00 HTTP/1.1\r\nHost: a\r\n\r\n"};
}

std::vector<std::string> FuzzTokens() {
  return {"\r\n", ": ", "Host: a\r\n", "Content-Length: ", "Transfer-Encoding: chunked\r\n", "Expect: 100-continue\r\n",
          "Connection: keep-alive\r\n", " HTTP/1.1\r\n", "GET /", "POST /big", "%00", "ffffffffffffffff\r\n",
          "\r\n\r\n", "X-Long: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
}

namespace {

// Builds the server the fuzz target talks to. All three timeouts are 500 ms, so stalled
// connections end quickly. The body limit is 256 KiB for paths starting "/big" and 1024 bytes
// otherwise, with one large-body slot of 512 bytes.
std::string StartServer() {
  using namespace quorvin::http;
  ServerOptions opts;
  opts.header_timeout = std::chrono::milliseconds(500);
  opts.body_timeout = std::chrono::milliseconds(500);
  opts.idle_timeout = std::chrono::milliseconds(500);
  opts.body_limit = [](std::string_view, std::string_view path) -> uint64_t {
    return path.starts_with("/big") ? (256 << 10) : 1024;
  };
  opts.large_body_slots = 1;
  opts.large_body_bytes = 512;
  // The handler echoes the method, the path, form field "a" and the body size, so the response
  // carries text taken from the request. The server is never deleted, because the detached Serve
  // thread uses it for the life of the process.
  auto* server = new Server("127.0.0.1:0", [](Request& req, Response& res) {
    res.headers.Set("X-Path", req.path);
    res.body = req.method + " " + req.path + " " + req.FormValue("a") + " " + std::to_string(req.body.size());
  }, opts);
  // Listen runs before the Serve thread starts, so Address() already reports the port the system
  // picked for ":0".
  if (!server->Listen()) std::abort();
  std::thread([server] { (void)server->Serve(); }).detach();
  return server->Address();
}

// Splits "host:port" at the last colon and connects over IPv4. Returns -1 when connect fails.
int Connect(const std::string& addr) {
  size_t colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.c_str() + colon + 1)));
  inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static: the first input starts the server, and later inputs reuse its
  // address.
  static const std::string addr = StartServer();
  int fd = Connect(addr);
  if (fd < 0) {
    std::fprintf(stderr, "fuzz: the server stopped accepting\n");
    std::abort();
  }
  size_t off = 0;
  while (off < size) {
    // MSG_NOSIGNAL keeps a peer reset from raising SIGPIPE. A send error only stops sending; the
    // answer is still read.
    ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buf[16384];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool closed = false;
  // Polls in 100 ms steps for up to 5 s. A recv of 0 (end of stream) or an error marks the
  // connection closed; the data read is discarded.
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    closed = ::recv(fd, buf, sizeof buf, 0) <= 0;
  }
  ::close(fd);
  if (!closed) {
    // Every limit is half a second: a connection still open after 5 s hangs.
    std::fprintf(stderr, "fuzz: the server kept a finished connection open\n");
    std::abort();
  }
  return 0;
}
