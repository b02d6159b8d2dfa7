/*
 * Builds the metrics endpoint in three steps. The handler checks the method, MetricsAllowed admits
 * the request by bearer token or loopback peer, and RenderMetrics concatenates the request
 * metrics' own text with one family per process counter, the start time and a build-info sample.
 * The handler lambda owns its copy of the sources and token and keeps no other state between
 * requests.
 */
#include "handler/ops/metrics.h"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/http/json_answer.h"
#include "platform/metrics/counters.h"
#include "platform/secure_compare.h"

namespace quorvin::handler {

namespace {

using metrics::Counter;

// The host part of "ip:port" or "[ip]:port".
std::string_view peerHost(std::string_view remote) {
  // A bracketed IPv6 peer such as "[::1]:8080" yields "::1"; without a closing bracket the whole
  // text is returned and then fails to parse as an address.
  if (remote.starts_with('[')) {
    size_t close = remote.find(']');
    return close == std::string_view::npos ? remote : remote.substr(1, close - 1);
  }
  size_t colon = remote.rfind(':');
  return colon == std::string_view::npos ? remote : remote.substr(0, colon);
}

bool isLoopbackPeer(std::string_view remote) {
  std::string host(peerHost(remote));
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// One metric family with a single unlabelled sample.
void family(std::string& out, const char* name, const char* type, const char* help, std::string value) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " + value + "\n";
}

std::string count(Counter c) { return std::to_string(metrics::Get(c)); }

}  // namespace

bool MetricsAllowed(const http::Request& req, std::string_view adminToken) {
  std::string auth = req.Header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The length check demands at least one character after "Bearer ", and an empty configured token
  // disables this path entirely.
  if (!adminToken.empty() && auth.size() > kBearer.size() && auth.starts_with(kBearer) &&
      ConstantTimeEquals(std::string_view(auth).substr(kBearer.size()), adminToken))
    return true;
  // A missing or wrong token is not refused outright: the peer address decides.
  return isLoopbackPeer(req.remote_addr);
}

std::string RenderMetrics(const MetricsSources& src) {
  // Without request metrics the text starts empty and only the families below appear.
  std::string out = src.requests ? src.requests->Render() : std::string();
  family(out, "quorvin_render_cache_hits_total", "counter", "Rendered cards served from the render cache.",
         count(Counter::kRenderCacheHit));
  family(out, "quorvin_render_cache_misses_total", "counter", "Rendered cards not found fresh in the render cache.",
         count(Counter::kRenderCacheMiss));
  family(out, "quorvin_open_connections", "gauge", "Client connections open now.", count(Counter::kOpenConnections));
  family(out, "quorvin_open_streams", "gauge", "Live update streams open now.", count(Counter::kOpenStreams));
  family(out, "quorvin_namespace_db_opens_total", "counter", "Namespace database handles opened.",
         count(Counter::kNamespaceDBOpen));
  family(out, "quorvin_stats_namespace_reads_total", "counter",
         "Namespace files read by the statistics walk (not taken from its memo).",
         count(Counter::kStatsNamespaceRead));
  family(out, "quorvin_welcome_emails_sent_total", "counter", "Welcome e-mails sent (or printed without a mail server).",
         count(Counter::kWelcomeSent));
  family(out, "quorvin_welcome_emails_failed_total", "counter", "Welcome e-mails that could not be sent.",
         count(Counter::kWelcomeFailed));
  family(out, "quorvin_signups_rate_limited_total", "counter", "Sign-up requests refused by the rate limit.",
         count(Counter::kRateLimited));
  // Fractional seconds since the Unix epoch, printed with three decimals; snprintf truncates
  // rather than writes past the buffer.
  double start = std::chrono::duration<double>(src.start.time_since_epoch()).count();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.3f", start);
  family(out, "process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.",
         buf);
  auto info = metrics::GetBuildInfo();
  out += "# HELP quorvin_build_info Version and build time of the running binary.\n# TYPE quorvin_build_info gauge\n";
  out += "quorvin_build_info{version=\"" + metrics::EscapeLabel(info.version) + "\",built=\"" +
         metrics::EscapeLabel(info.built) + "\"} 1\n";
  return out;
}

http::Handler NewMetricsHandler(MetricsSources src, std::string adminToken) {
  return [src = std::move(src), adminToken = std::move(adminToken)](http::Request& req, http::Response& res) {
    // The method is checked before access, so a disallowed method gets 405 even from a peer that
    // could not read the metrics.
    if (req.method != "GET" && req.method != "HEAD") return http::WriteError(res, 405, "method not allowed");
    if (!MetricsAllowed(req, adminToken)) return http::WriteError(res, 403, "forbidden");
    res.status = 200;
    res.headers.Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    res.body = RenderMetrics(src);
  };
}

}  // namespace quorvin::handler
