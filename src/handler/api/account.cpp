#include "handler/api/account.h"

#include "handler/api/api.h"
#include "handler/register/keys.h"
#include "handler/api/middleware.h"
#include "platform/json/reader.h"

namespace quorvin::handler {

namespace {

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
  v["limits"] = {{"dashboards", lim.Dashboards}, {"cards_per_dashboard", lim.CardsPerDashboard}};
  v["created_at"] = clock::FormatRFC3339(a.CreatedAt);
  v["last_view"] = a.LastView ? json::Value(clock::FormatRFC3339(*a.LastView)) : json::Value(nullptr);
  return v;
}

// A new key that no account uses, as far as five lookups can tell; the
// sixth candidate is taken unchecked (the database's uniqueness guards it).
Result<std::string> newAPIKey(db::AdminDB& admin) {
  for (int i = 0; i < kKeyLookups; ++i) {
    auto key = generateAPIKey();
    if (!key) return key;
    if (!admin.GetAccountByAPIKey(*key)) return key;
  }
  return generateAPIKey();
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
  if (key.size() <= 8) return "";
  return std::string(key.substr(0, 4)) + "\u2022\u2022\u2022\u2022" + std::string(key.substr(key.size() - 4));
}

http::Handler SetAPIKeyCookie(std::shared_ptr<db::AdminDB> admin) {
  return [admin = std::move(admin)](http::Request& req, http::Response& res) {
    auto body = json::ObjectReader::Parse(req.body);
    std::string key;
    if (!body || !body->Text("api_key", key)) return writeError(res, 400, "invalid JSON");
    if (key.empty()) return writeError(res, 400, "api_key required");
    if (!LookupAPIKey(*admin, key)) return writeError(res, 401, "invalid API key");
    res.SetCookie(apiKeyCookie(key));
    writeJSON(res, 200, json::Value{{"status", "ok"}});
  };
}

http::Handler AccountInfo(std::shared_ptr<db::AdminDB> admin) {
  return [admin = std::move(admin)](http::Request& req, http::Response& res) {
    std::shared_ptr<const model::Account> account = AccountFromContext(req);
    if (!account) {
      // The header only: a key in the cookie does not open this read.
      std::string key = req.Header(kAPIKeyHeader);
      if (!key.empty()) {
        if (auto found = LookupAPIKey(*admin, key)) account = std::make_shared<const model::Account>(*found);
      }
    }
    if (!account) return writeError(res, 401, "unauthenticated");
    writeJSON(res, 200, accountInfo(*account));
  };
}

http::Handler RegenerateAPIKey(std::shared_ptr<db::AdminDB> admin) {
  return [admin = std::move(admin)](http::Request& req, http::Response& res) {
    auto account = AccountFromContext(req);
    if (!account) return writeError(res, 401, "unauthenticated");
    auto key = newAPIKey(*admin);
    if (!key) return writeError(res, 500, "failed to regenerate key");
    if (!admin->RegenerateAPIKey(account->Namespace, *key)) return writeError(res, 500, "failed to regenerate key");
    res.SetCookie(apiKeyCookie(*key));
    writeJSON(res, 200, json::Value{{"api_key", *key}});
  };
}

}  // namespace quorvin::handler
