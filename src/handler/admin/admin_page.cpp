/*
 * Reads, parses and renders the admin template anew on each call, filling it with one
 * adminAccountValue record per account. Each step that fails writes the 500 error page and
 * returns, so status, headers and body are set only once rendering has succeeded.
 */
#include "handler/admin/admin_page.h"

#include <filesystem>

#include "handler/pages/errorpage.h"
#include "platform/file.h"
#include "platform/tmpl/template.h"

namespace quorvin::handler {

namespace {

tmpl::Value timeValue(const std::optional<clock::Time>& t) {
  // An absent time becomes a null value rather than an empty text.
  return t ? tmpl::Value(clock::FormatRFC3339(*t)) : tmpl::Value();
}

void serverError(http::Response& res, std::string_view message) {
  WriteErrorPage(res, 500, "Server Error", message);
}

}  // namespace

tmpl::Value adminAccountValue(const model::Account& a) {
  return tmpl::Value::Record({
      {"ID", a.ID},
      {"Email", a.Email},
      {"Namespace", a.Namespace},
      {"APIKey", ""},
      {"Name", a.Name},
      {"UseType", a.UseType},
      {"Company", a.Company},
      {"TermsAccepted", a.TermsAccepted},
      {"TermsAcceptedAt", timeValue(a.TermsAcceptedAt)},
      {"CreatedAt", clock::FormatRFC3339(a.CreatedAt)},
      {"LastView", timeValue(a.LastView)},
      {"DashboardCount", a.DashboardCount},
      {"Role", a.Role},
  });
}

void ServeAdmin(http::Request&, http::Response& res, const std::string& templateDir, db::AdminDB& admin) {
  auto text = ReadFile((std::filesystem::path(templateDir) / "layouts" / "admin.html").string());
  // serverError returns void, so the return both answers and ends the handler.
  if (!text) return serverError(res, "Template not found.");
  auto page = tmpl::Template::Parse("admin", *text);
  if (!page) return serverError(res, "Failed to parse template.");
  auto accounts = admin.ListAccounts();
  if (!accounts) return serverError(res, "Failed to load accounts.");

  tmpl::List list;
  // ListAccounts yields an optional list; an empty optional renders as an empty Accounts list.
  for (const model::Account& a : accounts->value_or(std::vector<model::Account>{})) {
    list.push_back(adminAccountValue(a));
  }
  auto html = page->Execute("admin", tmpl::Value::Record({{"Accounts", std::move(list)}}));
  if (!html) return serverError(res, "Failed to render template.");
  // Reached only after every step succeeded, so no part of a failed rendering is sent.
  res.status = 200;
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.body = std::move(*html);
}

}  // namespace quorvin::handler
