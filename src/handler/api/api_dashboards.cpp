// Dashboard endpoints: list, create, read, change, delete and duplicate.

#include "handler/api/api.h"

#include <nlohmann/json.hpp>
#include "model/list_json.h"
#include "model/refresh.h"
#include "model/requests.h"
#include "platform/http/json_answer.h"

namespace quorvin::handler {

namespace {


// The record read back after a change, or null when that read fails.
json::Record dashboardOrNull(db::NamespaceDB& ndb, int64_t id) {
  auto d = ndb.GetDashboard(id);
  return d ? d->ToJSON() : json::Record(nullptr);
}

// Reads the optional body of a duplication: empty, or exactly one JSON
// value that is an object or null. Returns the requested name, or fails.
Result<std::string> duplicateName(std::string_view body) {
  if (body.empty()) return std::string();
  // Parse checks that nothing but blanks follows the value; the reader
  // checks its kind and the member.
  if (!json::Parse(body)) return Fail("invalid JSON");
  auto reader = json::ObjectReader::Parse(body);
  std::string name;
  if (!reader || !reader->Text("name", name)) return Fail("invalid JSON");
  return name;
}

}  // namespace

void APIHandler::ListDashboards(const APICall& call, http::Response& res) const {
  auto ndb = openNamespace(call.ns, res);
  if (!ndb) return;
  // Kept for the quick path only when no commit overlapped the read.
  const auto& gen = ndb->Generation();
  uint64_t seen = gen.load();
  auto list = ndb->ListDashboards();
  if (!list) return writeError(res, list.error());
  writeJSON(res, 200, model::ListToJSON(*list));
  if (gen.load() == seen) dashboardLists_->Put(call.ns, gen, seen, res.body);
}

bool APIHandler::ListDashboardsQuick(const std::string& ns, http::Response& res) const {
  if (!adminDB_->NamespaceKnown(ns)) return false;
  auto body = dashboardLists_->Get(ns);
  if (!body) return false;
  http::WriteEncodedJSON(res, 200, std::move(*body));
  return true;
}

void APIHandler::CreateDashboard(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  auto owner = requireOwner(call, ns);
  if (!owner) return writeError(res, 403, "not your namespace");
  // From here on a failure gives a reserved slot back.
  auto slot = DashboardSlot::Take(*adminDB_, *owner);
  if (!slot) return writeError(res, 403, slot.error().message());
  auto ndb = openNamespace(ns, res);
  if (!ndb) return;
  auto body = model::CreateDashboardRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  if (body->Name.empty()) return writeError(res, 400, "name is required");
  if (body->BgColor.empty()) body->BgColor = "midnight";
  auto id = ndb->CreateDashboard(body->Name, body->BgColor, body->RefreshInterval);
  if (!id) return writeError(res, 500, id.error().message());
  slot->Keep(ns);
  writeJSON(res, 201, dashboardOrNull(*ndb, *id));
}

void APIHandler::GetDashboard(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, false);
  if (!at) return;
  auto& [ns, id, owner, ndb, placed] = *at;
  auto d = ndb.GetDashboard(id);
  if (!d) return writeError(res, 404, "dashboard not found");
  writeJSON(res, 200, d->ToJSON());
}

void APIHandler::UpdateDashboard(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, true);
  if (!at) return;
  auto& [ns, id, owner, ndb, placed] = *at;
  auto current = ndb.GetDashboard(id);
  if (!current) return writeError(res, 404, "dashboard not found");
  auto body = model::UpdateDashboardRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  std::string name = body->Name.value_or(current->Name);
  std::string bg = body->BgColor.value_or(current->BgColor);
  int64_t refresh = body->RefreshInterval ? model::RaiseShortInterval(*body->RefreshInterval) : current->RefreshInterval;
  if (auto s = ndb.UpdateDashboard(id, name, bg, refresh); !s) return writeError(res, s.error());
  writeJSON(res, 200, dashboardOrNull(ndb, id));
}

void APIHandler::DeleteDashboard(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, true);
  if (!at) return;
  auto& [ns, id, owner, ndb, placed] = *at;
  // An id that names no dashboard must not lower the counter.
  if (!ndb.GetDashboard(id)) return writeError(res, 404, "dashboard not found");
  // Of several concurrent deletes only the one that removed the row lowers
  // the counter; the others find the dashboard gone.
  auto deleted = ndb.DeleteDashboard(id);
  if (!deleted) return writeError(res, deleted.error());
  if (!*deleted) return writeError(res, 404, "dashboard not found");
  (void)adminDB_->UpdateDashboardCount(ns, -1);
  (void)cache_->InvalidateAll(ns);
  writeJSON(res, 204, json::Value());
}

void APIHandler::DuplicateDashboard(const APICall& call, http::Response& res) const {
  auto item = itemPath(call, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto slot = DashboardSlot::Take(*adminDB_, *owner);
  if (!slot) return writeError(res, 403, slot.error().message());
  auto ndb = openNamespace(ns, res);
  if (!ndb) return;
  auto source = ndb->GetDashboard(id);
  if (!source) return writeError(res, 404, "dashboard not found");
  auto name = duplicateName(call.req.body);
  if (!name) return writeError(res, 400, "invalid JSON");
  if (name->empty()) *name = source->Name + " Copy";
  auto copy = ndb->DuplicateDashboard(id, *name);
  if (!copy) return writeError(res, 500, copy.error().message());
  slot->Keep(ns);
  writeJSON(res, 201, dashboardOrNull(*ndb, *copy));
}

}  // namespace quorvin::handler
