// Share links (public tokens) and the administrator's role change.
#include <array>
#include <optional>

#include "handler/api/api.h"
#include "handler/api/middleware.h"
#include "model/list.h"
#include "platform/json/reader.h"
#include "platform/random.h"

namespace quorvin::handler {

namespace {

constexpr size_t kShareTokenLength = 16;
constexpr int kShareTokenLookups = 10;
constexpr std::array<std::string_view, 4> kRoles = {"admin", "free", "membership", "betatester"};

bool validRole(std::string_view role) {
  for (auto r : kRoles)
    if (r == role) return true;
  return false;
}

}  // namespace

Result<std::string> APIHandler::generateShareToken(size_t n) const {
  for (int lookups = 1;; ++lookups) {
    auto token = RandomString(n);
    if (!token) return token;
    // Only a lookup that finds the token sends us drawing again; any
    // failure, "token not found" or otherwise, ends the search.
    if (!adminDB_->GetPublicToken(*token)) return token;
    if (lookups == kShareTokenLookups) return RandomString(n);
  }
}

void APIHandler::ShareDashboard(http::Request& req, http::Response& res) const {
  auto item = itemPath(req, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  if (!ndb->GetDashboard(id)) return writeError(res, 404, "dashboard not found");
  auto token = generateShareToken(kShareTokenLength);
  if (!token) return writeError(res, 500, token.error().message());
  if (auto s = adminDB_->CreatePublicToken(*token, ns, id); !s) return writeError(res, 500, s.error().message());
  json::Value out = json::Value::object();
  out["token"] = *token;
  writeJSON(res, 201, out);
}

void APIHandler::UnshareDashboard(http::Request& req, http::Response& res) const {
  auto item = itemPath(req, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto tokens = adminDB_->ListPublicTokens(ns);
  if (!tokens) return writeError(res, 500, tokens.error().message());
  // Every link of the dashboard is tried; a link that could not be revoked
  // still opens the dashboard, so that is reported instead of success.
  std::optional<Error> failed;
  if (*tokens) {
    for (const auto& t : **tokens) {
      if (t.DashboardID != id) continue;
      if (auto s = adminDB_->RevokePublicToken(t.Token); !s && !failed) failed = s.error();
    }
  }
  if (failed) return writeError(res, 500, failed->message());
  writeJSON(res, 204, json::Value());
}

void APIHandler::ListPublicTokens(http::Request& req, http::Response& res) const {
  std::string ns = collectionNamespace(req.path, "/public-tokens");
  // Reads pass the key check without an account, so this read looks the
  // key up itself.
  auto caller = LookupAPIKey(*adminDB_, RequestAPIKey(req));
  if (!caller || !mayChange(*caller, ns)) return writeError(res, 403, "not your namespace");
  auto tokens = adminDB_->ListPublicTokens(ns);
  if (!tokens) return writeError(res, 500, tokens.error().message());
  writeJSON(res, 200, model::ListToJSON(*tokens));
}

void APIHandler::RevokePublicToken(http::Request& req, http::Response& res) const {
  std::vector<std::string_view> segs = apiSegments(req.path);
  if (segs.size() != 3) return writeError(res, 400, "invalid path");
  std::string ns(segs[0]);
  if (!requireOwner(req, ns)) return writeError(res, 403, "not your namespace");
  auto token = adminDB_->GetPublicToken(segs[2]);
  if (!token || token->Namespace != ns) return writeError(res, 404, "token not found");
  if (auto s = adminDB_->RevokePublicToken(token->Token); !s) return writeError(res, 500, s.error().message());
  writeJSON(res, 204, json::Value());
}

void APIHandler::UpdateAccountRole(http::Request& req, http::Response& res) const {
  std::string ns = collectionNamespace(req.path, "/account/role");
  auto caller = requireOwner(req, ns);
  if (!caller) return writeError(res, 403, "not your namespace");
  if (caller->Role != "admin") return writeError(res, 403, "admin role required");
  auto body = json::ObjectReader::Parse(req.body);
  std::string target, role;
  if (!body || !body->Text("namespace", target) || !body->Text("role", role))
    return writeError(res, 400, "invalid JSON");
  if (target.empty() || role.empty()) return writeError(res, 400, "namespace and role are required");
  if (!validRole(role)) return writeError(res, 400, "invalid role");
  if (auto s = adminDB_->UpdateRole(target, role); !s) return writeError(res, 500, s.error().message());
  json::Value out = json::Value::object();
  out["status"] = "updated";
  writeJSON(res, 200, out);
}

}  // namespace quorvin::handler
