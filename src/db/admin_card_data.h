// The data texts of the statistic cards on the administration dashboard:
// the card table (titles, types, initial data) and the texts written into
// the cards from a statistics record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/admin_stats.h"

namespace quorvin::db {

// One statistic card as it is first created; its index in adminCardTable()
// is its position on the administration dashboard.
struct AdminCardSpec {
  std::string_view Title;
  std::string_view Type;
  std::string_view InitialData;
};

// The twelve statistic cards in placement order.
std::span<const AdminCardSpec> adminCardTable();

// The data text a statistic card with this title gets from the statistics,
// or nullopt for a title that is not one of the twelve.
std::optional<std::string> adminCardData(std::string_view title, const model::AdminStats& stats);

// {"items":[{"value":N,"date":"YYYY-MM-DD"},...],"label":"Last 14 days"}.
std::string buildChartData(const model::List<model::DailyCount>& days);

// {"items":[{"name":"type","value":N},...],"total":N} with the first eight
// entries of the list.
std::string buildBarListData(const model::List<model::TypeCount>& types, int64_t total);

// Byte count as "1023 B", "1.5 KB", "1.0 MB" ... up to EB.
std::string formatBytes(int64_t bytes);

// A duration in nanoseconds: under an hour rounded to whole seconds in the
// compact form ("45s", "12m5s", "1h0m0s" when rounding reaches the hour),
// from an hour on as whole hours and minutes ("26h 5m").
std::string formatDuration(int64_t nanos);

// "All systems healthy" or "Health check failed".
std::string healthStatus(bool ok);

}  // namespace quorvin::db
