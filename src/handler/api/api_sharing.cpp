// Share links (public tokens) and the administrator's role change.
#include <array>
#include <optional>
#include <nlohmann/json.hpp>

#include "handler/api/api.h"
#include "model/list_json.h"
#include "platform/json/reader.h"
#include "platform/random.h"

namespace quorvin::handler {

namespace {

// Length passed to RandomString for each share token.
constexpr size_t kShareTokenLength = 16;
// Count handed to DrawUnused in generateShareToken as its limit of lookups.
constexpr int kShareTokenLookups = 10;
// These are the only roles UpdateAccountRole accepts; the match is exact and case-sensitive, so
// "Admin" is refused.
constexpr std::array<std::string_view, 4> kRoles = {"admin", "free", "membership", "betatester"};

bool validRole(std::string_view role) {
  for (auto r : kRoles)
    if (r == role) return true;
  return false;
}

}  // namespace

Result<std::string> APIHandler::generateShareToken(size_t n) const {
  // Any failed lookup, "token not found" or otherwise, ends the search.
  return DrawUnused(
      kShareTokenLookups, [n] { return RandomString(n); },
      [this](const std::string& t) { return adminDB_->GetPublicToken(t).has_value(); });
}

void APIHandler::ShareDashboard(const APICall& call, http::Response& res) const {
  auto item = itemPath(call, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  // The dashboard must exist before a token is drawn, so no link is stored for a missing
  // dashboard.
  if (!ndb->GetDashboard(id)) return writeError(res, 404, "dashboard not found");
  auto token = generateShareToken(kShareTokenLength);
  if (!token) return writeError(res, token.error());
  // The token is stored with its namespace and dashboard id; UnshareDashboard filters on the id
  // and RevokePublicToken checks the namespace.
  if (auto s = adminDB_->CreatePublicToken(*token, ns, id); !s) return writeError(res, s.error());
  json::Value out = json::Value::object();
  out["token"] = *token;
  writeJSON(res, 201, out);
}

void APIHandler::UnshareDashboard(const APICall& call, http::Response& res) const {
  auto item = itemPath(call, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto tokens = adminDB_->ListPublicTokens(ns);
  if (!tokens) return writeError(res, tokens.error());
  // Every link of the dashboard is tried; a link that could not be revoked
  // still opens the dashboard, so that is reported instead of success.
  std::optional<Error> failed;
  // The listing may hold no list at all; then there is nothing to revoke and the answer is 204.
  if (*tokens) {
    for (const auto& t : **tokens) {
      // Links are listed per namespace, so links to the namespace's other dashboards are skipped
      // by id.
      if (t.DashboardID != id) continue;
      // Only the first failure is kept; later revocations are still attempted but their errors are
      // not reported.
      if (auto s = adminDB_->RevokePublicToken(t.Token); !s && !failed) failed = s.error();
    }
  }
  if (failed) return writeError(res, *failed);
  writeJSON(res, 204, json::Value());
}

void APIHandler::ListPublicTokens(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  // A read, so a missing or unknown key is refused here, as not the owner.
  if (!requireOwner(call, ns)) return writeError(res, 403, "not your namespace");
  auto tokens = adminDB_->ListPublicTokens(ns);
  if (!tokens) return writeError(res, tokens.error());
  writeJSON(res, 200, model::ListToJSON(*tokens));
}

void APIHandler::RevokePublicToken(const APICall& call, http::Response& res) const {
  const auto& segs = call.segments;
  // The path must have exactly three segments: namespace first and token third. The middle segment
  // is not checked here.
  if (segs.size() != 3) return writeError(res, 400, "invalid path");
  std::string ns(segs[0]);
  if (!requireOwner(call, ns)) return writeError(res, 403, "not your namespace");
  auto token = adminDB_->GetPublicToken(segs[2]);
  // A token of another namespace gets the same 404 as an unknown one, so the answer reveals
  // nothing about other namespaces' links.
  if (!token || token->Namespace != ns) return writeError(res, 404, "token not found");
  if (auto s = adminDB_->RevokePublicToken(token->Token); !s) return writeError(res, s.error());
  writeJSON(res, 204, json::Value());
}

void APIHandler::UpdateAccountRole(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  auto caller = requireOwner(call, ns);
  if (!caller) return writeError(res, 403, "not your namespace");
  // A role change needs both ownership of the calling namespace and the admin role. The target
  // namespace comes from the body, not the path.
  if (caller->Role != "admin") return writeError(res, 403, "admin role required");
  auto body = json::ObjectReader::Parse(call.req.body);
  std::string target, role;
  // A body that does not parse, or that lacks either text member, is refused as invalid JSON.
  if (!body || !body->Text("namespace", target) || !body->Text("role", role))
    return writeError(res, 400, "invalid JSON");
  // Empty strings can pass the reads above, so they are refused separately here.
  if (target.empty() || role.empty()) return writeError(res, 400, "namespace and role are required");
  // Checked before the database write, so an unknown role never reaches UpdateRole.
  if (!validRole(role)) return writeError(res, 400, "invalid role");
  if (auto s = adminDB_->UpdateRole(target, role); !s) return writeError(res, s.error());
  json::Value out = json::Value::object();
  out["status"] = "updated";
  writeJSON(res, 200, out);
}

}  // namespace quorvin::handler
