/*
 * Serves the live update endpoints for a namespace's API, a shared link and a single card. Each
 * checks the method and that its namespace, link or card exists, then builds the audience. open
 * asks the hub for a place before the answer becomes an event stream, and the stream callback
 * attaches the ticket to the hub once the stream is running.
 */
#include "handler/events/events_handler.h"

#include <vector>

#include "db/namespace_db.h"
#include "handler/api/api.h"
#include "handler/pages/errorpage.h"

namespace quorvin::handler {

namespace {

constexpr size_t kStreamBuffer = 64 << 10;

// The parts of a path after prefix, split at every "/".
std::vector<std::string_view> parts(std::string_view path, std::string_view prefix) {
  // E.g. "/p/abc/events" with prefix "/p/" gives {"abc", "events"}; a trailing slash adds an empty
  // last part, and the result always has at least one part.
  std::vector<std::string_view> out;
  std::string_view rest = path.substr(prefix.size());
  for (;;) {
    size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// The client's address without its port ("[::1]:5000" gives "[::1]").
std::string hostOf(std::string_view remote) {
  // An address without a colon is kept whole. The port is dropped so every connection from one
  // host shares the per-address cap.
  size_t colon = remote.rfind(':');
  return std::string(colon == std::string_view::npos ? remote : remote.substr(0, colon));
}

void methodNotAllowed(http::Response& res, bool json) {
  res.headers.Set("Allow", "GET, HEAD");
  if (json) return writeError(res, 405, "method not allowed");
  WriteErrorPage(res, 405, "Method Not Allowed", "Live updates are read with GET.");
}

}  // namespace

EventsHandler::EventsHandler(std::shared_ptr<EventHub> hub, std::shared_ptr<db::AdminDB> admin, std::string dataDir)
    : hub_(std::move(hub)), admin_(std::move(admin)), dataDir_(std::move(dataDir)) {}

bool EventsHandler::IsSharedStream(std::string_view path) {
  if (!path.starts_with("/p/")) return false;
  auto p = parts(path, "/p/");
  return p.size() == 2 && !p[0].empty() && p[1] == "events";
}

bool EventsHandler::IsCardStream(std::string_view path) {
  if (!path.starts_with("/c/")) return false;
  auto p = parts(path, "/c/");
  // Only the shape /c/{ns}/{id}/events is tested here; the id is parsed in ServeCard.
  return p.size() == 3 && !p[0].empty() && p[2] == "events";
}

bool EventsHandler::open(const http::Request& req, http::Response& res, const std::string& ns,
                         EventAudience audience, bool json) const {
  auto ticket = hub_->Reserve(ns, hostOf(req.remote_addr), std::move(audience), req.Header("Last-Event-ID"));
  if (!ticket) {
    res.headers.Set("Retry-After", "30");
    if (json) writeError(res, 429, "too many live update streams");
    else WriteErrorPage(res, 429, "Too Many Requests", "Too many live update streams are open.");
    return false;
  }
  res.status = 200;
  res.headers.Set("Content-Type", "text/event-stream");
  res.headers.Set("Cache-Control", "no-cache");
  res.headers.Set("X-Accel-Buffering", "no");
  res.stream_options.max_buffered = kStreamBuffer;
  res.stream_options.heartbeat_every = kStreamHeartbeat;
  res.stream_options.heartbeat = ": heartbeat\n\n";
  // The callback owns the ticket: if it never runs, dropping it destroys the ticket and frees the
  // place.
  res.stream = [hub = hub_, ticket](std::shared_ptr<http::Stream> stream) { hub->Attach(ticket, std::move(stream)); };
  return true;
}

void EventsHandler::ServeNamespace(http::Request& req, http::Response& res) const {
  if (req.method != "GET" && req.method != "HEAD") return methodNotAllowed(res, true);
  auto s = APISegments(req.path);
  std::string ns(s.empty() ? std::string_view() : s[0]);
  // A namespace counts only when an account owns it.
  if (ns.empty() || !admin_->GetAccountByNamespace(ns)) return writeError(res, 404, "namespace not found");
  open(req, res, ns, EventAudience{}, true);
}

void EventsHandler::ServeShared(http::Request& req, http::Response& res) const {
  if (req.method != "GET" && req.method != "HEAD") return methodNotAllowed(res, false);
  auto p = parts(req.path, "/p/");
  // p[0] is always present; the path is expected to have passed IsSharedStream.
  auto token = admin_->GetPublicToken(p[0]);
  if (!token) return WriteErrorPage(res, 404, "Not Found", "This shared link is invalid or has been revoked.");
  // The link's token goes with the audience, so revoking exactly this link ends the stream.
  EventAudience a{EventAudience::Kind::kSharedDashboard, token->DashboardID, std::string(p[0])};
  open(req, res, token->Namespace, std::move(a), false);
}

void EventsHandler::ServeCard(http::Request& req, http::Response& res) const {
  if (req.method != "GET" && req.method != "HEAD") return methodNotAllowed(res, false);
  // Expects a path that passed IsCardStream, so p has three parts.
  auto p = parts(req.path, "/c/");
  std::string ns(p[0]);
  if (!admin_->GetAccountByNamespace(ns)) return WriteErrorPage(res, 404, "Not Found", "Namespace not found.");
  auto id = parseID(p[1]);
  if (!id) return WriteErrorPage(res, 400, "Bad Request", "Invalid card ID.");
  auto ndb = db::NamespaceDB::Open(dataDir_, ns);
  if (!ndb) return WriteErrorPage(res, 500, "Server Error", "Failed to load namespace.");
  if (!ndb->GetCard(*id)) return WriteErrorPage(res, 404, "Not Found", "Card not found.");
  // The card is checked and the database closed before the stream begins, since the stream may
  // stay open a long time.
  ndb->Close();
  open(req, res, ns, EventAudience{EventAudience::Kind::kCard, *id, {}}, false);
}

}  // namespace quorvin::handler
