// The dispatchers of the API route patterns: each picks the operation by
// path segments, then by method, and puts the key check in front of every
// operation that changes data.
#pragma once

#include <compare>
#include <memory>
#include <string>
#include <vector>

#include "app/admin_gate.h"
#include "db/admin_db.h"
#include "handler/api/api.h"
#include "platform/http/response.h"

namespace quorvin::app {

// One operation the dispatchers serve: its path template, with {namespace},
// {id} and {cardid} standing for segments, and its method.
struct APIRoute {
  std::string path;
  std::string method;
  auto operator<=>(const APIRoute&) const = default;
};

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
  http::Handler Batch;            // /api/{namespace}/batch
  http::Handler HistoryItems;     // /api/{namespace}/history/
  http::Handler StaleCards;       // /api/{namespace}/stale-cards
  http::Handler PublicTokenItems; // /api/{namespace}/public-tokens/{token}
  http::Handler Session;          // /api/{namespace}/session
  http::Handler Account;          // /api/{namespace}/account
  http::Handler RegenerateKey;    // /api/{namespace}/account/regenerate-api-key
  http::Handler AccountRole;      // /api/{namespace}/account/role
  http::Handler Events;           // /api/{namespace}/events

  // Every (path template, method) the dispatchers above serve, taken from
  // the same tables they dispatch by.
  std::vector<APIRoute> Routes;
};

// Builds the dispatchers over the API handler and the administration
// database (for the key check and the account endpoints). Reads of the
// reserved namespace "_admin_" must pass gate first (403 otherwise). events
// serves the namespace's live update stream.
APIDispatchers NewAPIDispatchers(std::shared_ptr<handler::APIHandler> api, std::shared_ptr<db::AdminDB> admin,
                                 std::shared_ptr<const AdminGate> gate, http::Handler events = nullptr);

}  // namespace quorvin::app
