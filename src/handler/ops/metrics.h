// The /metrics endpoint: counters, gauges and histograms in the Prometheus
// text exposition format, for the admin token or loopback peers only.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/metrics/requests.h"

namespace quorvin::handler {

// What the endpoint reports besides the process-wide counters.
struct MetricsSources {
  std::shared_ptr<const metrics::RequestMetrics> requests;
  std::chrono::system_clock::time_point start;  // process start
};

// True when the request may read the metrics: it presents the admin token
// (non-empty) as "Authorization: Bearer <token>", or its direct peer is a
// loopback address.
bool MetricsAllowed(const http::Request& req, std::string_view adminToken);

// The whole exposition text.
std::string RenderMetrics(const MetricsSources& src);

// GET (and HEAD) answer the exposition; others may not read it (403);
// other methods get 405.
http::Handler NewMetricsHandler(MetricsSources src, std::string adminToken);

}  // namespace quorvin::handler
