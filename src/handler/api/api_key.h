// API keys: where a request presents one, and how it is looked up. The
// route table (app/api_routes.cpp) decides per route which check applies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/admin_db.h"
#include "model/account.h"
#include "platform/http/request.h"
#include "platform/result.h"

namespace quorvin::handler {

// Name of the request header and of the cookie that carry an API key.
inline constexpr std::string_view kAPIKeyHeader = "X-API-Key";
inline constexpr std::string_view kAPIKeyCookie = "quorvin_api_key";

// The key a request presents: a non-empty X-API-Key header, else the first
// quorvin_api_key cookie, else the empty text.
std::string RequestAPIKey(const http::Request& req);

// Looks an API key up among the accounts; the stored key must equal the
// presented one byte for byte. Fails for an empty key.
Result<model::Account> LookupAPIKey(db::AdminDB& admin, std::string_view key);

}  // namespace quorvin::handler
