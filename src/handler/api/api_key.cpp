/*
 * Finds the API key a request carries, header first and then cookie, and resolves it to an
 * account. It refuses an empty key and compares the stored key in constant time before returning
 * the account.
 */
#include "handler/api/api_key.h"

#include <utility>

#include "platform/secure_compare.h"

namespace quorvin::handler {

std::string RequestAPIKey(const http::Request& req) {
  std::string key = req.Header(kAPIKeyHeader);
  if (!key.empty()) return key;
  return req.CookieValue(kAPIKeyCookie).value_or("");
}

Result<model::Account> LookupAPIKey(db::AdminDB& admin, std::string_view key) {
  if (key.empty()) return Fail(Error::NotFound("account not found"));
  auto account = admin.GetAccountByAPIKey(key);
  if (!account) return Fail(account.error());
  if (!ConstantTimeEquals(account->APIKey, key)) return Fail(Error::NotFound("account not found"));
  return account;
}

}  // namespace quorvin::handler
