/*
 * Sets up the reserved administration namespace and refreshes its cards. EnsureAdminNamespace
 * first makes sure the reserved account exists with a key, then opens the namespace database and
 * finds or creates the dashboard. For each row of adminCardTable it then finds a card by title or
 * creates one, and places it at the row's index. SyncAdminCards later reopens the same namespace
 * and rewrites the data of the cards whose titles adminCardData recognizes.
 */
#include "db/admin_namespace.h"

#include "db/admin_card_data.h"
#include "platform/random.h"

namespace quorvin::db {

namespace {

// The reserved account, created when missing and given a key when it has
// none. Every failure here is passed over: the dashboard can still be kept.
void ensureAdminAccount(AdminDB& admin) {
  auto account = admin.GetAccountByNamespace(kAdminNamespace);
  if (!account) {
    (void)admin.CreateAccount(kAdminEmail, kAdminNamespace, "", "Admin", "internal", "", true, "admin");
    // Looked up again because the create's own result is discarded; when the create failed,
    // account stays empty and the function returns below.
    account = admin.GetAccountByNamespace(kAdminNamespace);
  }
  if (!account || !account->APIKey.empty()) return;
  if (auto key = NewUUIDv4()) (void)admin.RegenerateAPIKey(kAdminNamespace, *key);
}

// The administration dashboard: the newest one, or a new one.
Result<int64_t> adminDashboard(NamespaceDB& ns) {
  // A failed listing, an absent list or an empty one all fall through to creating a new dashboard.
  if (auto listed = ns.ListDashboards(); listed && *listed && !(*listed)->empty()) {
    return (*listed)->front().ID;
  }
  return ns.CreateDashboard("Admin Dashboard", "midnight", 0);
}

}  // namespace

Result<int64_t> getOrCreateCard(NamespaceDB& ns, std::string_view type, std::string_view title,
                                std::string_view data, int64_t refreshInterval) {
  // Matching is by exact title only, so a card whose title differs gets a new copy; a failed
  // listing also leads to creation.
  if (auto cards = ns.ListCards(); cards && *cards) {
    for (const model::Card& c : **cards)
      if (c.Title == title) return c.ID;
  }
  return ns.CreateCard(type, title, data, refreshInterval);
}

Status getOrAttachCard(NamespaceDB& ns, int64_t dashboardID, int64_t cardID, int64_t position,
                       std::string_view size) {
  return ns.AttachCardOrIgnore(dashboardID, cardID, position, size);
}

Result<int64_t> EnsureAdminNamespace(AdminDB& admin, const std::string& dataDir) {
  ensureAdminAccount(admin);
  auto ns = NamespaceDB::Open(dataDir, kAdminNamespace);
  if (!ns) return Fail(ns.error());
  auto dashboard = adminDashboard(*ns);
  if (!dashboard) return Fail(dashboard.error());
  auto table = adminCardTable();
  for (size_t pos = 0; pos < table.size(); ++pos) {
    const AdminCardSpec& spec = table[pos];
    auto card = getOrCreateCard(*ns, spec.Type, spec.Title, spec.InitialData, 0);
    // A failed or non-positive card id is skipped; pos still advances, so the later cards keep
    // their table positions.
    if (!card || *card <= 0) continue;
    (void)getOrAttachCard(*ns, *dashboard, *card, static_cast<int64_t>(pos), "1x1");
  }
  return *dashboard;
}

Status SyncAdminCards(const std::string& dataDir, const model::AdminStats* stats) {
  if (stats == nullptr) return {};
  auto ns = NamespaceDB::Open(dataDir, kAdminNamespace);
  if (!ns) return Fail(ns.error());
  auto cards = ns->ListCards();
  if (!cards) return Fail(cards.error());
  for (const model::Card& c : cards->value_or(std::vector<model::Card>{})) {
    if (auto data = adminCardData(c.Title, *stats)) (void)ns->UpdateCard(c.ID, c.Title, *data, c.RefreshInterval);
  }
  return {};
}

}  // namespace quorvin::db
