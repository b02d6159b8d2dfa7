/*
 * Puts an API key check in front of a handler. Write methods must present a key, from header or
 * cookie, that resolves to an account. That account is stored in the request as a shared read-only
 * pointer for later handlers to fetch back.
 */
#include "handler/api/middleware.h"

#include <utility>

#include "platform/json/respond.h"
#include "platform/secure_compare.h"

namespace quorvin::handler {

namespace {

using AccountPtr = std::shared_ptr<const model::Account>;

}  // namespace

std::shared_ptr<const model::Account> AccountFromContext(const http::Request& req) {
  // any_cast on a pointer yields null when account holds nothing or another type, so an unchecked
  // request gives nullptr instead of throwing.
  if (const auto* p = std::any_cast<AccountPtr>(&req.account)) return *p;
  return nullptr;
}

void AttachAccount(http::Request& req, model::Account account) {
  req.account = AccountPtr(std::make_shared<const model::Account>(std::move(account)));
}

std::string RequestAPIKey(const http::Request& req) {
  std::string key = req.Header(kAPIKeyHeader);
  if (!key.empty()) return key;
  return req.CookieValue(kAPIKeyCookie).value_or("");
}

Result<model::Account> LookupAPIKey(db::AdminDB& admin, std::string_view key) {
  if (key.empty()) return Fail("account not found");
  auto account = admin.GetAccountByAPIKey(key);
  if (!account) return account;
  if (!ConstantTimeEquals(account->APIKey, key)) return Fail("account not found");
  return account;
}

http::Handler APIKeyMiddleware(std::shared_ptr<db::AdminDB> admin, http::Handler next) {
  return [admin = std::move(admin), next = std::move(next)](http::Request& req, http::Response& res) {
    // Reads pass without any lookup, so AccountFromContext returns null for them.
    if (req.method == "GET" || req.method == "HEAD") return next(req, res);
    std::string key = RequestAPIKey(req);
    if (key.empty()) return json::WriteError(res, 401, "missing X-API-Key header");
    auto account = LookupAPIKey(*admin, key);
    if (!account) return json::WriteError(res, 401, "invalid API key");
    AttachAccount(req, std::move(*account));
    next(req, res);
  };
}

}  // namespace quorvin::handler
