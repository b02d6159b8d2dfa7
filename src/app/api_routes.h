// The JSON API's route table: one row per operation, with its method, its
// documented path, the router pattern that takes it, the path shape it
// serves, how it treats the API key, and the operation. Authentication is
// decided here, once per request, from the row's key rule.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/admin_gate.h"
#include "db/admin_db.h"
#include "handler/api/api.h"
#include "handler/api/api_call.h"
#include "platform/http/response.h"

namespace quorvin::app {

// How a route treats the API key.
enum class KeyRule {
  kRead,          // no key is read; the reserved namespace "_admin_" needs an administrator
  kRequired,      // X-API-Key header, else the key cookie; 401 without one or for an unknown one
  kLookup,        // header, else cookie, looked up when presented; the operation judges
  kHeaderLookup,  // the X-API-Key header only, looked up when presented; the operation judges
  kNone,          // nothing is read (the key travels in the body)
};

// Whether a path, split after "/api/" at every "/" (segment 0 is the
// namespace), has the shape a route serves.
using PathShape = bool (*)(const std::vector<std::string_view>& segments);

// An operation of the table.
using APIOperation = std::function<void(const handler::APICall&, http::Response&)>;

// The quick form of a key-less read, for the server's I/O threads: answers
// the namespace's request from memory and returns true, or returns false
// with the response untouched (see http::QuickHandler).
using APIQuickOperation = std::function<bool(const std::string& ns, http::Response&)>;

// One row of the table. Under a router pattern the rows are tried in
// order: the first whose shape and method match serves the request; a
// path that some row's shape takes is answered 405 "method not allowed"
// when no row of that shape has the method (unless a row of method "*"
// has the shape), and a path that no shape takes 400 "invalid path".
struct APIRoute {
  std::string_view method;   // "GET", "POST"...; "*" answers every other method
  std::string_view path;     // the documented path template (static/openapi.json)
  std::string_view pattern;  // the router pattern that takes the request
  PathShape shape;
  KeyRule key;
  APIOperation op;
  APIQuickOperation quick = nullptr;  // rows of rule kRead only
};

// The rows and what serving them needs.
class APIRouteTable {
 public:
  APIRouteTable(std::vector<APIRoute> routes, std::shared_ptr<db::AdminDB> admin,
                std::shared_ptr<const AdminGate> gate)
      : routes_(std::move(routes)), admin_(std::move(admin)), gate_(std::move(gate)) {}

  // Every distinct router pattern of the rows, in row order.
  std::vector<std::string> Patterns() const;
  // "METHOD path" of every documented operation (rows of method "*" aside),
  // for the test that holds the table and static/openapi.json together.
  std::vector<std::string> DocumentedForTest() const;
  // Serves a request the router matched to pattern.
  void Serve(std::string_view pattern, http::Request& req, http::Response& res) const;
  // True when some row under pattern has a quick form.
  bool HasQuick(std::string_view pattern) const;
  // Answers at once, when the row that would serve the request has a quick
  // form and it answers; false otherwise, with res untouched.
  bool ServeQuick(std::string_view pattern, const http::Request& req, http::Response& res) const;

 private:
  // The rows under pattern for a path split into segments: the first whose
  // shape takes the path (null when none does) and the one that serves
  // method (null when none does).
  struct Choice {
    const APIRoute* shaped = nullptr;
    const APIRoute* chosen = nullptr;
  };
  Choice choose(std::string_view pattern, const std::vector<std::string_view>& segments,
                std::string_view method) const;
  // Runs the row's key rule and then its operation.
  void call(const APIRoute& route, handler::APICall& call, http::Response& res) const;

  std::vector<APIRoute> routes_;
  std::shared_ptr<db::AdminDB> admin_;
  std::shared_ptr<const AdminGate> gate_;
};

// Builds the table over the API handler and the administration database
// (key lookups, the account endpoints); events serves the namespace's live
// update stream. With null arguments the table can still list its routes.
std::shared_ptr<const APIRouteTable> NewAPIRouteTable(std::shared_ptr<handler::APIHandler> api,
                                                      std::shared_ptr<db::AdminDB> admin,
                                                      std::shared_ptr<const AdminGate> gate,
                                                      http::Handler events = nullptr);

}  // namespace quorvin::app
