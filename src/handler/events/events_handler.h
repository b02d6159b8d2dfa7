// The live update endpoints: GET /api/{ns}/events (every change of a
// namespace, for the owner's pages), GET /p/{token}/events (one shared
// dashboard's changes; ends when the link is revoked) and
// GET /c/{ns}/{cardid}/events (one card's changes). Each answers a
// text/event-stream that stays open.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/admin_db.h"
#include "handler/events/event_hub.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace quorvin::handler {

// Heartbeat period of an open stream.
inline constexpr std::chrono::seconds kStreamHeartbeat{25};

// Serves the three stream endpoints over one hub.
class EventsHandler {
 public:
  EventsHandler(std::shared_ptr<EventHub> hub, std::shared_ptr<db::AdminDB> admin, std::string dataDir);

  // /api/{ns}/events; answers API errors as JSON.
  void ServeNamespace(http::Request& req, http::Response& res) const;
  // /p/{token}/events; answers errors with the error page.
  void ServeShared(http::Request& req, http::Response& res) const;
  // /c/{ns}/{cardid}/events; answers errors with the error page.
  void ServeCard(http::Request& req, http::Response& res) const;

  // Whether a path is one of the page streams (/p/{token}/events with a
  // one-segment token, /c/{ns}/{cardid}/events).
  static bool IsSharedStream(std::string_view path);
  static bool IsCardStream(std::string_view path);

 private:
  // Reserves a place and turns res into the stream; false after a 429.
  bool open(const http::Request& req, http::Response& res, const std::string& ns, EventAudience audience,
            bool json) const;

  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<db::AdminDB> admin_;
  std::string dataDir_;
};

}  // namespace quorvin::handler
