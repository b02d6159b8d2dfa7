// The request record every handler receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/headers.h"
#include "platform/http/url.h"

namespace quorvin::http {

// One parsed HTTP request. A request belongs to the task that serves it, so
// its lazily parsed parts need no lock.
struct Request {
  std::string method;       // "GET", "POST", ...
  std::string target;       // request target as received, e.g. "/a%20b?x=1"
  std::string path;         // percent-decoded path, e.g. "/a b"
  std::string raw_path;     // path as received, still escaped
  std::string raw_query;    // text after '?', undecoded
  int version = 11;         // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string body;
  std::string remote_addr;  // "ip:port" of the direct peer ("[ip]:port" for IPv6)
  std::string host;         // Host header value

  // The first value of a header, or the empty text.
  std::string Header(std::string_view name) const { return headers.Get(name); }
  // Whether the Content-Type's media type, without its parameters and
  // optional white space, is type (compared case-insensitively).
  bool HasMediaType(std::string_view type) const;
  // The value of the first cookie with the name, or nullopt.
  std::optional<std::string> CookieValue(std::string_view name) const;
  // The parsed query string.
  const Values& Query() const;
  // The urlencoded body of a POST, PUT or PATCH request (empty otherwise).
  const Values& PostForm() const;
  // First value of a form field: the body's fields first, then the query's.
  std::string FormValue(std::string_view name) const;

 private:
  mutable std::optional<Values> query_;
  mutable std::optional<Values> post_form_;
};

}  // namespace quorvin::http
