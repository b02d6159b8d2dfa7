/*
 * A minimal blocking HTTP/1.1 client for tests. Fetch builds a request with Connection: close, and
 * RawExchange sends it on a fresh IPv4 socket from Connect and reads until the peer closes or the
 * timeout passes. ParseResponse then splits the bytes into status, headers and body. Header
 * lookups on the parsed response ignore letter case and keep repeated headers in arrival order.
 */
#include "testutil/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <strings.h>

namespace quorvin::testutil {

// Returns the first header with the name, compared without regard to case. A missing header and an
// empty one both give "".
std::string HttpResponse::Header(const std::string& name) const {
  for (auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return "";
}

std::vector<std::string> HttpResponse::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) out.push_back(v);
  return out;
}

int Connect(const std::string& addr) {
  size_t colon = addr.rfind(':');
  std::string host = addr.substr(0, colon);
  int port = std::stoi(addr.substr(colon + 1));
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string RawExchange(const std::string& addr, const std::string& bytes, int timeout_ms) {
  int fd = Connect(addr);
  if (fd < 0) return "";
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE. A failed or zero
    // send stops sending, but the read below still runs.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  for (;;) {
    // The time left is worked out again on each pass, so timeout_ms bounds the whole read, not
    // each wait. A poll timeout, a poll error or end of stream ends the read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

HttpResponse ParseResponse(const std::string& raw, size_t* consumed, bool head) {
  HttpResponse r;
  size_t end = raw.find("\r\n\r\n");
  // Without a complete header block the default response is returned. Twelve bytes are enough for
  // "HTTP/1.1 200".
  if (end == std::string::npos || raw.size() < 12) return r;
  // The status is the three characters after "HTTP/1.1 ", at offsets 9 to 11.
  r.status = std::atoi(raw.substr(9, 3).c_str());
  size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  size_t body_start = end + 4;
  std::string cl = r.Header("Content-Length");
  // A HEAD response has no body, whatever its Content-Length says. Without that header, the body
  // runs to the end of the bytes read.
  size_t len = head ? 0 : (cl.empty() ? raw.size() - body_start : std::stoul(cl));
  r.body = raw.substr(body_start, len);
  // consumed marks where a following response would start, capped at the bytes present. For
  // example, body_start 40 with length 10 and 45 bytes read gives 45.
  if (consumed != nullptr) *consumed = body_start + std::min(len, raw.size() - body_start);
  return r;
}

HttpResponse Fetch(const std::string& addr, const std::string& method, const std::string& target,
                   const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + addr + "\r\nConnection: close\r\n";
  bool has_length = false;
  for (auto& [n, v] : headers) {
    req += n + ": " + v + "\r\n";
    if (strcasecmp(n.c_str(), "Content-Length") == 0) has_length = true;
  }
  // A Content-Length the caller supplies is kept as given; otherwise one is added only for a
  // non-empty body.
  if (!body.empty() && !has_length) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  // The 30-second timeout bounds how long a server that keeps the connection open can stall the
  // test.
  return ParseResponse(RawExchange(addr, req, 30000), nullptr, method == "HEAD");
}

}  // namespace quorvin::testutil
