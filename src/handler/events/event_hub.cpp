/*
 * Fans published change events out to open server-sent event streams, filtered per audience, and
 * keeps the latest events so a reconnecting client can catch up. A stream first goes through
 * Reserve, which counts it against the caps and works out where replay starts. Attach then replays
 * and registers it, and detach gives the counts back when the stream ends. Publish numbers each
 * event under the same mutex that Attach holds, so replay and live delivery neither miss nor
 * repeat an event.
 */
#include "handler/events/event_hub.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace quorvin::handler {

namespace {

// Tells a client how long to wait before it reconnects.
constexpr std::string_view kPreamble = "retry: 2000\n\n";

bool contains(const std::vector<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool isCardEvent(std::string_view type) {
  return type == "card" || type == "card-created" || type == "card-deleted";
}

std::string idList(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace

Delivery Deliver(const ChangeEvent& e, const EventAudience& a) {
  using Kind = EventAudience::Kind;
  switch (a.kind) {
    case Kind::kNamespace:
      return {true, false};
    case Kind::kCard:
      // A card stream hears updates and the deletion of its own card, and ends on the deletion;
      // creations never reach it.
      if ((e.type == "card" || e.type == "card-deleted") && e.card_id == a.id)
        return {true, e.type == "card-deleted"};
      return {};
    case Kind::kSharedDashboard:
      if (isCardEvent(e.type)) return {contains(e.dashboards, a.id), false};
      if (e.type == "share-revoked") {
        // A revocation naming a token ends only the streams opened through that link; without a
        // token it ends every stream of the dashboard.
        bool hit = e.token.empty() ? e.dashboard_id == a.id : e.token == a.share_token;
        return {hit, hit};
      }
      if (e.type == "dashboard-deleted") return {e.dashboard_id == a.id, e.dashboard_id == a.id};
      if (e.type == "layout" || e.type == "dashboard") return {e.dashboard_id == a.id, false};
      return {};
  }
  return {};
}

// E.g. a "card" event for card 7 gives {"type":"card","card_id":7} to a namespace stream and
// {"type":"card","card_id":7,"dashboards":[3]} to the stream of shared dashboard 3; card streams
// get no dashboards.
std::string FormatEvent(const ChangeEvent& e, const EventAudience& a, std::string_view id) {
  std::string data = "{\"type\":\"" + e.type + "\"";
  bool whole = a.kind == EventAudience::Kind::kNamespace;
  if (e.card_id) data += ",\"card_id\":" + std::to_string(e.card_id);
  if (isCardEvent(e.type)) {
    // A partial audience learns only that its own dashboard shows the card.
    if (whole && e.type == "card-created") data += ",\"dashboards\":" + idList(e.dashboards);
    else if (a.kind == EventAudience::Kind::kSharedDashboard) data += ",\"dashboards\":[" + std::to_string(a.id) + "]";
  } else if (e.dashboard_id) {
    data += ",\"dashboard_id\":" + std::to_string(e.dashboard_id);
  } else if (e.type == "share-revoked" && !whole) {
    data += ",\"dashboard_id\":" + std::to_string(a.id);
  }
  data += "}";
  std::string out;
  // The extra 24 covers the fixed "id: ", "\nevent: ", "\ndata: " and final "\n\n", which add up
  // to 21.
  out.reserve(data.size() + e.type.size() + id.size() + 24);
  out.append("id: ").append(id).append("\nevent: ").append(e.type).append("\ndata: ").append(data).append("\n\n");
  return out;
}

EventHub::Ticket::~Ticket() {
  // Once a ticket is attached, detach gives the place back when the stream ends instead.
  if (hub && !attached) hub->release(ns, address);
}

EventHub::EventHub(StreamLimits limits, size_t recent) : limits_(limits), recent_(std::max<size_t>(recent, 1)) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  epoch_ = std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

std::string EventHub::eventID(uint64_t seq) const { return epoch_ + "-" + std::to_string(seq); }

std::shared_ptr<EventHub::Ticket> EventHub::Reserve(const std::string& ns, const std::string& address,
                                                    EventAudience audience, std::string_view last_event_id) {
  std::lock_guard lock(mu_);
  auto n = per_ns_.find(ns);
  auto a = per_address_.find(address);
  // A cap of zero never fills. The counts are tested before they grow, so per_address 100 admits
  // the 100th stream and refuses the 101st.
  bool nsFull = limits_.per_namespace > 0 && n != per_ns_.end() && n->second >= limits_.per_namespace;
  bool addressFull = limits_.per_address > 0 && a != per_address_.end() && a->second >= limits_.per_address;
  if (nsFull || addressFull) return nullptr;
  ++per_ns_[ns];
  ++per_address_[address];
  std::shared_ptr<Ticket> t(new Ticket());
  t->hub = shared_from_this();
  t->ns = ns;
  t->address = address;
  t->audience = std::move(audience);
  // Without a Last-Event-ID, nothing already published is replayed.
  t->since = seq_;
  if (!last_event_id.empty()) {
    // "<epoch>-<seq>" of this process and still kept: replay from there.
    uint64_t seq = 0;
    std::string prefix = epoch_ + "-";
    bool ours = last_event_id.starts_with(prefix);
    std::string_view digits = ours ? last_event_id.substr(prefix.size()) : std::string_view();
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
    bool parsed = ours && ec == std::errc() && end == digits.data() + digits.size() && seq <= seq_;
    // Replay needs the event after seq to still be kept. With kept seqs 5 to 260, "<epoch>-4"
    // replays from 5 while "<epoch>-3" gets a resync. An id of another epoch, or one above seq_,
    // also gets a resync.
    uint64_t oldest = kept_.empty() ? seq_ + 1 : kept_.front().seq;
    if (parsed && seq + 1 >= oldest) t->since = seq;
    else t->resync = true;
  }
  return t;
}

void EventHub::Attach(const std::shared_ptr<Ticket>& ticket, std::shared_ptr<http::Stream> stream) {
  uint64_t key = 0;
  bool ended = false;
  {
    std::lock_guard lock(mu_);
    // Set under the lock so the ticket's destructor no longer releases the place.
    ticket->attached = true;
    key = ++next_key_;
    stream->Send(kPreamble);
    if (ticket->resync) {
      stream->Send("id: " + eventID(seq_) + "\nevent: resync\ndata: {\"type\":\"resync\"}\n\n");
    } else {
      for (const Kept& k : kept_) {
        // kept_ mixes namespaces, so events of other namespaces are skipped.
        if (k.seq <= ticket->since || k.event.ns != ticket->ns) continue;
        Delivery d = Deliver(k.event, ticket->audience);
        if (!d.send) continue;
        stream->Send(FormatEvent(k.event, ticket->audience, eventID(k.seq)));
        if (d.end) ended = true;
      }
    }
    subs_[ticket->ns].push_back(Subscriber{key, ticket->audience, stream});
  }
  // A stream that replayed its own ending event is closed outside the lock; detach still removes
  // it.
  if (ended) stream->Close();
  // Registered outside the lock: it runs at once when the stream has
  // already ended.
  stream->OnEnd([hub = shared_from_this(), ns = ticket->ns, address = ticket->address, key] {
    hub->detach(ns, address, key);
  });
}

void EventHub::Publish(ChangeEvent e) {
  std::vector<std::shared_ptr<http::Stream>> ending;
  {
    std::lock_guard lock(mu_);
    // Every event takes a sequence number and is kept, even with no stream listening.
    uint64_t seq = ++seq_;
    std::string id = eventID(seq);
    auto it = subs_.find(e.ns);
    if (it != subs_.end()) {
      std::string whole;  // the namespace audience's text, made once
      for (Subscriber& s : it->second) {
        Delivery d = Deliver(e, s.audience);
        if (!d.send) continue;
        if (s.audience.kind == EventAudience::Kind::kNamespace) {
          // Every namespace stream gets the same text, so it is built at most once per event.
          if (whole.empty()) whole = FormatEvent(e, s.audience, id);
          s.stream->Send(whole);
        } else {
          s.stream->Send(FormatEvent(e, s.audience, id));
        }
        if (d.end) ending.push_back(s.stream);
      }
    }
    kept_.push_back(Kept{seq, std::move(e)});
    while (kept_.size() > recent_) kept_.pop_front();
  }
  // Streams that must end are closed only after the lock is released.
  for (auto& s : ending) s->Close();
}

bool EventHub::HasPartialAudience(std::string_view ns) const {
  std::lock_guard lock(mu_);
  auto it = subs_.find(ns);
  if (it == subs_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [](const Subscriber& s) { return s.audience.kind != EventAudience::Kind::kNamespace; });
}

void EventHub::release(const std::string& ns, const std::string& address) {
  std::lock_guard lock(mu_);
  // Zero counts are erased, so the maps hold only namespaces and addresses with open streams.
  if (auto n = per_ns_.find(ns); n != per_ns_.end() && --n->second == 0) per_ns_.erase(n);
  if (auto a = per_address_.find(address); a != per_address_.end() && --a->second == 0) per_address_.erase(a);
}

void EventHub::detach(const std::string& ns, const std::string& address, uint64_t key) {
  {
    std::lock_guard lock(mu_);
    if (auto it = subs_.find(ns); it != subs_.end()) {
      std::erase_if(it->second, [key](const Subscriber& s) { return s.key == key; });
      if (it->second.empty()) subs_.erase(it);
    }
  }
  release(ns, address);
}

}  // namespace quorvin::handler
