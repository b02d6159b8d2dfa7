// Live updates: the open event streams of every namespace and the changes
// published to them after API writes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/stream.h"

namespace quorvin::handler {

// One change that pages show, published after the write has committed.
struct ChangeEvent {
  std::string ns;
  // "card" (data, title or interval), "card-created", "card-deleted",
  // "layout" (placements of a dashboard), "dashboard" (name, style,
  // interval), "dashboard-deleted", "dashboards" (the list of dashboards)
  // or "share-revoked".
  std::string type;
  int64_t dashboard_id = 0;         // the dashboard concerned, or 0
  int64_t card_id = 0;              // the card concerned, or 0
  // card events: the dashboards showing the card (for "card" and
  // "card-deleted" only filled in while a partial audience listens)
  std::vector<int64_t> dashboards;
  std::string token;                // share-revoked: the one link revoked, if only one
};

// Which events of its namespace a stream receives.
struct EventAudience {
  enum class Kind { kNamespace, kSharedDashboard, kCard };
  Kind kind = Kind::kNamespace;
  int64_t id = 0;           // the shared dashboard's or the card's id
  std::string share_token;  // the link a shared page came through
};

// Whether the audience hears of the event, and whether its stream ends
// after it (a revoked link, a deleted dashboard or card).
struct Delivery {
  bool send = false;
  bool end = false;
};
Delivery Deliver(const ChangeEvent& e, const EventAudience& a);

// The text of one server-sent event for the audience (id, event name and a
// JSON data line); the shared and card audiences learn only their own ids.
std::string FormatEvent(const ChangeEvent& e, const EventAudience& a, std::string_view id);

// Caps on open streams; beyond them a new stream is refused (429). Zero
// means no cap.
struct StreamLimits {
  size_t per_namespace = 1000;
  size_t per_address = 100;
};

// Every open stream by namespace, the recent events for reconnecting
// clients, and the stream counts the caps apply to. Thread-safe.
class EventHub : public std::enable_shared_from_this<EventHub> {
 public:
  // A place held for one stream while its answer is on the way; the place
  // is given back when the ticket is destroyed without being attached.
  class Ticket {
   public:
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    friend class EventHub;
    Ticket() = default;
    std::shared_ptr<EventHub> hub;
    std::string ns, address;
    EventAudience audience;
    uint64_t since = 0;   // replay the kept events after this one
    bool resync = false;  // the client missed events we no longer hold
    bool attached = false;
  };

  // recent: how many events are kept for clients that reconnect.
  EventHub(StreamLimits limits, size_t recent = 256);

  // Holds a place for a stream of ns from a client address, or null when
  // a cap is reached. last_event_id is the client's Last-Event-ID header.
  std::shared_ptr<Ticket> Reserve(const std::string& ns, const std::string& address, EventAudience audience,
                                  std::string_view last_event_id);
  // Starts delivering to an open stream: the reconnect delay, then what
  // the client missed since its ticket was taken (or a "resync" event when
  // that is no longer known), then every new event of its audience.
  void Attach(const std::shared_ptr<Ticket>& ticket, std::shared_ptr<http::Stream> stream);
  // Delivers the event to every stream of its namespace that hears of it.
  void Publish(ChangeEvent e);
  // True when some stream of ns hears only part of its events (so card
  // events need the dashboards that show the card).
  bool HasPartialAudience(std::string_view ns) const;

 private:
  struct Subscriber {
    uint64_t key;
    EventAudience audience;
    std::shared_ptr<http::Stream> stream;
  };
  struct Kept {
    uint64_t seq;
    ChangeEvent event;
  };
  std::string eventID(uint64_t seq) const;
  void release(const std::string& ns, const std::string& address);
  void detach(const std::string& ns, const std::string& address, uint64_t key);

  StreamLimits limits_;
  size_t recent_;
  std::string epoch_;  // tells this process's event ids from an earlier one's
  mutable std::mutex mu_;
  uint64_t seq_ = 0;
  uint64_t next_key_ = 0;
  std::deque<Kept> kept_;
  std::map<std::string, std::vector<Subscriber>, std::less<>> subs_;
  std::map<std::string, size_t, std::less<>> per_ns_;
  std::map<std::string, size_t, std::less<>> per_address_;
};

}  // namespace quorvin::handler
