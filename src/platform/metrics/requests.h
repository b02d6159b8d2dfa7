// Request counts by route pattern, method class and status class, and
// request duration histograms by route pattern.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvin::metrics {

// Upper bounds (seconds) of the duration histogram's buckets; +Inf follows.
inline constexpr std::array<double, 11> kDurationBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                            0.1,   0.25,   0.5,   1,    2.5};

// The observations of every answered request. Route patterns come from the
// router's table, so the number of series is bounded by it.
class RequestMetrics {
 public:
  // Records one answered request.
  void Observe(std::string_view pattern, int status, double seconds);
  // Writes the request series in the Prometheus text format.
  std::string Render() const;

 private:
  struct Histogram {
    std::array<uint64_t, kDurationBuckets.size()> buckets{};  // not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, uint64_t> counts_;  // (pattern, "2xx") -> n
  std::map<std::string, Histogram> durations_;
};

// "2xx" and the like for a status code; "other" outside 100..599.
std::string StatusClass(int status);

// Escapes a label value: backslash, double quote and newline.
std::string EscapeLabel(std::string_view v);

}  // namespace quorvin::metrics
