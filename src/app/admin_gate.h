// The administrator check in front of the administration pages and of
// every read of the reserved namespace "_admin_".
#pragma once

#include <memory>
#include <string>

#include "db/admin_db.h"
#include "handler/admin/admin_check.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace quorvin::app {

using handler::AdminPass;

// Decides whether a request comes from an administrator: the configured
// token (compared in constant time; an empty configured token never
// matches), else the API key of the X-API-Key header or the key cookie,
// when it belongs to an account of role "admin".
class AdminGate {
 public:
  AdminGate(std::string adminToken, std::shared_ptr<db::AdminDB> admin)
      : adminToken_(std::move(adminToken)), admin_(std::move(admin)) {}

  // The first way the request passes, or None.
  AdminPass Check(const http::Request& req) const;
  // True when the request passes by any way.
  bool Allows(const http::Request& req) const { return Check(req) != AdminPass::None; }

 private:
  std::string adminToken_;
  std::shared_ptr<db::AdminDB> admin_;
};

// The page refusal of the check: error page 403 "Forbidden",
// "Invalid or missing admin token.".
void WriteAdminForbidden(http::Response& res);

// The same refusal for the JSON API: 403 {"error": "Invalid or missing admin token."}.
void WriteAdminForbiddenJSON(http::Response& res);

// True when path, after its route prefix ("/c/", "/api/"), names the
// reserved namespace as its first segment.
bool namesAdminNamespace(std::string_view path, std::string_view prefix);

// Wraps a handler of a namespace route (prefix "/c/" or "/api/") so that
// requests for the reserved namespace must pass the gate first; others are
// refused with refuse. Requests for other namespaces pass untouched.
http::Handler GuardAdminNamespace(std::shared_ptr<const AdminGate> gate, std::string prefix,
                                  void (*refuse)(http::Response&), http::Handler next);

}  // namespace quorvin::app
