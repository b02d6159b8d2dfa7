// The path-pattern router: exact patterns, prefix patterns ending in "/",
// one-segment "{name}" wildcards; the most specific pattern wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace quorvin::http {

// Routes requests by path alone; every method reaches the pattern's handler.
class Router {
 public:
  // Registers a handler. "/x" takes exactly /x; "/x/" takes every path
  // under /x/; "{name}" stands for one path segment; "/" takes what nothing
  // else takes.
  void Handle(const std::string& pattern, Handler handler);
  // Registers a handler together with a quick handler that answers some of
  // the pattern's requests on the server's I/O threads (see ServeQuick).
  void Handle(const std::string& pattern, Handler handler, QuickHandler quick);

  // Answers one request: 301 to the cleaned path for ".", ".." or "//"
  // segments; 301 to path + "/" when only that form matches a prefix
  // pattern's root; otherwise the most specific pattern's handler, or 404.
  // Returns the pattern that takes the request's path (whether or not an
  // unclean path was redirected), or "" when none does, for labelling.
  std::string_view Serve(Request& req, Response& res) const;

  // Answers what needs no worker thread: the router's own redirects and
  // 404, and requests whose pattern's quick handler answers them. Returns
  // the pattern as Serve does, or nullopt with res untouched when the
  // request must go to Serve.
  std::optional<std::string_view> ServeQuick(const Request& req, Response& res) const;

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // literal text, or "" for a wildcard
    std::vector<bool> wildcard;
    bool prefix = false;                // pattern ends in "/"
    Handler handler;
    QuickHandler quick;                 // may be empty
  };
  // The pattern that takes a request and the route to run, or no route when
  // the router has answered itself (a redirect or 404) into res.
  struct Resolution {
    std::string_view pattern;
    const Route* route = nullptr;
  };
  Resolution Resolve(const Request& req, Response& res) const;
  const Route* Match(const std::vector<std::string>& segs) const;
  static bool Matches(const Route& r, const std::vector<std::string>& segs);
  static bool MoreSpecific(const Route& a, const Route& b);
  std::vector<Route> routes_;
};

}  // namespace quorvin::http
