// API key authentication: the key check in front of every API operation
// that changes data, and the account it attaches to the request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/admin_db.h"
#include "model/account.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"

namespace quorvin::handler {

// Name of the request header and of the cookie that carry an API key.
inline constexpr std::string_view kAPIKeyHeader = "X-API-Key";
inline constexpr std::string_view kAPIKeyCookie = "quorvin_api_key";

// Wraps an operation with the key check. GET and HEAD pass untouched; any
// other method needs a key (header, else cookie), answers 401 without one
// or for an unknown one, and reaches next with the account attached.
http::Handler APIKeyMiddleware(std::shared_ptr<db::AdminDB> admin, http::Handler next);

// The account the key check attached to the request, or null.
std::shared_ptr<const model::Account> AccountFromContext(const http::Request& req);

// Attaches an account to the request (what the key check does on success).
void AttachAccount(http::Request& req, model::Account account);

// The key a request presents: a non-empty X-API-Key header, else the first
// quorvin_api_key cookie, else the empty text.
std::string RequestAPIKey(const http::Request& req);

// Looks an API key up among the accounts; the stored key must equal the
// presented one byte for byte. Fails for an empty key.
Result<model::Account> LookupAPIKey(db::AdminDB& admin, std::string_view key);

}  // namespace quorvin::handler
