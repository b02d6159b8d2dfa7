// The dispatchers of the API route patterns: each picks the operation by
// path segments, then by method, and puts the key check in front of every
// operation that changes data.
#pragma once

#include <memory>

#include "db/admin_db.h"
#include "handler/api.h"
#include "platform/http/response.h"

namespace quorvin::app {

// One dispatcher per API route pattern. A path a dispatcher does not
// accept is answered 400 "invalid path" whatever the method; a method not
// served there 405 "method not allowed".
struct APIDispatchers {
  http::Handler Dashboards;       // /api/{namespace}/dashboards
  http::Handler DashboardItems;   // /api/{namespace}/dashboards/
  http::Handler CardTypes;        // /api/{namespace}/card-types
  http::Handler Cards;            // /api/{namespace}/cards
  http::Handler CardItems;        // /api/{namespace}/cards/
  http::Handler PublicTokens;     // /api/{namespace}/public-tokens
  http::Handler PublicTokenItems; // /api/{namespace}/public-tokens/{token}
  http::Handler Session;          // /api/{namespace}/session
  http::Handler Account;          // /api/{namespace}/account
  http::Handler RegenerateKey;    // /api/{namespace}/account/regenerate-api-key
  http::Handler AccountRole;      // /api/{namespace}/account/role
};

// Builds the dispatchers over the API handler and the administration
// database (for the key check and the account endpoints).
APIDispatchers NewAPIDispatchers(std::shared_ptr<handler::APIHandler> api, std::shared_ptr<db::AdminDB> admin);

}  // namespace quorvin::app
