// Dashboard export and import: a dashboard with its placed cards as one
// versioned JSON document, and that document back as a new dashboard.

#include "handler/api/api.h"

#include <nlohmann/json.hpp>
#include "handler/pages/dashboard_document.h"

namespace quorvin::handler {

void APIHandler::ExportDashboard(const APICall& call, http::Response& res) const {
  // A read (false), like ListDashboardCards; the owner part of the item is not used here.
  auto item = itemPath(call, res, false);
  if (!item) return;
  auto ndb = getNamespaceDB(item->ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto d = ndb->GetDashboard(item->id);
  if (!d) return writeError(res, 404, "dashboard not found");
  auto placed = ndb->GetDashboardCards(item->id);
  if (!placed) return writeError(res, placed.error());
  auto doc = ExportDocument(*d, *placed);
  if (!doc) return writeError(res, doc.error());
  // Makes a browser save the body as a file; for example, dashboard 42 downloads as
  // dashboard-42.json.
  res.headers.Set("Content-Disposition",
                  "attachment; filename=\"dashboard-" + std::to_string(item->id) + ".json\"");
  writeJSON(res, 200, *doc);
}

void APIHandler::ImportDashboard(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  auto owner = requireOwner(call, ns);
  if (!owner) return writeError(res, 403, "not your namespace");
  auto doc = ParseImportDocument(call.req.body);
  // The parse error carries its own status and message, and both are passed through.
  if (!doc) return writeError(res, doc.error().Status, doc.error().Message);
  int64_t card_limit = limits(*owner).CardsPerDashboard;
  // A negative limit skips the cap. For example, with a limit of 12, a document of 13 cards is
  // refused before any database work.
  if (card_limit >= 0 && static_cast<int64_t>(doc->Cards.size()) > card_limit)
    return writeError(res, 403, "import has " + std::to_string(doc->Cards.size()) +
                                    " cards; the plan allows " + std::to_string(card_limit) + " per dashboard");
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  // Runs after the document checks, so a refused document never touches the dashboard count.
  auto reserved = checkDashboardLimit(*adminDB_, *owner);
  if (!reserved) return writeError(res, 403, reserved.error().message());
  auto id = ndb->ImportDashboard(doc->Name, doc->BgColor, doc->RefreshInterval, doc->Cards);
  if (!id) {
    // A failed import gives back the reserved slot by lowering the count by one; the result of
    // that update is ignored.
    if (*reserved) (void)adminDB_->UpdateDashboardCount(owner->Namespace, -1);
    return writeError(res, id.error());
  }
  // A reserved slot already counts the new dashboard.
  if (!*reserved) (void)adminDB_->UpdateDashboardCount(ns, 1);
  auto created = ndb->GetDashboard(*id);
  // If rereading the new dashboard fails, 201 is still sent with a null body, because the import
  // itself succeeded.
  writeJSON(res, 201, created ? created->ToJSON() : json::Record(nullptr));
}

}  // namespace quorvin::handler
