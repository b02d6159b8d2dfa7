// The administrator's account list (/admin), rendered from
// layouts/admin.html, which is read anew on every request.
#pragma once

#include <memory>
#include <string>

#include "db/admin_db.h"
#include "model/account.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/tmpl/value.h"

namespace quorvin::handler {

// Renders the account list with the template file
// templateDir/layouts/admin.html as the template "admin", given the record
// {Accounts}. Keys are never handed to the template. Failures answer the
// error page 500 ("Template not found.", "Failed to parse template.",
// "Failed to load accounts.", "Failed to render template."); nothing of a
// partial rendering is sent.
void ServeAdmin(http::Request& req, http::Response& res, const std::string& templateDir, db::AdminDB& admin);

// An account as the template sees it: the Account fields by name, APIKey
// always empty, times as RFC 3339 texts, absent times as null.
tmpl::Value adminAccountValue(const model::Account& a);

}  // namespace quorvin::handler
