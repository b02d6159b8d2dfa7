// The platform statistics shown on the administrator's dashboard.
#pragma once

#include <cstdint>
#include <string>

#include "model/list.h"
#include "platform/json/writer.h"

namespace quorvin::model {

// Number of cards of one type.
struct TypeCount {
  std::string Type;
  int64_t Count = 0;
  json::Record ToJSON() const;
};

// Number of registrations on one day ("2025-03-04").
struct DailyCount {
  std::string Date;
  int64_t Count = 0;
  json::Record ToJSON() const;
};

// Figures over all accounts, namespaces and the render cache.
struct AdminStats {
  int64_t TotalAccounts = 0;
  int64_t TotalDashboards = 0;
  int64_t TotalCards = 0;
  int64_t TotalAttachedCards = 0;
  int64_t OrphanedCards = 0;
  int64_t PublicShares = 0;
  int64_t Active7d = 0;
  int64_t Active30d = 0;
  int64_t NewToday = 0;
  int64_t NewThisWeek = 0;
  int64_t NewThisMonth = 0;
  double AvgDashboardsPerUser = 0;
  double AvgCardsPerDashboard = 0;
  List<TypeCount> CardTypeDistribution;
  List<DailyCount> RecentRegistrations;
  int64_t CacheFiles = 0;
  int64_t CacheSizeBytes = 0;
  int64_t Uptime = 0;  // nanoseconds
  bool HealthOK = false;

  // The JSON object in field order; absent lists are null.
  json::Record ToJSON() const;
};

}  // namespace quorvin::model
