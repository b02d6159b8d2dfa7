// The HTML pages of a namespace: the dashboard page (owner view /d/ and
// shared view /p/) and the single-card page /c/ that the dashboard embeds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cache/filesystem_cache.h"
#include "db/admin_db.h"
#include "handler/pages/page_viewer.h"
#include "handler/cards/renderer.h"
#include "platform/clock.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "platform/tmpl/template.h"

namespace quorvin::handler {

// Serves the dashboard and card pages. Built once at start-up; its members
// are only read afterwards, so one handler serves all request threads. Each
// request opens and closes its own namespace database handle.
class DashboardHandler {
 public:
  DashboardHandler(std::shared_ptr<db::AdminDB> admin, std::shared_ptr<cache::FilesystemCache> cache,
                   std::shared_ptr<CardRenderer> renderer, std::string dataDir, tmpl::Template dashboardTmpl);

  // Sets the configured admin token that opens the _admin_ namespace.
  // Called at start-up only, before requests are served.
  void SetAdminToken(std::string token) { adminToken_ = std::move(token); }

  // The owner view: /d/{namespace} redirects to the newest dashboard,
  // /d/{namespace}/{id} shows one.
  void ServeHTTP(http::Request& req, http::Response& res) const;
  // The shared view: /p/{token} shows the dashboard the token opens, and
  // /p/{token}/c/{cardid} serves one card placed on that dashboard, so the
  // shared page never names the namespace.
  void ServePublic(http::Request& req, http::Response& res) const;
  // The card page: /c/{namespace}/{cardid}, from the render cache or
  // rendered and stored.
  void ServeCard(http::Request& req, http::Response& res) const;
  // The card page from memory alone, for the server's I/O threads: answers
  // a hit when the namespace is known to exist and the card's rendered HTML
  // is held by the cache; returns false, answering nothing, otherwise.
  bool ServeCardQuick(const http::Request& req, http::Response& res) const;

 private:
  void serveOwner(http::Request& req, http::Response& res) const;
  // True when the request carries the admin token or an admin's API key.
  bool hasAdminRights(const http::Request& req) const;
  // How one request wants the dashboard shown, beside the namespace and id.
  struct PageOptions {
    bool shared = false;
    std::string shareToken;  // the token of the shared address, else empty
    PageViewer viewer;       // owner view: who looks (read-only without a key)
    bool display = false;    // ?display=1: the page without its chrome
    int64_t rotateSeconds = 0;  // ?rotate=N with display: move on to the next dashboard
  };
  void serveDashboard(http::Response& res, const std::string& ns, int64_t id, const std::string& role,
                      const PageOptions& opts) const;
  // /p/{token}/c/{cardid}: a card of the token's dashboard.
  void serveSharedCard(http::Response& res, std::string_view token, std::string_view cardID) const;
  // Answers a card's HTML from the render cache or renders and stores it.
  void serveCardHTML(http::Response& res, const std::string& ns, const std::string& cacheKey, int64_t id) const;

  std::shared_ptr<db::AdminDB> admin_;
  std::shared_ptr<cache::FilesystemCache> cache_;
  std::shared_ptr<CardRenderer> renderer_;
  std::string dataDir_;
  std::string adminToken_;
  tmpl::Template dashboardTmpl_;
};

// Builds the handler, reading and parsing templateDir/layouts/dashboard.html
// as the template "dashboard"; an unreadable or broken file is an error.
Result<std::shared_ptr<DashboardHandler>> NewDashboardHandler(
    std::shared_ptr<db::AdminDB> admin, std::shared_ptr<cache::FilesystemCache> cache,
    std::shared_ptr<CardRenderer> renderer, const std::string& templateDir, std::string dataDir);

// One tag shown on a card of the dashboard page.
struct TagView {
  std::string Text;
  std::string BgColor;
  std::string TextColor;
};

// CSS grid classes of a placement size ("2x1" ...); unknown sizes get
// those of "1x1".
std::string sizeClasses(std::string_view size);

// Up to three tags from a card's data JSON ("tags": [{text, bg_color,
// text_color}]); elements that are not objects or have no text are skipped,
// and data that is not a JSON object gives none.
std::vector<TagView> cardTags(std::string_view dataJSON);

// The page's date in t's own zone, like "Mar 05, 2025".
std::string formatViewDate(const clock::Time& t);

// {type: default data text ("{}" when none)} for the given types, compact,
// keys ascending, <, > and & escaped.
std::string cardDefaultsJSON(const std::vector<std::string>& types);

// {type: required-member summary} for the given types, in the same form.
std::string cardRequiredMap(const std::vector<std::string>& types);

// The seconds of ?rotate=N for display mode, bounded to 10..86400; 0 when
// absent or not a number.
int64_t rotateSeconds(std::string_view query);

// The page's display-mode address of the dashboard after current in nav
// order (wrapping), keeping display and rotation; empty without another.
std::string nextDisplayURL(const std::string& ns, const std::vector<int64_t>& ids, int64_t current,
                           int64_t rotate);

}  // namespace quorvin::handler
