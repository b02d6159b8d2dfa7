#include "app/routes.h"

#include <set>

#include "app/admin_routes.h"
#include "app/api_routes.h"
#include "handler/events/change_events.h"
#include "handler/pages/errorpage.h"
#include "handler/ops/health.h"
#include "handler/ops/metrics.h"
#include "handler/api/openapi.h"
#include "handler/pages/legal.h"
#include "handler/pages/static_files.h"
#include "platform/http/request.h"
#include "platform/log.h"
#include "platform/http/response.h"

namespace quorvin::app {

namespace {

// Every path that no other pattern takes goes to the sign-up page; it needs
// no worker, so it is also the root's quick handler.
bool RedirectToRegister(const http::Request& req, http::Response& res) {
  http::Redirect(req, res, "/register", 302);
  return true;
}

}  // namespace

http::Router BuildRouter(const std::shared_ptr<Parts>& parts) {
  http::Router r;
  r.Handle("/", [](http::Request& req, http::Response& res) { RedirectToRegister(req, res); }, RedirectToRegister);
  http::Handler register_handler = [h = parts->registration](http::Request& req, http::Response& res) {
    h->ServeHTTP(req, res);
  };
  if (parts->cfg.NoRateLimit) {
    log::Print("\u26a0 Rate limiting disabled (QUORVIN_NO_RATE_LIMIT=1)");
    r.Handle("/register", register_handler);
  } else {
    r.Handle("/register", handler::RateLimitMiddleware(parts->limiter, register_handler));
  }
  auto health = handler::NewHealthHandler(parts->admin, parts->cfg.DataDir, parts->cfg.CacheDir);
  r.Handle("/health", [health](http::Request& req, http::Response& res) { health->ServeHTTP(req, res); });
  http::Handler docs = [h = parts->docs](http::Request& req, http::Response& res) { h->ServeHTTP(req, res); };
  r.Handle("/docs", docs);
  r.Handle("/docs/", docs);
  r.Handle("/terms", handler::ServeTerms);
  r.Handle("/privacy", handler::ServePrivacy);
  auto pages = parts->dashboard;
  r.Handle("/d/", [pages](http::Request& req, http::Response& res) { pages->ServeHTTP(req, res); });
  auto streams = parts->eventStreams;
  r.Handle("/p/", [pages, streams](http::Request& req, http::Response& res) {
    if (handler::EventsHandler::IsSharedStream(req.path)) return streams->ServeShared(req, res);
    pages->ServePublic(req, res);
  });
  // The card page of "_admin_" asks for an administrator, as its dashboard page does.
  // A held card is answered at once; the reserved namespace's cards always
  // go through the gate.
  r.Handle("/c/",
           GuardAdminNamespace(parts->adminGate, "/c/", WriteAdminForbidden,
                               [pages, streams](http::Request& req, http::Response& res) {
                                 if (handler::EventsHandler::IsCardStream(req.path))
                                   return streams->ServeCard(req, res);
                                 pages->ServeCard(req, res);
                               }),
           [pages](const http::Request& req, http::Response& res) {
             return !namesAdminNamespace(req.path, "/c/") && pages->ServeCardQuick(req, res);
           });
  r.Handle("/admin", AdminPageRoute(parts->adminGate, parts->admin, parts->template_dir));
  r.Handle("/admin/dashboard", AdminDashboardRoute({.gate = parts->adminGate,
                                                    .stats = parts->stats,
                                                    .admin = parts->admin,
                                                    .cache = parts->cache,
                                                    .dataDir = parts->cfg.DataDir,
                                                    .adminToken = parts->cfg.AdminToken}));
  r.Handle("/static/", [parts](http::Request& req, http::Response& res) {
    handler::ServeStatic(req, res, parts->static_dir, [](http::Response& out) {
      handler::WriteErrorPage(out, 404, "Not Found", "The requested page could not be found.");
    });
  });
  auto api = NewAPIRouteTable(parts->api, parts->admin, parts->adminGate,
                              [streams](http::Request& req, http::Response& res) { streams->ServeNamespace(req, res); });
  r.Handle("/openapi.json", handler::NewOpenAPIHandler(parts->openapi));
  r.Handle("/metrics", handler::NewMetricsHandler({parts->requests, parts->start}, parts->cfg.AdminToken));
  // Writes under these patterns change what pages show: the open streams
  // hear of them after the answer.
  const std::set<std::string, std::less<>> publishing = {
      "/api/{namespace}/dashboards", "/api/{namespace}/dashboards/", "/api/{namespace}/cards",
      "/api/{namespace}/cards/", "/api/{namespace}/batch", "/api/{namespace}/public-tokens/"};
  for (const std::string& pattern : api->Patterns()) {
    http::Handler h = [api, pattern](http::Request& req, http::Response& res) { api->Serve(pattern, req, res); };
    if (publishing.contains(pattern)) h = handler::PublishChanges(parts->events, parts->cfg.DataDir, std::move(h));
    // Key-less reads that memory can answer are tried on the I/O thread
    // first; the other patterns' requests go straight to a worker.
    http::QuickHandler quick;
    if (api->HasQuick(pattern))
      quick = [api, pattern](const http::Request& req, http::Response& res) { return api->ServeQuick(pattern, req, res); };
    r.Handle(pattern, std::move(h), std::move(quick));
  }
  return r;
}

}  // namespace quorvin::app
