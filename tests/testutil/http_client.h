// A small blocking HTTP/1.1 client for tests, talking to a loopback server.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvin::testutil {

// A parsed answer.
struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header value with the name (any case), or "".
  std::string Header(const std::string& name) const;
  // Every value of a header, in order.
  std::vector<std::string> Headers(const std::string& name) const;
};

// Sends one request on a new connection ("Connection: close") to host:port
// and reads the whole answer. status is 0 when the exchange failed.
HttpResponse Fetch(const std::string& addr, const std::string& method, const std::string& target,
                   const std::string& body = "",
                   const std::vector<std::pair<std::string, std::string>>& headers = {});

// Opens a TCP connection to "host:port"; returns the socket or -1.
int Connect(const std::string& addr);

// Sends raw bytes and reads until the peer closes or timeout_ms passes.
std::string RawExchange(const std::string& addr, const std::string& bytes, int timeout_ms = 5000);

// Parses one answer from the start of raw (Content-Length bodies only);
// consumed receives the bytes used.
HttpResponse ParseResponse(const std::string& raw, size_t* consumed = nullptr, bool head = false);

}  // namespace quorvin::testutil
