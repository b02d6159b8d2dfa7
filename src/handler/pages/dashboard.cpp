/*
 * Serves the HTML pages: owner dashboards under /d/{ns}, shared dashboards and their cards under
 * /p/{token}, and single cards under /c/{ns}/{cardid}. Each path is split at slashes and resolved
 * to a namespace through the administration database. The namespace database is then opened
 * briefly to read dashboards and placements, and serveDashboard turns them into one template
 * record executed by the dashboard template. Card pages go through the render cache first and are
 * rendered and stored only on a miss, while ServeCardQuick answers a held cache entry without
 * touching any database. The handler's members are set at construction and only read afterwards.
 */
#include "platform/file.h"
#include "handler/pages/dashboard.h"

#include <filesystem>

#include "db/namespace_db.h"
#include "handler/api/account.h"
#include "handler/api/api.h"
#include "handler/pages/errorpage.h"
#include "handler/admin/admin_check.h"
#include "handler/api/api_key.h"
#include "handler/cards/staleness.h"
#include "handler/cards/validator.h"
#include "handler/pages/card_feed.h"
#include "model/refresh.h"
#include "platform/metrics/counters.h"

namespace quorvin::handler {

namespace {

constexpr std::string_view kAdminNamespace = "_admin_";

// Splits text at every '/'.
std::vector<std::string_view> splitPath(std::string_view text) {
  // Keeps empty pieces: "acme/3/" gives {"acme", "3", ""} and an empty text gives {""}, so
  // parts[0] always exists.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    // On the last piece slash is npos, and substr with npos takes the rest of the text.
    parts.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The path after prefix ("/d/" ...); the router only sends paths that
// start with it.
std::string_view afterPrefix(const http::Request& req, std::string_view prefix) {
  std::string_view path = req.path;
  // Any other path yields an empty view, which callers turn into a 404 through the empty namespace
  // or token.
  return path.starts_with(prefix) ? path.substr(prefix.size()) : std::string_view();
}

void writeHTML(http::Response& res, std::string body) {
  res.status = 200;
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.body = std::move(body);
}

// A card page answered from the render cache.
void writeCachedHit(http::Response& res, std::string html) {
  writeHTML(res, std::move(html));
  // Set after writeHTML, which fixes the status and type, so hits and misses differ only by this
  // header.
  res.headers.Set("X-Cache", "HIT");
}

void pageNotFound(http::Response& res) {
  WriteErrorPage(res, 404, "Not Found", "The requested page could not be found.");
}

tmpl::Value tagsValue(const std::vector<TagView>& tags) {
  tmpl::List list;
  for (const TagView& t : tags) {
    list.push_back(tmpl::Value::Record({{"Text", t.Text}, {"BgColor", t.BgColor}, {"TextColor", t.TextColor}}));
  }
  return list;
}

// What the editing parts of the owner page show: nothing beyond SignedIn
// for a read-only viewer; for one who may edit, the namespace account's
// details (masked key, role, limits and use) and the editor's own limits.
tmpl::Value editorView(const PageViewer& viewer, size_t dashboards, size_t cards) {
  const bool edit = viewer.canEdit;
  const bool own = edit && viewer.ownAccount;
  // limits and every account field below are read only when edit holds, so canEdit must imply that
  // account is set.
  PlanLimits lim = edit ? limits(*viewer.account) : PlanLimits{};
  return tmpl::Value::Record({
      {"SignedIn", viewer.account.has_value()},
      {"CanEdit", edit},
      {"OwnAccount", own},
      {"Role", edit ? viewer.account->Role : std::string()},
      {"Name", own ? viewer.account->Name : std::string()},
      {"Email", own ? viewer.account->Email : std::string()},
      {"KeyMask", own ? maskAPIKey(viewer.account->APIKey) : std::string()},
      {"DashboardLimit", lim.Dashboards},
      {"CardLimit", lim.CardsPerDashboard},
      {"DashboardsUsed", static_cast<int64_t>(dashboards)},
      {"CardsUsed", static_cast<int64_t>(cards)},
  });
}


}  // namespace

DashboardHandler::DashboardHandler(std::shared_ptr<db::AdminDB> admin, std::shared_ptr<cache::FilesystemCache> cache,
                                   std::shared_ptr<CardRenderer> renderer, std::string dataDir,
                                   tmpl::Template dashboardTmpl)
    : admin_(std::move(admin)),
      cache_(std::move(cache)),
      renderer_(std::move(renderer)),
      dataDir_(std::move(dataDir)),
      dashboardTmpl_(std::move(dashboardTmpl)) {}

Result<std::shared_ptr<DashboardHandler>> NewDashboardHandler(
    std::shared_ptr<db::AdminDB> admin, std::shared_ptr<cache::FilesystemCache> cache,
    std::shared_ptr<CardRenderer> renderer, const std::string& templateDir, std::string dataDir) {
  // A missing or unparsable layout fails construction instead of failing each request.
  auto text = ReadFile((std::filesystem::path(templateDir) / "layouts" / "dashboard.html").string());
  if (!text) return Fail(text.error());
  auto t = tmpl::Template::Parse("dashboard", *text);
  if (!t) return Fail(t.error());
  return std::make_shared<DashboardHandler>(std::move(admin), std::move(cache), std::move(renderer),
                                            std::move(dataDir), std::move(*t));
}

// Only the owner pages under /d/ come through here; shared and card paths have their own entry
// points.
void DashboardHandler::ServeHTTP(http::Request& req, http::Response& res) const { serveOwner(req, res); }

bool DashboardHandler::hasAdminRights(const http::Request& req) const {
  // Any pass other than None grants the administration namespace.
  return CheckAdministrator(req, adminToken_, *admin_) != AdminPass::None;
}

void DashboardHandler::serveOwner(http::Request& req, http::Response& res) const {
  // "/d/acme/3" gives {"acme", "3"}; "/d/acme" gives {"acme"}.
  auto parts = splitPath(afterPrefix(req, "/d/"));
  std::string ns(parts[0]);
  if (ns.empty()) return pageNotFound(res);

  PageOptions opts;
  opts.viewer = pageViewer(*admin_, req, ns);
  opts.display = req.Query().Get("display") == "1";
  // The rotation period counts only in display mode; elsewhere it stays 0, which also leaves
  // NextURL empty.
  opts.rotateSeconds = opts.display ? rotateSeconds(req.Query().Get("rotate")) : 0;
  if (ns == kAdminNamespace) {
    // Checked before anything is read, so the administration namespace is never shown to a viewer
    // without rights.
    if (!hasAdminRights(req)) {
      return WriteErrorPage(res, 403, "Forbidden", "Invalid or missing admin token.");
    }
    // Lets the administrator's browser change the administration dashboards.
    if (auto adminAccount = admin_->GetAccountByNamespace(kAdminNamespace);
        adminAccount && !adminAccount->APIKey.empty()) {
      // The cookie carries the administration account's API key, and the viewer is replaced after
      // the rights check so the page opens in editing mode; without a stored key the viewer from
      // pageViewer stays.
      res.SetCookie(apiKeyCookie(adminAccount->APIKey));
      opts.viewer = signedInViewer(std::move(*adminAccount), ns);
    }
  }

  // Unknown namespaces end here as 404, before the view time is updated or a namespace database is
  // opened.
  auto account = admin_->GetAccountByNamespace(ns);
  if (!account) return WriteErrorPage(res, 404, "Not Found", "Namespace not found.");
  (void)admin_->UpdateLastView(ns);

  auto nsdb = db::NamespaceDB::Open(dataDir_, ns);
  if (!nsdb) return WriteErrorPage(res, 500, "Server Error", "Failed to load namespace.");
  auto dashboards = nsdb->ListDashboards();
  if (!dashboards) return WriteErrorPage(res, 500, "Server Error", "Failed to load dashboards.");

  // A trailing slash leaves an empty second part, which is treated like no ID.
  if (parts.size() > 1 && !parts[1].empty()) {
    auto id = parseID(parts[1]);
    if (!id) return WriteErrorPage(res, 400, "Bad Request", "Invalid dashboard ID.");
    // serveDashboard opens the namespace itself, so this handle is closed first.
    nsdb->Close();
    return serveDashboard(res, ns, *id, account->Role, opts);
  }
  if (*dashboards && !(*dashboards)->empty()) {
    // Without an ID the page redirects to the first listed dashboard: a first ID of 3 sends
    // /d/acme to /d/acme/3.
    return http::Redirect(req, res, "/d/" + ns + "/" + std::to_string((*dashboards)->front().ID), 302);
  }
  WriteErrorPage(res, 404, "Not Found", "No dashboards found.");
}

void DashboardHandler::ServePublic(http::Request& req, http::Response& res) const {
  // The token is the whole rest of the path and may still contain the /c/{cardid} suffix.
  std::string token(afterPrefix(req, "/p/"));
  if (token.empty()) return pageNotFound(res);
  // Tokens never hold a slash, so {token}/c/{cardid} names a shared card.
  if (size_t slash = token.find('/'); slash != std::string::npos) {
    std::string_view rest = std::string_view(token).substr(slash + 1);
    // Only "c/" plus exactly one segment qualifies: "abc/c/42" serves card 42 of token abc, while
    // "abc/c/42/x" falls through and is looked up as a token as a whole.
    if (rest.starts_with("c/") && rest.find('/', 2) == std::string_view::npos) {
      return serveSharedCard(res, std::string_view(token).substr(0, slash), rest.substr(2));
    }
  }
  auto record = admin_->GetPublicToken(token);
  if (!record) {
    return WriteErrorPage(res, 404, "Not Found", "This shared link is invalid or has been revoked.");
  }
  PageOptions opts;
  // A shared page has no viewer and an empty role, and rotation stays 0, so no editing parts,
  // picker types or next URL appear.
  opts.shared = true;
  opts.shareToken = token;
  opts.display = req.Query().Get("display") == "1";
  serveDashboard(res, record->Namespace, record->DashboardID, "", opts);
}

void DashboardHandler::serveSharedCard(http::Response& res, std::string_view token, std::string_view cardID) const {
  // An empty token, as in /p//c/5, is refused as not found without a database lookup.
  auto record = token.empty() ? Result<model::PublicToken>(Fail(Error::NotFound("token not found"))) : admin_->GetPublicToken(token);
  if (!record) {
    return WriteErrorPage(res, 404, "Not Found", "This shared link is invalid or has been revoked.");
  }
  auto id = parseID(cardID);
  if (!id) return WriteErrorPage(res, 400, "Bad Request", "Invalid card ID.");
  bool placed = false;
  {
    auto nsdb = db::NamespaceDB::Open(dataDir_, record->Namespace);
    if (!nsdb) return WriteErrorPage(res, 500, "Server Error", "Failed to load namespace.");
    auto placements = nsdb->GetDashboardCards(record->DashboardID);
    if (!placements) return WriteErrorPage(res, 500, "Server Error", "Failed to load dashboard cards.");
    // No stored placements reads as an empty list, so the card counts as not placed.
    for (const model::DashboardCard& dc : placements->value_or(std::vector<model::DashboardCard>{})) {
      placed = placed || dc.CardID == *id;
    }
  }
  // Only cards placed on the shared dashboard: a token opens nothing else.
  if (!placed) return WriteErrorPage(res, 404, "Not Found", "Card not found.");
  // The canonical ID string is the cache key, so the shared card uses the same cache entry as
  // /c/{ns}/{id}.
  serveCardHTML(res, record->Namespace, std::to_string(*id), *id);
}

void DashboardHandler::serveDashboard(http::Response& res, const std::string& ns, int64_t id,
                                      const std::string& role, const PageOptions& opts) const {
  const bool shared = opts.shared;
  auto nsdb = db::NamespaceDB::Open(dataDir_, ns);
  if (!nsdb) return WriteErrorPage(res, 500, "Server Error", "Failed to load namespace.");
  auto dashboards = nsdb->ListDashboards();
  if (!dashboards) return WriteErrorPage(res, 500, "Server Error", "Failed to load dashboards.");
  // Any failure to read the dashboard answers 404.
  auto dashboard = nsdb->GetDashboard(id);
  if (!dashboard) return WriteErrorPage(res, 404, "Not Found", "Dashboard not found.");

  std::string publicToken;
  // The first token whose dashboard matches is shown; a failed lookup or no match leaves it empty.
  if (auto tokens = admin_->ListPublicTokens(ns); tokens && *tokens) {
    for (const model::PublicToken& t : **tokens) {
      if (t.DashboardID == dashboard->ID) {
        publicToken = t.Token;
        break;
      }
    }
  }

  auto placements = nsdb->GetDashboardCards(id);
  if (!placements) return WriteErrorPage(res, 500, "Server Error", "Failed to load dashboard cards.");
  tmpl::List cards;
  for (const model::DashboardCard& dc : placements->value_or(std::vector<model::DashboardCard>{})) {
    // A placement without its card keeps its slot but shows no title, type or tags.
    cards.push_back(tmpl::Value::Record({
        {"CardID", std::to_string(dc.CardID)},
        {"Size", dc.Size},
        {"SizeClasses", sizeClasses(dc.Size)},
        {"Tags", tagsValue(dc.Card ? cardTags(dc.Card->DataJSON) : std::vector<TagView>{})},
        {"Title", dc.Card ? dc.Card->Title : std::string()},
        {"Type", dc.Card ? dc.Card->Type : std::string()},
        {"Position", static_cast<int64_t>(dc.Position)},
    }));
  }

  tmpl::List nav;
  std::vector<int64_t> navIDs;
  const clock::Time now = clock::Now();
  // Cards of a dashboard whose expected update interval has passed.
  auto staleCount = [&](int64_t dashboardID) {
    int64_t n = 0;
    auto listed = dashboardID == id ? std::move(placements) : nsdb->GetDashboardCards(dashboardID);
    if (listed && *listed)
      for (const model::DashboardCard& dc : **listed) n += dc.Card && staleSince(*dc.Card, now) ? 1 : 0;
    return n;
  };
  for (const model::Dashboard& d : dashboards->value_or(std::vector<model::Dashboard>{})) {
    // A failed count shows as 0 cards instead of failing the page.
    auto count = nsdb->CountDashboardCards(d.ID);
    nav.push_back(tmpl::Value::Record(
        {{"ID", d.ID}, {"Name", d.Name}, {"CardCount", count ? *count : 0}, {"StaleCount", staleCount(d.ID)}}));
    navIDs.push_back(d.ID);
  }
  // Everything the template needs is now in memory, so the namespace database is closed before
  // rendering.
  nsdb->Close();

  const size_t cardCount = cards.size();
  // The type list follows role: the namespace owner's role for owner pages and an empty role for
  // shared pages.
  std::vector<std::string> types = GetCardTypesForRole(role);
  // The picker follows the account that edits, not the namespace's owner.
  std::vector<std::string> pickerTypes;
  // The picker stays empty for shared pages and read-only viewers, so their picker defaults and
  // required maps are empty too.
  if (!shared && opts.viewer.canEdit) pickerTypes = GetCardTypesForRole(opts.viewer.account->Role);
  tmpl::List typeList(types.begin(), types.end());
  tmpl::Table labels;
  for (const auto& [type, label] : cardTypeLabels()) labels.emplace(type, label);

  tmpl::Value view = tmpl::Value::Record({
      {"Namespace", ns},
      {"IsShared", shared},
      {"Role", role},
      {"Dashboard", tmpl::Value::Record({
                        {"ID", dashboard->ID},
                        {"Name", dashboard->Name},
                        {"BgColor", dashboard->BgColor},
                        {"PublicToken", publicToken},
                        {"RefreshInterval", model::RaiseShortInterval(dashboard->RefreshInterval)},
                    })},
      {"Dashboards", std::move(nav)},
      {"Cards", std::move(cards)},
      {"Date", formatViewDate(clock::Now())},
      {"CardTypes", std::move(typeList)},
      {"CardTypeLabels", std::move(labels)},
      {"CardDefaultsJSON", tmpl::Value::JS(cardDefaultsJSON(types))},
      {"CardRequiredMap", tmpl::Value::JS(cardRequiredMap(types))},
      // Beyond the fixed members: the card address prefix (scoped to the
      // share token in the shared view), the viewer, display mode.
      {"CardBase", shared ? "/p/" + opts.shareToken + "/c/" : "/c/" + ns + "/"},
      // The live update stream of the page (only this dashboard's when shared).
      {"EventsURL", shared ? "/p/" + opts.shareToken + "/events" : "/api/" + ns + "/events"},
      {"Editor", editorView(shared ? PageViewer{} : opts.viewer, navIDs.size(), cardCount)},
      {"PickerTypes", tmpl::List(pickerTypes.begin(), pickerTypes.end())},
      {"PickerDefaultsJSON", tmpl::Value::JS(cardDefaultsJSON(pickerTypes))},
      {"PickerRequiredMap", tmpl::Value::JS(cardRequiredMap(pickerTypes))},
      {"Display", opts.display},
      {"RotateSeconds", opts.rotateSeconds},
      {"NextURL", shared || opts.rotateSeconds <= 0 ? std::string()
                                                    : nextDisplayURL(ns, navIDs, id, opts.rotateSeconds)},
  });

  // A template without the "dashboard" definition answers 500 before any execution.
  if (!dashboardTmpl_.Has("dashboard")) {
    return WriteErrorPage(res, 500, "Server Error", "Dashboard template not loaded.");
  }
  auto page = dashboardTmpl_.Execute("dashboard", view);
  if (!page) return WriteErrorPage(res, 500, "Server Error", "Failed to render template.");
  writeHTML(res, std::move(*page));
}

void DashboardHandler::ServeCard(http::Request& req, http::Response& res) const {
  auto parts = splitPath(afterPrefix(req, "/c/"));
  // Exactly namespace and ID: "/c/acme/7/x" and "/c/acme" are both 404.
  if (parts.size() != 2) return pageNotFound(res);
  std::string ns(parts[0]);

  // The namespace check comes before the ID check, so an unknown namespace gives 404 even for a
  // malformed ID.
  if (!admin_->NamespaceExists(ns)) return WriteErrorPage(res, 404, "Not Found", "Namespace not found.");
  auto id = parseID(parts[1]);
  if (!id) return WriteErrorPage(res, 400, "Bad Request", "Invalid card ID.");
  // Cached under the canonical spelling ("07" and "+7" are card 7), the
  // name the API removes when the card changes.
  const std::string cardID = std::to_string(*id);

  serveCardHTML(res, ns, cardID, *id);
}

bool DashboardHandler::ServeCardQuick(const http::Request& req, http::Response& res) const {
  auto parts = splitPath(afterPrefix(req, "/c/"));
  // Any doubt returns false without writing to res, leaving the request to the full ServeCard
  // path.
  if (parts.size() != 2 || !admin_->NamespaceKnown(parts[0])) return false;
  auto id = parseID(parts[1]);
  if (!id) return false;
  auto hit = cache_->GetHeld(parts[0], std::to_string(*id));
  if (!hit) return false;
  // Only hits are counted here; after a false return the full path counts the hit or miss.
  metrics::Add(metrics::Counter::kRenderCacheHit);
  writeCachedHit(res, std::move(*hit));
  return true;
}

void DashboardHandler::serveCardHTML(http::Response& res, const std::string& ns, const std::string& cacheKey,
                                     int64_t id) const {
  auto hit = cache_->Get(ns, cacheKey);
  // Every request reaching this point counts exactly one hit or miss.
  metrics::Add(hit ? metrics::Counter::kRenderCacheHit : metrics::Counter::kRenderCacheMiss);
  if (hit) return writeCachedHit(res, std::move(*hit));

  auto nsdb = db::NamespaceDB::Open(dataDir_, ns);
  if (!nsdb) return WriteErrorPage(res, 500, "Server Error", "Failed to load namespace.");
  auto card = nsdb->GetCard(id);
  if (!card) return WriteErrorPage(res, 404, "Not Found", "Card not found.");
  clock::Time now = clock::Now();
  // Computed before Close because it reads the card's history from the open database.
  CardFeedView feed = cardFeedView(*nsdb, *card, now);
  nsdb->Close();

  auto html = renderer_->Render(card->Type, *card, feed);
  // The renderer's error message is shown to the client in the error page.
  if (!html) {
    return WriteErrorPage(res, 500, "Server Error", "Failed to render card: " + html.error().message());
  }
  // A card with an expected update interval shows when it went stale; until
  // then its cached page must not outlive the moment it turns stale.
  if (auto at = staleAt(*card); at && now >= *at) {
    *html = insertStaleNotice(std::move(*html), *at);
    (void)cache_->Set(ns, cacheKey, *html);
  } else if (at) {
    (void)cache_->SetUntil(ns, cacheKey, *html, std::chrono::system_clock::from_time_t(at->unix));
  } else {
    (void)cache_->Set(ns, cacheKey, *html);
  }
  writeHTML(res, std::move(*html));
  res.headers.Set("X-Cache", "MISS");
}

}  // namespace quorvin::handler
