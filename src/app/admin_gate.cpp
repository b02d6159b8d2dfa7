/*
 * Implements the administrator gate's check, its two 403 refusals (HTML page and JSON), and the
 * wrapper that guards namespace routes. The wrapper holds the gate, the route prefix, a refusal
 * writer and the next handler. On each request, namesAdminNamespace extracts the first path
 * segment after the prefix. Only when that segment is the reserved namespace does the gate's
 * Allows run, which calls Check; a failed check writes the refusal instead of calling the next
 * handler.
 */
#include "app/admin_gate.h"

#include <nlohmann/json.hpp>

#include "db/admin_namespace.h"
#include "handler/pages/errorpage.h"
#include "platform/http/json_answer.h"

namespace quorvin::app {

// Delegates to the administrator check with the configured token and the account database. The
// returned value says which way the request passed, or None.
AdminPass AdminGate::Check(const http::Request& req) const {
  return handler::CheckAdministrator(req, adminToken_, *admin_);
}

void WriteAdminForbidden(http::Response& res) {
  handler::WriteErrorPage(res, 403, "Forbidden", "Invalid or missing admin token.");
}

void WriteAdminForbiddenJSON(http::Response& res) {
  http::WriteJSON(res, 403, json::Value{{"error", "Invalid or missing admin token."}});
}

// The segment runs to the next '/' or to the end when there is none. For example, with prefix
// "/api/", "/api/X/cards" gives "X" and "/api/X" also gives "X". A path missing the prefix is
// never treated as reserved.
bool namesAdminNamespace(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  std::string_view rest = path.substr(prefix.size());
  return rest.substr(0, rest.find('/')) == db::kAdminNamespace;
}

http::Handler GuardAdminNamespace(std::shared_ptr<const AdminGate> gate, std::string prefix,
                                  void (*refuse)(http::Response&), http::Handler next) {
  return [gate = std::move(gate), prefix = std::move(prefix), refuse, next = std::move(next)](
             http::Request& req, http::Response& res) {
    // Returning refuse(res) ends the request without calling next. Paths for other namespaces skip
    // the gate entirely.
    if (namesAdminNamespace(req.path, prefix) && !gate->Allows(req)) return refuse(res);
    next(req, res);
  };
}

}  // namespace quorvin::app
