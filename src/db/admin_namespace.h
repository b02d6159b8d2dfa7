// The reserved namespace "_admin_": its account, dashboard and statistic
// cards, and the refresh of those cards from the platform statistics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/admin_db.h"
#include "db/namespace_db.h"
#include "model/admin_stats.h"
#include "platform/result.h"

namespace quorvin::db {

// The namespace of the administration dashboard.
inline constexpr std::string_view kAdminNamespace = "_admin_";

// The e-mail text of the reserved account. It has no '@', so the sign-up
// form refuses it and no registration can take it first.
inline constexpr std::string_view kAdminEmail = "_admin_ (reserved)";

// Makes sure the reserved account (role "admin", a UUID key), its namespace
// database, the dashboard "Admin Dashboard" and the twelve statistic cards
// with their placements exist; creates only what is missing and leaves
// existing placements as they are. Returns the dashboard's id. Fails only
// when the namespace cannot be opened or the dashboard neither found nor
// created.
Result<int64_t> EnsureAdminNamespace(AdminDB& admin, const std::string& dataDir);

// Rewrites the data of every card of "_admin_" whose title is one of the
// twelve statistic titles. A null record changes nothing. Fails only when
// the namespace cannot be opened or its cards listed; a failed card update
// is passed over.
Status SyncAdminCards(const std::string& dataDir, const model::AdminStats* stats);

// The id of the first card (newest first) titled exactly title, or of a new
// card created with the given type, data and interval.
Result<int64_t> getOrCreateCard(NamespaceDB& ns, std::string_view type, std::string_view title,
                                std::string_view data, int64_t refreshInterval);

// Places the card unless it is already on the dashboard (then its position
// and size stay).
Status getOrAttachCard(NamespaceDB& ns, int64_t dashboardID, int64_t cardID, int64_t position,
                       std::string_view size);

}  // namespace quorvin::db
