// The route table and the objects its handlers share.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cache/filesystem_cache.h"
#include "config/config.h"
#include "app/admin_gate.h"
#include "db/admin_db.h"
#include "db/stats_cache.h"
#include "email/sender.h"
#include "handler/api/api.h"
#include "handler/events/event_hub.h"
#include "handler/events/events_handler.h"
#include "handler/pages/dashboard.h"
#include "handler/pages/docs.h"
#include "handler/register/ratelimit.h"
#include "handler/cards/renderer.h"
#include "handler/register/register.h"
#include "platform/http/router.h"
#include "platform/metrics/requests.h"

namespace quorvin::app {

// Everything the assembly builds, held for the life of the process. After
// the assembly nothing here changes; the objects guard their own state.
struct Parts {
  config::Config cfg;
  std::string base_url;
  std::string template_dir;
  std::string static_dir;
  std::chrono::system_clock::time_point start;

  std::shared_ptr<db::AdminDB> admin;
  std::shared_ptr<cache::FilesystemCache> cache;
  std::shared_ptr<email::Sender> sender;
  std::shared_ptr<handler::RegisterHandler> registration;
  std::shared_ptr<handler::RateLimiter> limiter;
  std::shared_ptr<handler::CardRenderer> renderer;
  std::shared_ptr<handler::DocsHandler> docs;
  std::shared_ptr<handler::APIHandler> api;
  std::shared_ptr<handler::DashboardHandler> dashboard;
  std::shared_ptr<handler::EventHub> events;             // live update streams
  std::shared_ptr<handler::EventsHandler> eventStreams;  // their endpoints
  std::shared_ptr<db::StatsCache> stats;
  std::shared_ptr<const AdminGate> adminGate;
  std::string openapi;  // the API description served at /openapi.json; empty when not installed
  std::shared_ptr<metrics::RequestMetrics> requests;  // request counts and durations for /metrics

  // Closes the administration database (its result is ignored).
  void Close() {
    if (admin) admin->Close();
  }
};

// Registers every route, in table order, on a new router.
http::Router BuildRouter(const std::shared_ptr<Parts>& parts);

}  // namespace quorvin::app
