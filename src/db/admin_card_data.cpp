/*
 * Builds the JSON data texts of the administration dashboard's statistic cards. A fixed table
 * gives each card's title, type and starting data. adminCardData picks a card by its exact title
 * and renders it from an AdminStats record, most cards as a value/label/sub metric object and two
 * as item lists. Small helpers turn byte counts, durations and the health flag into the figures
 * shown, and every text value passes through the JSON string writer.
 */
#include "db/admin_card_data.h"

#include <array>
#include <cstdio>

#include "platform/json/writer.h"

namespace quorvin::db {

namespace {

// Titles here must equal the ones adminCardData compares against; a table title with no matching
// branch there would only ever get nullopt.
constexpr std::array<AdminCardSpec, 12> kAdminCards{{
    {"Total Accounts", "admin-metric", R"({"value":"0","label":"Total Accounts","sub":"0 active in 7d"})"},
    {"Total Dashboards", "admin-metric", R"({"value":"0","label":"Total Dashboards","sub":"0 avg per user"})"},
    {"Total Cards", "admin-metric", R"({"value":"0","label":"Total Cards","sub":"0 orphaned"})"},
    {"Active Users (7d)", "admin-metric", R"j({"value":"0","label":"Active Users (7d)","sub":"0 in 30d"})j"},
    {"New This Week", "admin-metric", R"({"value":"0","label":"New This Week","sub":"0 today"})"},
    {"Recent Registrations", "admin-chart", R"({"items":[],"label":"Last 14 days"})"},
    {"Card Types", "admin-bar-list", R"({"items":[],"total":0})"},
    {"Public Shares", "admin-metric", R"({"value":"0","label":"Public Shares","sub":"Active links"})"},
    {"Cache Files", "admin-metric", R"({"value":"0","label":"Cache Files","sub":"0 B total size"})"},
    {"Server Uptime", "admin-metric", R"({"value":"0s","label":"Server Uptime","sub":"All systems healthy"})"},
    {"Orphaned Cards", "admin-metric",
     R"({"value":"0","label":"Orphaned Cards","sub":"Not attached to any dashboard"})"},
    {"Avg Cards per Dashboard", "admin-metric",
     R"({"value":"0","label":"Avg Cards per Dashboard","sub":"All accounts"})"},
}};

// The middle dot that separates figures in a sub-text.
constexpr std::string_view kDot = "\u00b7";

// printf into a std::string; the formats here are all short.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  // The first call only measures the output. The buffer is then sized to it, and the second call's
  // closing '\0' lands on the string's own terminator slot, hence size()+1. A negative count gives
  // an empty string.
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// A JSON string literal. Day and type texts come out unchanged; anything
// else a namespace file may hold cannot break the data text.
std::string jsonText(std::string_view s) {
  std::string out;
  json::AppendString(out, s);
  return out;
}

// Casts for the %lld formats, which expect long long whatever int64_t is on the platform.
long long ll(int64_t v) { return static_cast<long long>(v); }

// {"value":"<value>","label":"<label>","sub":"<sub>"}; value and sub are
// built from figures and fixed words only.
std::string metric(std::string_view value, std::string_view label, std::string_view sub) {
  return R"({"value":)" + jsonText(value) + R"(,"label":)" + jsonText(label) + R"(,"sub":)" + jsonText(sub) + "}";
}

}  // namespace

std::span<const AdminCardSpec> adminCardTable() { return kAdminCards; }

std::optional<std::string> adminCardData(std::string_view title, const model::AdminStats& s) {
  const std::string dot(kDot);
  if (title == "Total Accounts") {
    // Example: 12 accounts, 3 active in 7 days and 5 in 30 give value "12" and sub "3 active in 7d
    // · 5 in 30d"; the spaces around the dot come from the two formats.
    return metric(std::to_string(s.TotalAccounts), title,
                  format("%lld active in 7d ", ll(s.Active7d)) + dot + format(" %lld in 30d", ll(s.Active30d)));
  }
  if (title == "Total Dashboards") {
    return metric(std::to_string(s.TotalDashboards), title, format("%.2f avg per user", s.AvgDashboardsPerUser));
  }
  if (title == "Total Cards") {
    return metric(std::to_string(s.TotalCards), title,
                  format("%lld orphaned ", ll(s.OrphanedCards)) + dot +
                      format(" %.2f avg per dashboard", s.AvgCardsPerDashboard));
  }
  if (title == "Active Users (7d)") {
    return metric(std::to_string(s.Active7d), title, format("%lld in 30d", ll(s.Active30d)));
  }
  if (title == "New This Week") {
    return metric(std::to_string(s.NewThisWeek), title,
                  format("%lld today ", ll(s.NewToday)) + dot + format(" %lld this month", ll(s.NewThisMonth)));
  }
  // The chart and bar-list cards return their own object shapes, not the metric object.
  if (title == "Recent Registrations") return buildChartData(s.RecentRegistrations);
  if (title == "Card Types") return buildBarListData(s.CardTypeDistribution, s.TotalCards);
  if (title == "Public Shares") {
    return metric(std::to_string(s.PublicShares), title, "Active shared dashboard links");
  }
  if (title == "Cache Files") {
    return metric(std::to_string(s.CacheFiles), title, formatBytes(s.CacheSizeBytes) + " total size");
  }
  if (title == "Server Uptime") return metric(formatDuration(s.Uptime), title, healthStatus(s.HealthOK));
  if (title == "Orphaned Cards") {
    return metric(std::to_string(s.OrphanedCards), title, "Not attached to any dashboard");
  }
  if (title == "Avg Cards per Dashboard") {
    return metric(format("%.2f", s.AvgCardsPerDashboard), title, "Across all dashboards");
  }
  // A title matching none of the branches, including a changed spelling, yields nullopt.
  return std::nullopt;
}

std::string buildChartData(const model::List<model::DailyCount>& days) {
  std::string out = R"({"items":[)";
  bool first = true;
  // An absent list is read as empty and gives {"items":[],"label":"Last 14 days"}, the same text
  // as the card's initial data.
  for (const model::DailyCount& d : days.value_or(std::vector<model::DailyCount>{})) {
    if (!first) out += ',';
    first = false;
    out += R"({"value":)" + std::to_string(d.Count) + R"(,"date":)" + jsonText(d.Date) + "}";
  }
  return out + R"(],"label":"Last 14 days"})";
}

std::string buildBarListData(const model::List<model::TypeCount>& types, int64_t total) {
  constexpr size_t kShown = 8;
  std::string out = R"({"items":[)";
  if (types) {
    // Entries past the eighth are dropped while total stays the full count, so the shown values
    // can sum to less than total.
    for (size_t i = 0; i < types->size() && i < kShown; ++i) {
      if (i > 0) out += ',';
      out += R"({"name":)" + jsonText((*types)[i].Type) + R"(,"value":)" + std::to_string((*types)[i].Count) + "}";
    }
  }
  return out + R"(],"total":)" + std::to_string(total) + "}";
}

std::string formatBytes(int64_t bytes) {
  constexpr int64_t kUnit = 1024;
  if (bytes < kUnit) return format("%lld B", ll(bytes));
  int64_t div = kUnit;
  int exp = 0;
  // Each division of n by 1024 moves one unit up. Example: 1536 leaves n at 1, so div stays 1024
  // and the result is "1.5 KB"; 1048576 gives n 1024, one pass, div 1048576 and "1.0 MB".
  for (int64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return format("%.1f %cB", static_cast<double>(bytes) / static_cast<double>(div), "KMGTPE"[exp]);
}

std::string formatDuration(int64_t nanos) {
  constexpr int64_t kSecond = 1'000'000'000;
  constexpr int64_t kHour = 3600 * kSecond;
  if (nanos >= kHour) {
    // Example: 93900 s (26 h 5 m) gives 1565 minutes and "26h 5m"; leftover seconds are truncated
    // here, not rounded.
    int64_t minutes = nanos / (60 * kSecond);
    return format("%lldh %lldm", ll(minutes / 60), ll(minutes % 60));
  }
  // Round to whole seconds, halves away from zero.
  bool negative = nanos < 0;
  int64_t mag = negative ? -nanos : nanos;
  // Adding half a second before dividing rounds. Example: 725.5 s becomes 726 s and "12m6s", and
  // 3599.6 s becomes 3600 s and prints as "1h0m0s". Negative durations never reach the hour branch
  // above.
  int64_t secs = (mag + kSecond / 2) / kSecond;
  // A negative duration that rounds to zero prints "0s" without a sign.
  std::string out = negative && secs > 0 ? "-" : "";
  if (secs >= 3600) return out + format("%lldh%lldm%llds", ll(secs / 3600), ll(secs / 60 % 60), ll(secs % 60));
  if (secs >= 60) return out + format("%lldm%llds", ll(secs / 60), ll(secs % 60));
  return out + format("%llds", ll(secs));
}

std::string healthStatus(bool ok) { return ok ? "All systems healthy" : "Health check failed"; }

}  // namespace quorvin::db
