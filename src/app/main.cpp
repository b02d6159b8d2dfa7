// Entry point: flags, configuration, assembly, serving, graceful shutdown.

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/body_limits.h"
#include "config/config.h"
#include "platform/fdlimit.h"
#include "platform/flags.h"
#include "platform/http/server.h"
#include "platform/log.h"
#include "platform/metrics/counters.h"

#ifndef QUORVIN_VERSION
#define QUORVIN_VERSION "dev"
#endif
#ifndef QUORVIN_BUILD_TIME
#define QUORVIN_BUILD_TIME "unknown"
#endif

namespace {

// Version texts fixed at build time.
const char* const Version = QUORVIN_VERSION;
const char* const BuildTime = QUORVIN_BUILD_TIME;

// How long running requests may take to finish after a stop signal.
constexpr auto kShutdownTimeout = std::chrono::seconds(10);

// The server's limits on clients, from the configuration, and the quick handler.
quorvin::http::ServerOptions ServerOptions(const quorvin::config::Config& cfg, quorvin::http::QuickHandler quick) {
  auto seconds = [](int64_t n) {
    return std::chrono::milliseconds(n > 0 ? std::min<int64_t>(n, INT32_MAX) * 1000 : 0);
  };
  quorvin::http::ServerOptions o;
  o.header_timeout = seconds(cfg.ReadHeaderTimeout);
  o.body_timeout = seconds(cfg.BodyTimeout);
  o.idle_timeout = seconds(cfg.IdleTimeout);
  o.body_limit = quorvin::app::BodyLimit;
  o.large_body_slots = cfg.MaxLargeBodies > 0 ? static_cast<size_t>(cfg.MaxLargeBodies) : 0;
  o.quick = std::move(quick);
  return o;
}

[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvin;
  auto start = std::chrono::system_clock::now();

  std::string base_url = config::getEnv("QUORVIN_BASE_URL", config::kDefaultBaseURL);
  bool show_version = false;
  bool access_log = false;
  flags::FlagSet fs(argc > 0 ? argv[0] : "quorvin");
  fs.String("base-url", &base_url, "Public base URL for email links");
  fs.Bool("version", &show_version, "Print version and exit");
  fs.Bool("access-log", &access_log, "Log one line per request (also QUORVIN_ACCESS_LOG=1)");
  std::string parse_out;
  switch (fs.Parse(std::vector<std::string>(argv + 1, argv + argc), parse_out)) {
    case flags::ParseResult::kHelp:
      std::fputs(parse_out.c_str(), stderr);
      Exit(0);
    case flags::ParseResult::kError:
      std::fputs(parse_out.c_str(), stderr);
      Exit(2);
    case flags::ParseResult::kOk:
      break;
  }
  if (show_version) {
    log::Print(std::string("Quorvin ") + Version + " (built " + BuildTime + ")");
    Exit(0);
  }

  // Block the stop signals before any thread starts, so every thread
  // inherits the mask and only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Every connection takes a descriptor; the soft limit is often far below
  // what the system allows. A failure leaves the limit as it was.
  (void)RaiseOpenFilesLimit();

  metrics::SetBuildInfo({Version, BuildTime});
  config::Config cfg = config::Load();
  if (access_log) cfg.AccessLog = true;
  auto app = app::NewApp(cfg, base_url, "templates", "static", start);
  if (!app) log::Fatal("Failed to initialize app: " + app.error().message());

  log::Print("Starting Quorvin server on " + cfg.ListenAddr);
  log::Print("Base URL: " + base_url);

  http::Server server(cfg.ListenAddr, app->Handler, ServerOptions(cfg, app->Quick));
  std::thread serving([&server] {
    if (auto s = server.ListenAndServe(); !s) log::Fatal("Server error: " + s.error().message());
  });

  int sig = 0;
  sigwait(&stop_signals, &sig);
  // Later signals stay blocked and pending: a second signal does nothing.
  log::Print("Shutting down server...");
  if (auto s = server.Shutdown(kShutdownTimeout); !s)
    log::Fatal("Graceful shutdown failed: " + s.error().message());
  serving.join();
  app->Cleanup();
  log::Print("Server stopped");
  Exit(0);
}
