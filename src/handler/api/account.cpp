/*
 * Serves the account endpoints on top of AdminDB. SetAPIKeyCookie checks a posted key before
 * storing it in the cookie, AccountInfo turns the call's account into JSON with a masked key and
 * the plan limits, and RegenerateAPIKey draws an unused key, stores it under the account's
 * namespace and replaces the cookie.
 */
#include "handler/api/account.h"

#include <nlohmann/json.hpp>

#include "handler/api/api.h"
#include "handler/register/keys.h"
#include "handler/api/api_key.h"
#include "platform/json/reader.h"
#include "platform/random.h"

namespace quorvin::handler {

namespace {

// One year in seconds: 365 * 24 * 60 * 60 = 31536000.
constexpr int kCookieMaxAge = 365 * 24 * 60 * 60;
constexpr int kKeyLookups = 5;

json::Value accountInfo(const model::Account& a) {
  PlanLimits lim = limits(a);
  json::Value v = json::Value::object();
  v["id"] = a.ID;
  v["email"] = a.Email;
  v["namespace"] = a.Namespace;
  v["name"] = a.Name;
  v["use_type"] = a.UseType;
  v["company"] = a.Company;
  v["terms_accepted"] = a.TermsAccepted;
  v["dashboard_count"] = a.DashboardCount;
  v["api_key_mask"] = maskAPIKey(a.APIKey);
  v["role"] = a.Role;
  // Taken from limits(a), so the numbers follow the account's plan.
  v["limits"] = {{"dashboards", lim.Dashboards}, {"cards_per_dashboard", lim.CardsPerDashboard}};
  v["created_at"] = clock::FormatRFC3339(a.CreatedAt);
  // An account never viewed gives null rather than an empty text.
  v["last_view"] = a.LastView ? json::Value(clock::FormatRFC3339(*a.LastView)) : json::Value(nullptr);
  return v;
}

// A new key that no account uses, as far as five lookups can tell; the
// sixth candidate is taken unchecked (the database's uniqueness guards it).
Result<std::string> newAPIKey(db::AdminDB& admin) {
  return DrawUnused(kKeyLookups, generateAPIKey,
                    [&admin](const std::string& k) { return admin.GetAccountByAPIKey(k).has_value(); });
}

}  // namespace

http::Cookie apiKeyCookie(std::string_view key) {
  http::Cookie c;
  c.name = std::string(kAPIKeyCookie);
  c.value = std::string(key);
  c.path = "/";
  c.max_age = kCookieMaxAge;
  c.http_only = true;
  c.same_site = http::SameSite::kStrict;
  return c;
}

std::string maskAPIKey(std::string_view key) {
  // A key of 10 characters such as "abcdefghij" shows as "abcd••••ghij"; 8 or fewer would reveal
  // most or all of it, so nothing is shown.
  if (key.size() <= 8) return "";
  return std::string(key.substr(0, 4)) + "\u2022\u2022\u2022\u2022" + std::string(key.substr(key.size() - 4));
}

void SetAPIKeyCookie(db::AdminDB& admin, const APICall& call, http::Response& res) {
  auto body = json::ObjectReader::Parse(call.req.body);
  std::string key;
  // Body that is not a JSON object, or lacks a text api_key, answers 400 "invalid JSON".
  if (!body || !body->Text("api_key", key)) return writeError(res, 400, "invalid JSON");
  if (key.empty()) return writeError(res, 400, "api_key required");
  // The cookie is set only for a key that belongs to an account.
  if (!LookupAPIKey(admin, key)) return writeError(res, 401, "invalid API key");
  res.SetCookie(apiKeyCookie(key));
  writeJSON(res, 200, json::Value{{"status", "ok"}});
}

void AccountInfo(db::AdminDB&, const APICall& call, http::Response& res) {
  // Without an authenticated account there is nothing to show.
  if (!call.account) return writeError(res, 401, "unauthenticated");
  writeJSON(res, 200, accountInfo(*call.account));
}

void RegenerateAPIKey(db::AdminDB& admin, const APICall& call, http::Response& res) {
  if (!call.account) return writeError(res, 401, "unauthenticated");
  auto key = newAPIKey(admin);
  // A failed draw answers 500 before anything is stored.
  if (!key) return writeError(res, 500, "failed to regenerate key");
  // The key is stored under the account's namespace; the cookie is replaced afterwards so the
  // browser keeps a working key, and this answer is the only one carrying the full key.
  if (!admin.RegenerateAPIKey(call.account->Namespace, *key)) return writeError(res, 500, "failed to regenerate key");
  res.SetCookie(apiKeyCookie(*key));
  writeJSON(res, 200, json::Value{{"api_key", *key}});
}

}  // namespace quorvin::handler
