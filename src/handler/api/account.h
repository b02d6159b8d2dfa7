// The account endpoints: store a key in the browser's cookie, show the
// account with a masked key, and replace the key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/admin_db.h"
#include "handler/api/api_call.h"
#include "platform/http/cookie.h"
#include "platform/http/response.h"

namespace quorvin::handler {

// The key cookie: quorvin_api_key=<key>; Path=/; Max-Age=31536000;
// HttpOnly; SameSite=Strict.
http::Cookie apiKeyCookie(std::string_view key);

// The key as the account information shows it: first 4 characters, four
// U+2022 bullets, last 4; empty for a key of 8 characters or fewer.
std::string maskAPIKey(std::string_view key);

// POST /api/{ns}/session with {"api_key": ...}: checks the key and sets
// the key cookie; 200 {"status": "ok"}.
void SetAPIKeyCookie(db::AdminDB& admin, const APICall& call, http::Response& res);

// GET /api/{ns}/account: the call's account (its route looks up the
// X-API-Key header, not the cookie), with masked key and plan limits;
// 401 without one.
void AccountInfo(db::AdminDB& admin, const APICall& call, http::Response& res);

// POST /api/{ns}/account/regenerate-api-key (behind the key check): stores
// a new key for the call's account and sets it in the cookie.
void RegenerateAPIKey(db::AdminDB& admin, const APICall& call, http::Response& res);

}  // namespace quorvin::handler
