// The two administration routes behind the administrator check: the
// account list (/admin) and the statistics dashboard (/admin/dashboard).
#pragma once

#include <memory>
#include <string>

#include "app/admin_gate.h"
#include "cache/filesystem_cache.h"
#include "db/admin_db.h"
#include "db/stats_cache.h"
#include "platform/http/response.h"

namespace quorvin::app {

// What the statistics route works with.
struct AdminStatsDeps {
  std::shared_ptr<const AdminGate> gate;
  std::shared_ptr<db::StatsCache> stats;
  std::shared_ptr<db::AdminDB> admin;
  std::shared_ptr<cache::FilesystemCache> cache;
  std::string dataDir;
  std::string adminToken;
};

// "/admin": the gate, then the account list from templateDir/layouts/admin.html.
http::Handler AdminPageRoute(std::shared_ptr<const AdminGate> gate, std::shared_ptr<db::AdminDB> admin,
                             std::string templateDir);

// "/admin/dashboard": the gate, then the statistics (at most a minute old)
// written into the cards of "_admin_" (skipped when the statistics cannot
// be computed), the "_admin_" key cookie, and 302 to "/d/_admin_/1" (with
// ?token= when the request passed by the token).
http::Handler AdminDashboardRoute(AdminStatsDeps deps);

}  // namespace quorvin::app
