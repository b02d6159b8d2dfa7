#include "handler/admin/admin_check.h"

#include <string>

#include "handler/api/api_key.h"
#include "platform/secure_compare.h"

namespace quorvin::handler {

AdminPass CheckAdministrator(const http::Request& req, std::string_view adminToken, db::AdminDB& admin) {
  // A request without the parameter reads the empty text, which never
  // equals a configured (non-empty) token.
  if (!adminToken.empty() && ConstantTimeEquals(req.Query().Get("token"), adminToken)) return AdminPass::Token;
  std::string key = RequestAPIKey(req);
  if (key.empty()) return AdminPass::None;
  auto account = LookupAPIKey(admin, key);
  return account && account->Role == "admin" ? AdminPass::Key : AdminPass::None;
}

}  // namespace quorvin::handler
