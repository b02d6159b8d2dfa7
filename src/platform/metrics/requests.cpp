/*
 * Accumulates per-route request counts and duration histograms under one mutex and renders them as
 * Prometheus text. Observe bumps a (pattern, status class) count and that pattern's histogram;
 * Render walks both maps in key order, turning the per-bucket counts into the cumulative counts
 * the format expects.
 */
#include "platform/metrics/requests.h"

#include <cstdio>

namespace quorvin::metrics {

namespace {

// Seventeen significant digits read back to the same double; Render passes 6 for bucket bounds, so
// 0.0025 prints as 0.0025.
std::string number(double v, int digits = 17) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

}  // namespace

std::string StatusClass(int status) {
  // 404 / 100 is 4, giving 4xx.
  if (status < 100 || status > 599) return "other";
  return std::to_string(status / 100) + "xx";
}

std::string EscapeLabel(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  return out;
}

void RequestMetrics::Observe(std::string_view pattern, int status, double seconds) {
  std::lock_guard lock(mu_);
  ++counts_[{std::string(pattern), StatusClass(status)}];
  Histogram& h = durations_[std::string(pattern)];
  // Only the first bucket whose bound holds the duration is bumped: 0.003 s lands in the 0.005
  // bucket, and anything over 2.5 s in none, counted only by count for +Inf.
  for (size_t i = 0; i < kDurationBuckets.size(); ++i)
    if (seconds <= kDurationBuckets[i]) {
      ++h.buckets[i];
      break;
    }
  ++h.count;
  h.sum += seconds;
}

std::string RequestMetrics::Render() const {
  std::lock_guard lock(mu_);
  std::string out;
  out += "# HELP quorvin_http_requests_total HTTP requests answered, by route pattern and status class.\n";
  out += "# TYPE quorvin_http_requests_total counter\n";
  for (const auto& [key, n] : counts_)
    out += "quorvin_http_requests_total{route=\"" + EscapeLabel(key.first) + "\",code=\"" + key.second + "\"} " +
           std::to_string(n) + "\n";
  out += "# HELP quorvin_http_request_duration_seconds Time spent answering HTTP requests, by route pattern.\n";
  out += "# TYPE quorvin_http_request_duration_seconds histogram\n";
  for (const auto& [pattern, h] : durations_) {
    std::string route = "route=\"" + EscapeLabel(pattern) + "\"";
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kDurationBuckets.size(); ++i) {
      // Running sum: raw buckets 1, 0, 2 print as 1, 1, 3.
      cumulative += h.buckets[i];
      out += "quorvin_http_request_duration_seconds_bucket{" + route + ",le=\"" + number(kDurationBuckets[i], 6) +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "quorvin_http_request_duration_seconds_bucket{" + route + ",le=\"+Inf\"} " + std::to_string(h.count) + "\n";
    out += "quorvin_http_request_duration_seconds_sum{" + route + "} " + number(h.sum) + "\n";
    out += "quorvin_http_request_duration_seconds_count{" + route + "} " + std::to_string(h.count) + "\n";
  }
  return out;
}

}  // namespace quorvin::metrics
