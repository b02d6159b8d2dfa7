// Assembly of the whole application: every long-lived object and the route
// table, built once before the server listens.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "config/config.h"
#include "platform/http/response.h"
#include "platform/result.h"

namespace quorvin::app {

// The request handler of all routes and the clean-up action for shutdown.
struct App {
  http::Handler Handler;
  // Answers, on the server's I/O threads, the requests that need no worker
  // (a cached card held in memory, the router's own answers); counted like
  // Handler's. Empty when every request must go to Handler.
  http::QuickHandler Quick;
  std::function<void()> Cleanup;
};

// Builds the application from the configuration. Fails with a wrapped error
// ("open admin DB: ...") and leaves nothing open behind it.
Result<App> NewApp(const config::Config& cfg, const std::string& base_url, const std::string& template_dir,
                   const std::string& static_dir, std::chrono::system_clock::time_point start);

// Creates the data, cache and namespaces directories (mode 0755), ignoring
// failures: whatever needs a missing directory reports it later.
void ensureDirs(const config::Config& cfg);

}  // namespace quorvin::app
