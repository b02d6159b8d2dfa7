// The administrator check: the configured admin token in the query, or the
// API key of an account whose role is "admin".
#pragma once

#include <string_view>

#include "db/admin_db.h"
#include "platform/http/request.h"

namespace quorvin::handler {

// How a request passed the administrator check.
enum class AdminPass {
  None,   // not an administrator
  Token,  // the configured admin token in the query parameter "token"
  Key,    // the API key of an account whose role is "admin"
};

// The first way the request passes: the query parameter "token" equal to
// adminToken (compared in constant time; an empty adminToken never
// matches), else the key of the X-API-Key header or the key cookie when it
// belongs to an account of role "admin"; None otherwise.
AdminPass CheckAdministrator(const http::Request& req, std::string_view adminToken, db::AdminDB& admin);

}  // namespace quorvin::handler
