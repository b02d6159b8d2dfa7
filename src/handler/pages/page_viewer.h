// Who is looking at a dashboard page: the account behind the browser's key
// cookie (or header), and whether that account may edit the namespace.
#pragma once

#include <optional>
#include <string>

#include "db/admin_db.h"
#include "model/account.h"
#include "platform/http/request.h"

namespace quorvin::handler {

// The viewer of an owner page. Without a valid key the page is read-only.
struct PageViewer {
  std::optional<model::Account> account;  // the key's account, when the key is valid
  bool canEdit = false;                   // the namespace's own account or an admin
  bool ownAccount = false;                // the key belongs to the namespace itself
};

// Looks the request's key (X-API-Key header, else the key cookie) up and
// decides whether its account may edit namespace ns.
PageViewer pageViewer(db::AdminDB& admin, const http::Request& req, const std::string& ns);

// The viewer given by an account the page itself has just signed in (the
// administration dashboard, whose cookie is set by the same answer).
PageViewer signedInViewer(model::Account account, const std::string& ns);

}  // namespace quorvin::handler
