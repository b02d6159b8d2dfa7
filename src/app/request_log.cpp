/*
 * Turns one answered request into one log line: client address without its port, method, path with
 * the query cut and namespace or share-token segments masked, status, body bytes and elapsed
 * milliseconds. Every byte taken from the request passes through appendEscaped, so a client cannot
 * split or forge a line. WithRequestLog times the wrapped handler with the steady clock and hands
 * the finished line to the sink only after the handler has filled the response.
 */
#include "app/request_log.h"

#include <cstdio>
#include <vector>

namespace quorvin::app {

namespace {

// Appends s with every byte that could break or fake a log line escaped.
void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    // Escaping '%' too keeps every "%XX" in a line produced here, so "a b" and a literal "a%20b"
    // give different lines ("a%20b" and "a%2520b").
    if (c <= 0x20 || c >= 0x7f || c == '%' || c == '"') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// The peer's address without its port ("[::1]:5" gives "::1").
std::string_view clientAddress(std::string_view remote) {
  if (!remote.empty() && remote.front() == '[') {
    size_t close = remote.find(']');
    // An unclosed bracket keeps the whole text.
    return close == std::string_view::npos ? remote : remote.substr(1, close - 1);
  }
  size_t colon = remote.rfind(':');
  return colon == std::string_view::npos ? remote : remote.substr(0, colon);
}

}  // namespace

std::string RedactedPath(std::string_view path) {
  path = path.substr(0, path.find('?'));
  std::vector<std::string_view> segs;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    // Empty segments are kept, so "/api/ns" splits into "", "api", "ns" and the rejoined path
    // keeps its leading slash.
    segs.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out.push_back('/');
    appendEscaped(out, segs[i]);
    // The last segment has nothing after it to mask, so a bare "/api" or "/p" is logged as it is.
    if (i + 1 >= segs.size()) break;
    if (segs[i] == "p") {
      out += "/{token}";
      break;
    }
    if (segs[i] == "api" || segs[i] == "d" || segs[i] == "c") {
      out += "/{namespace}";
      // Skips the masked segment: "/api/ns/cards/7?x=1" gives "", "api", "ns", "cards", "7" and is
      // written "/api/{namespace}/cards/7".
      ++i;
    }
  }
  return out;
}

std::string RequestLogLine(const http::Request& req, const http::Response& res, std::chrono::nanoseconds took) {
  std::string line;
  appendEscaped(line, clientAddress(req.remote_addr));
  line.push_back(' ');
  appendEscaped(line, req.method);
  line.push_back(' ');
  line += RedactedPath(req.path);
  // A HEAD answer sends no body, so it is logged with 0 bytes whatever the handler put in
  // res.body.
  size_t bytes = req.method == "HEAD" ? 0 : res.body.size();
  char tail[96];
  std::snprintf(tail, sizeof tail, " %d %zu %.3fms", res.status, bytes,
                std::chrono::duration<double, std::milli>(took).count());
  line += tail;
  return line;
}

http::Handler WithRequestLog(http::Handler next, std::function<void(std::string_view)> sink) {
  return [next = std::move(next), sink = std::move(sink)](http::Request& req, http::Response& res) {
    auto start = std::chrono::steady_clock::now();
    next(req, res);
    // The line is built after next returns, so it sees the final status and body; if next throws,
    // no line is written.
    sink(RequestLogLine(req, res, std::chrono::steady_clock::now() - start));
  };
}

}  // namespace quorvin::app
