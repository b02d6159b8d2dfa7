/*
 * Holds the two fixed lookup tables of the legacy card conversion and their lookups, each a linear
 * scan for the first row whose key equals the given type.
 */
#include "db/migrate/card_tables.h"

#include <algorithm>

namespace quorvin::db::migrate {

// Forty rows. Calendar, quote and weather keep their own name as target, so they pass through the
// conversion with only their data re-encoded.
const std::array<TableRow, 40> cardTypeMigration = {{
    {"users", "metric"},
    {"sales", "metric"},
    {"conversion", "metric"},
    {"orders", "metric"},
    {"pageviews", "metric"},
    {"database", "metric"},
    {"emails", "metric"},
    {"uptime", "metric"},
    {"actions", "metric"},
    {"performance", "metric"},
    {"social", "metric"},
    {"security", "metric"},
    {"cache", "metric"},
    {"ssl", "metric"},
    {"team", "metric"},
    {"response", "metric"},
    {"error", "metric"},
    {"latency", "metric"},
    {"products", "metric"},
    {"growth-metric", "metric"},
    {"backups", "metric"},
    {"logs", "metric"},
    {"cpu", "metric"},
    {"revenue", "line-chart"},
    {"network", "line-chart"},
    {"geo", "bar-list"},
    {"sources", "bar-list"},
    {"growth", "bar-list"},
    {"tasks", "bar-list"},
    {"memory", "progress"},
    {"storage", "progress"},
    {"bandwidth", "progress"},
    {"queue", "progress"},
    {"servers", "status"},
    {"deploy", "status"},
    {"activity", "event-list"},
    {"notifications", "event-list"},
    {"calendar", "calendar"},
    {"quote", "quote"},
    {"weather", "weather"},
}};

// Holds a row for each of the 23 legacy types whose target is metric, so every metric conversion
// from the table above finds a default label.
const std::array<TableRow, 23> metricDefaults = {{
    {"users", "Active Users"},
    {"sales", "Sales"},
    {"conversion", "Conversion"},
    {"orders", "Orders"},
    {"pageviews", "Pageviews"},
    {"database", "Database"},
    {"emails", "Emails"},
    {"uptime", "Uptime"},
    {"actions", "Actions"},
    {"performance", "Performance"},
    {"social", "Social"},
    {"cpu", "CPU Usage"},
    {"security", "Security"},
    {"cache", "Cache"},
    {"ssl", "SSL"},
    {"team", "Team"},
    {"response", "Response"},
    {"error", "Error Rate"},
    {"latency", "Latency"},
    {"products", "Products"},
    {"growth-metric", "Growth"},
    {"backups", "Backups"},
    {"logs", "Logs"},
}};

namespace {

template <size_t N>
const TableRow* Find(const std::array<TableRow, N>& table, std::string_view key) {
  // A linear scan; with a duplicated key the first row would win.
  auto it = std::find_if(table.begin(), table.end(), [&](const TableRow& r) { return r.first == key; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string_view> CurrentCardType(std::string_view legacyType) {
  // The returned view points into the static table, so it stays valid for the life of the process.
  if (const TableRow* r = Find(cardTypeMigration, legacyType)) return r->second;
  return std::nullopt;
}

std::string_view MetricDefaultLabel(std::string_view legacyType) {
  const TableRow* r = Find(metricDefaults, legacyType);
  // Empty for types outside the table: "cpu" gives "CPU Usage", while "queue" gives an empty view.
  return r == nullptr ? std::string_view() : r->second;
}

}  // namespace quorvin::db::migrate
