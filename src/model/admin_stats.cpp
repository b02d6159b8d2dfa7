/*
 * Turns the administrator statistics and their two per-row records into JSON objects. AdminStats
 * writes each counter and average as a number and hands its two listings to ListToJSON, which
 * calls TypeCount::ToJSON or DailyCount::ToJSON on each row.
 */
#include "model/list_json.h"

#include <nlohmann/json.hpp>
#include "model/admin_stats.h"

namespace quorvin::model {

json::Record TypeCount::ToJSON() const {
  json::Record r = json::Record::object();
  r["type"] = Type;
  r["count"] = Count;
  return r;
}

json::Record DailyCount::ToJSON() const {
  json::Record r = json::Record::object();
  r["date"] = Date;
  r["count"] = Count;
  return r;
}

json::Record AdminStats::ToJSON() const {
  json::Record r = json::Record::object();
  r["total_accounts"] = TotalAccounts;
  r["total_dashboards"] = TotalDashboards;
  r["total_cards"] = TotalCards;
  r["total_attached_cards"] = TotalAttachedCards;
  r["orphaned_cards"] = OrphanedCards;
  r["public_shares"] = PublicShares;
  r["active_7d"] = Active7d;
  r["active_30d"] = Active30d;
  r["new_today"] = NewToday;
  r["new_this_week"] = NewThisWeek;
  r["new_this_month"] = NewThisMonth;
  r["avg_dashboards_per_user"] = AvgDashboardsPerUser;
  r["avg_cards_per_dashboard"] = AvgCardsPerDashboard;
  // An absent listing becomes null, while an engaged but empty one becomes an empty array.
  r["card_type_distribution"] = ListToJSON(CardTypeDistribution);
  r["recent_registrations"] = ListToJSON(RecentRegistrations);
  r["cache_files"] = CacheFiles;
  r["cache_size_bytes"] = CacheSizeBytes;
  // Written as the raw nanosecond count, not as a formatted duration.
  r["uptime"] = Uptime;
  r["health_ok"] = HealthOK;
  return r;
}

}  // namespace quorvin::model
