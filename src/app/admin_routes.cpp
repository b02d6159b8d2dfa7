#include "app/admin_routes.h"

#include "db/admin_namespace.h"
#include "handler/api/account.h"
#include "handler/admin/admin_page.h"
#include "platform/http/request.h"
#include "platform/http/url.h"

namespace quorvin::app {

namespace {

// Refreshes the statistic cards. Their rendered HTML is dropped from the
// render cache, so the dashboard shows the figures just written rather
// than those of an earlier visit.
void refreshAdminCards(const AdminStatsDeps& d) {
  auto stats = d.stats->GetStats();
  (void)db::EnsureAdminNamespace(*d.admin, d.dataDir);
  if (!stats) return;  // no figures: the cards keep the last ones
  (void)db::SyncAdminCards(d.dataDir, stats->get());
  (void)d.cache->InvalidateAll(db::kAdminNamespace);
}

}  // namespace

http::Handler AdminPageRoute(std::shared_ptr<const AdminGate> gate, std::shared_ptr<db::AdminDB> admin,
                             std::string templateDir) {
  return [gate = std::move(gate), admin = std::move(admin), dir = std::move(templateDir)](http::Request& req,
                                                                                         http::Response& res) {
    if (!gate->Allows(req)) return WriteAdminForbidden(res);
    handler::ServeAdmin(req, res, dir, *admin);
  };
}

http::Handler AdminDashboardRoute(AdminStatsDeps deps) {
  return [d = std::move(deps)](http::Request& req, http::Response& res) {
    AdminPass pass = d.gate->Check(req);
    if (pass == AdminPass::None) return WriteAdminForbidden(res);
    refreshAdminCards(d);
    if (auto account = d.admin->GetAccountByNamespace(db::kAdminNamespace); account && !account->APIKey.empty()) {
      res.SetCookie(handler::apiKeyCookie(account->APIKey));
    }
    std::string target = "/d/" + std::string(db::kAdminNamespace) + "/1";
    if (pass == AdminPass::Token) target += "?token=" + http::QueryEscape(d.adminToken);
    http::Redirect(req, res, target, 302);
  };
}

}  // namespace quorvin::app
