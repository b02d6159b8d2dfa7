// Dashboard export and import: a dashboard with its placed cards as one
// versioned JSON document, and that document back as a new dashboard.

#include "handler/api/api.h"

#include <nlohmann/json.hpp>
#include "handler/pages/dashboard_document.h"

namespace quorvin::handler {

void APIHandler::ExportDashboard(const APICall& call, http::Response& res) const {
  auto item = openItem(call, res, false);
  if (!item) return;
  auto d = item->ndb.GetDashboard(item->id);
  if (!d) return writeError(res, 404, "dashboard not found");
  auto placed = item->ndb.GetDashboardCards(item->id);
  if (!placed) return writeError(res, placed.error());
  auto doc = ExportDocument(*d, *placed);
  if (!doc) return writeError(res, doc.error());
  res.headers.Set("Content-Disposition",
                  "attachment; filename=\"dashboard-" + std::to_string(item->id) + ".json\"");
  writeJSON(res, 200, *doc);
}

void APIHandler::ImportDashboard(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  auto owner = requireOwner(call, ns);
  if (!owner) return writeError(res, 403, "not your namespace");
  auto doc = ParseImportDocument(call.req.body);
  if (!doc) return writeError(res, doc.error().Status, doc.error().Message);
  int64_t card_limit = limits(*owner).CardsPerDashboard;
  if (card_limit >= 0 && static_cast<int64_t>(doc->Cards.size()) > card_limit)
    return writeError(res, 403, "import has " + std::to_string(doc->Cards.size()) +
                                    " cards; the plan allows " + std::to_string(card_limit) + " per dashboard");
  auto ndb = openNamespace(ns, res);
  if (!ndb) return;
  auto slot = DashboardSlot::Take(*adminDB_, *owner);
  if (!slot) return writeError(res, 403, slot.error().message());
  auto id = ndb->ImportDashboard(doc->Name, doc->BgColor, doc->RefreshInterval, doc->Cards);
  if (!id) return writeError(res, id.error());
  slot->Keep(ns);
  auto created = ndb->GetDashboard(*id);
  writeJSON(res, 201, created ? created->ToJSON() : json::Record(nullptr));
}

}  // namespace quorvin::handler
