/*
 * Decides what a page viewer may do. pageViewer turns the request's key into an account and hands
 * it to signedInViewer, which grants editing to the namespace's own account or to any admin.
 */
#include "handler/pages/page_viewer.h"

#include "handler/api/api_key.h"

namespace quorvin::handler {

PageViewer signedInViewer(model::Account account, const std::string& ns) {
  PageViewer v;
  v.ownAccount = account.Namespace == ns;
  v.canEdit = v.ownAccount || account.Role == "admin";
  v.account = std::move(account);
  return v;
}

PageViewer pageViewer(db::AdminDB& admin, const http::Request& req, const std::string& ns) {
  std::string key = RequestAPIKey(req);
  if (key.empty()) return {};
  auto account = LookupAPIKey(admin, key);
  if (!account) return {};
  return signedInViewer(std::move(*account), ns);
}

}  // namespace quorvin::handler
