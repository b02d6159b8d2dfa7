#include "app/app.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/request_log.h"
#include "app/routes.h"
#include "db/migrate/migrate_cards.h"
#include "handler/pages/errorpage.h"
#include "handler/api/openapi.h"
#include "platform/file.h"
#include "platform/log.h"

namespace quorvin::app {

namespace {

}  // namespace

void ensureDirs(const config::Config& cfg) {
  namespace fs = std::filesystem;
  // A directory that cannot be made shows up in the step that needs it.
  for (const fs::path& dir : {fs::path(cfg.DataDir), fs::path(cfg.CacheDir), fs::path(cfg.DataDir) / "namespaces"})
    (void)MakeDirs(dir.string());
}

Result<App> NewApp(const config::Config& cfg, const std::string& base_url, const std::string& template_dir,
                   const std::string& static_dir, std::chrono::system_clock::time_point start) {
  ensureDirs(cfg);
  auto parts = std::make_shared<Parts>();
  parts->cfg = cfg;
  parts->base_url = base_url;
  parts->template_dir = template_dir;
  parts->static_dir = static_dir;
  parts->start = start;

  auto admin = db::AdminDB::Open(cfg.DataDir);
  if (!admin) return Wrapped("open admin DB", admin.error());
  parts->admin = std::make_shared<db::AdminDB>(std::move(*admin));
  // From here on every failure closes the administration database first.
  auto fail = [&](std::string_view context, const Error& cause) {
    parts->Close();
    return Wrapped(context, cause);
  };

  // Card schema gate: convert cards of the older types once per data
  // directory. The version is stored only after a complete conversion, so
  // a failed one runs again at the next start.
  if (parts->admin->GetCardSchemaVersion() < 1) {
    log::Print("Running card type migration...");
    if (auto s = db::MigrateCards(cfg.DataDir); !s) return fail("card migration", s.error());
    if (auto s = parts->admin->SetCardSchemaVersion(1); !s) return fail("set schema version", s.error());
    log::Print("Card migration complete");
  }

  parts->cache = std::make_shared<cache::FilesystemCache>(cfg.CacheDir, cfg.CacheTTL);
  parts->sender = std::make_shared<email::Sender>(
      email::Sender{.Host = cfg.SMTPHost, .Port = static_cast<int>(cfg.SMTPPort), .User = cfg.SMTPUser, .Pass = cfg.SMTPPass, .From = cfg.SMTPFrom});
  auto renderer = handler::NewCardRenderer((std::filesystem::path(template_dir) / "cards").string());
  if (!renderer) return fail("load card templates", renderer.error());
  parts->renderer = std::make_shared<handler::CardRenderer>(std::move(*renderer));
  parts->registration = handler::NewRegisterHandler(parts->admin, parts->sender, base_url, cfg.DataDir);
  auto dashboard = handler::NewDashboardHandler(parts->admin, parts->cache, parts->renderer, template_dir, cfg.DataDir);
  if (!dashboard) return fail("load dashboard template", dashboard.error());
  parts->dashboard = std::move(*dashboard);
  if (!cfg.AdminToken.empty()) parts->dashboard->SetAdminToken(cfg.AdminToken);
  auto docs = handler::NewDocsHandler(template_dir);
  if (!docs) return fail("load docs template", docs.error());
  parts->docs = std::move(*docs);
  parts->api = handler::NewAPIHandler(parts->admin, parts->cache, cfg.DataDir);
  parts->events = std::make_shared<handler::EventHub>(
      handler::StreamLimits{static_cast<size_t>(std::max<int64_t>(cfg.StreamsPerNamespace, 0)),
                            static_cast<size_t>(std::max<int64_t>(cfg.StreamsPerAddress, 0))});
  parts->eventStreams = std::make_shared<handler::EventsHandler>(parts->events, parts->admin, cfg.DataDir);
  parts->stats = db::NewStatsCache(std::chrono::seconds(60), parts->admin, cfg.DataDir, cfg.CacheDir, start);
  parts->limiter = handler::NewRateLimiter(5, std::chrono::seconds(60));
  if (auto s = handler::InitErrorTemplate(template_dir); !s) return fail("load error template", s.error());
  parts->adminGate = std::make_shared<const AdminGate>(cfg.AdminToken, parts->admin);
  // A deployment without the API description still serves everything else.
  auto openapi = handler::LoadOpenAPIDocument((std::filesystem::path(static_dir) / "openapi.json").string());
  parts->openapi = openapi ? std::move(*openapi) : std::string();
  auto requests = std::make_shared<metrics::RequestMetrics>();
  parts->requests = requests;
  auto router = std::make_shared<http::Router>(BuildRouter(parts));
  App app;
  // Every request is counted under the route pattern that takes it.
  app.Handler = [router, requests](http::Request& req, http::Response& res) {
    auto start = std::chrono::steady_clock::now();
    std::string_view pattern = router->Serve(req, res);
    requests->Observe(pattern.empty() ? "unmatched" : pattern, res.status,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  app.Quick = [router, requests](const http::Request& req, http::Response& res) {
    auto start = std::chrono::steady_clock::now();
    auto pattern = router->ServeQuick(req, res);
    if (!pattern) return false;
    requests->Observe(pattern->empty() ? "unmatched" : *pattern, res.status,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
  };
  // Log lines are written where the request runs, and a write to the log
  // may wait: with the log on, every request goes to a worker.
  if (cfg.AccessLog) {
    app.Handler = WithRequestLog(std::move(app.Handler), log::Print);
    app.Quick = nullptr;
  }
  app.Cleanup = [parts] { parts->Close(); };
  return app;
}

}  // namespace quorvin::app
