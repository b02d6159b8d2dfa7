/*
 * Tests how API writes become change events, which listening audience hears each event and whether
 * its stream ends, how an event is framed for one audience, and the connection caps of the event
 * hub. ClassifyWrite turns a method and path into an optional ChangeEvent. Deliver and FormatEvent
 * each take such an event and an EventAudience, and they are tested on events built by the Ev
 * helper rather than on classified writes. The hub test only reserves and releases tickets; no
 * event passes through it.
 */
#include <gtest/gtest.h>

#include "handler/events/change_events.h"
#include "handler/events/event_hub.h"

namespace quorvin::handler {
namespace {

// One expected classification: the event type, or nullptr when the write must publish nothing,
// plus the dashboard id, card id and token the event must carry. Ids left unset default to zero
// and the token to empty.
struct WriteCase {
  const char* method;
  const char* path;
  const char* type;  // nullptr: no event
  int64_t dashboard = 0;
  int64_t card = 0;
  const char* token = "";
};

TEST(ClassifyWrite, EveryWriteThatChangesAPage) {
  // Every path uses the namespace "ns". "/cards/007" must give card id 7, so leading zeros are
  // read as a decimal number. POST to the batch route gives a "card" event with both ids zero. An
  // empty namespace segment ("/api//cards/9") gives no event.
  const WriteCase cases[] = {
      {"POST", "/api/ns/dashboards", "dashboards"},
      {"PUT", "/api/ns/dashboards/4", "dashboard", 4},
      {"DELETE", "/api/ns/dashboards/4", "dashboard-deleted", 4},
      {"POST", "/api/ns/dashboards/4/duplicate", "dashboards"},
      {"POST", "/api/ns/dashboards/import", "dashboards"},
      {"POST", "/api/ns/dashboards/4/cards/9", "layout", 4, 9},
      {"PUT", "/api/ns/dashboards/4/cards/9", "layout", 4, 9},
      {"DELETE", "/api/ns/dashboards/4/cards/9", "layout", 4, 9},
      {"PUT", "/api/ns/dashboards/4/reorder", "layout", 4},
      {"DELETE", "/api/ns/dashboards/4/public", "share-revoked", 4},
      {"DELETE", "/api/ns/public-tokens/Tok123", "share-revoked", 0, 0, "Tok123"},
      {"POST", "/api/ns/cards", "card-created"},
      {"PUT", "/api/ns/cards/9", "card", 0, 9},
      {"PUT", "/api/ns/cards/007", "card", 0, 7},
      {"PATCH", "/api/ns/cards/9", "card", 0, 9},
      {"POST", "/api/ns/batch", "card", 0, 0},
      {"GET", "/api/ns/batch", nullptr},
      {"DELETE", "/api/ns/cards/9", "card-deleted", 0, 9},
      // Reads, and writes no page shows, publish nothing.
      {"GET", "/api/ns/cards/9", nullptr},
      {"GET", "/api/ns/dashboards/4/cards", nullptr},
      {"POST", "/api/ns/dashboards/4/public", nullptr},
      {"POST", "/api/ns/session", nullptr},
      {"PUT", "/api/ns/account/role", nullptr},
      {"POST", "/api/ns/account/regenerate-api-key", nullptr},
      // Paths the dispatchers refuse.
      {"PUT", "/api/ns/cards/x", nullptr},
      {"PUT", "/api/ns/cards/9/extra", nullptr},
      {"PUT", "/api/ns/dashboards/x", nullptr},
      {"POST", "/api/ns/dashboards/4/cards/x", nullptr},
      {"PUT", "/api//cards/9", nullptr},
  };
  for (const auto& c : cases) {
    auto e = ClassifyWrite(c.method, c.path);
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    if (!c.type) {
      // The message is streamed only when the expectation fails, that is, only when e holds a
      // value, so dereferencing e here cannot touch an empty optional.
      EXPECT_FALSE(e) << e->type;
      continue;
    }
    // ASSERT returns from the whole test rather than just this case, because the checks below
    // dereference e.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ns, "ns");
    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(e->dashboard_id, c.dashboard);
    EXPECT_EQ(e->card_id, c.card);
    EXPECT_EQ(e->token, c.token);
  }
}

// Builds an event in namespace "ns". The list `on` holds the dashboards a card appears on, and
// Deliver uses it for shared audiences: card 9 on {4} reaches the link for dashboard 4, while card
// 9 on {5} or on {} does not.
ChangeEvent Ev(std::string type, int64_t dashboard, int64_t card, std::vector<int64_t> on = {}, std::string token = "") {
  return ChangeEvent{"ns", std::move(type), dashboard, card, std::move(on), std::move(token)};
}

TEST(Deliver, EachAudienceHearsOnlyItsOwnChanges) {
  using K = EventAudience::Kind;
  // The owner hears the whole namespace, the shared audience is the public link "Tok4" to
  // dashboard 4, and the card audience follows card 9 alone.
  const EventAudience owner{K::kNamespace, 0, ""};
  const EventAudience shared{K::kSharedDashboard, 4, "Tok4"};
  const EventAudience card{K::kCard, 9, ""};
  struct Case {
    ChangeEvent e;
    EventAudience a;
    bool send, end;
  };
  // `end` means the stream closes after this event. A shared link ends when its dashboard is
  // deleted or revoked, whether matched by id or by token. A card stream ends when its card is
  // deleted. The owner's stream never ends. A layout event that names card 9 still does not reach
  // the card audience.
  const Case cases[] = {
      {Ev("card", 0, 9, {4}), shared, true, false},
      {Ev("card", 0, 9, {5}), shared, false, false},  // a card of another dashboard
      {Ev("card", 0, 9, {}), shared, false, false},
      {Ev("card-created", 0, 9, {4}), shared, true, false},
      {Ev("card-deleted", 0, 9, {4, 5}), shared, true, false},
      {Ev("layout", 4, 0), shared, true, false},
      {Ev("layout", 5, 0), shared, false, false},
      {Ev("dashboard", 4, 0), shared, true, false},
      {Ev("dashboards", 0, 0), shared, false, false},
      {Ev("dashboard-deleted", 4, 0), shared, true, true},
      {Ev("dashboard-deleted", 5, 0), shared, false, false},
      {Ev("share-revoked", 4, 0), shared, true, true},
      {Ev("share-revoked", 5, 0), shared, false, false},
      {Ev("share-revoked", 0, 0, {}, "Tok4"), shared, true, true},
      {Ev("share-revoked", 0, 0, {}, "Other"), shared, false, false},
      {Ev("card", 0, 9), card, true, false},
      {Ev("card", 0, 8), card, false, false},
      {Ev("card-deleted", 0, 9), card, true, true},
      {Ev("layout", 4, 9), card, false, false},
      {Ev("dashboards", 0, 0), owner, true, false},
      {Ev("share-revoked", 0, 0, {}, "Tok4"), owner, true, false},
      {Ev("dashboard-deleted", 4, 0), owner, true, false},
  };
  for (const auto& c : cases) {
    // The kind is cast to int because the enum class has no stream output for the trace.
    SCOPED_TRACE(c.e.type + " to audience kind " + std::to_string(static_cast<int>(c.a.kind)));
    Delivery d = Deliver(c.e, c.a);
    EXPECT_EQ(d.send, c.send);
    EXPECT_EQ(d.end, c.end);
  }
}

TEST(FormatEvent, SharedAudienceLearnsNothingOfOtherDashboards) {
  ChangeEvent e = Ev("card-created", 0, 9, {4, 5});
  // An empty audience gets the full list [4,5]. The frame is id, event and data lines closed by a
  // blank line.
  EXPECT_EQ(FormatEvent(e, {}, "E-3"),
            "id: E-3\nevent: card-created\ndata: {\"type\":\"card-created\",\"card_id\":9,\"dashboards\":[4,5]}\n\n");
  EventAudience shared{EventAudience::Kind::kSharedDashboard, 4, "Tok4"};
  // For the link to dashboard 4, the list is cut to [4], so other dashboards holding the card stay
  // hidden.
  EXPECT_EQ(FormatEvent(e, shared, "E-3"),
            "id: E-3\nevent: card-created\ndata: {\"type\":\"card-created\",\"card_id\":9,\"dashboards\":[4]}\n\n");
  // A revoked link is never named, not even to the owner's stream.
  ChangeEvent revoked = Ev("share-revoked", 0, 0, {}, "Tok4");
  EXPECT_EQ(FormatEvent(revoked, {}, "E-4").find("Tok4"), std::string::npos);
  // The shared stream is told which dashboard was revoked, by id, instead of being told the token.
  EXPECT_NE(FormatEvent(revoked, shared, "E-4").find("\"dashboard_id\":4"), std::string::npos);
}

TEST(EventHub, CapsPerNamespaceAndAddressAndGivesPlacesBack) {
  auto hub = std::make_shared<EventHub>(StreamLimits{3, 2});
  auto a1 = hub->Reserve("ns", "10.0.0.1", {}, "");
  auto a2 = hub->Reserve("ns", "10.0.0.1", {}, "");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(hub->Reserve("other", "10.0.0.1", {}, ""));  // the address is at its cap
  auto b1 = hub->Reserve("ns", "10.0.0.2", {}, "");
  ASSERT_TRUE(b1);
  EXPECT_FALSE(hub->Reserve("ns", "10.0.0.3", {}, ""));  // the namespace is at its cap
  EXPECT_TRUE(hub->Reserve("other", "10.0.0.3", {}, ""));
  a1.reset();  // a ticket never attached gives its place back
  EXPECT_TRUE(hub->Reserve("ns", "10.0.0.1", {}, ""));

  // Zero limits mean no cap: all 2000 reservations from one address succeed, though only the last
  // is checked.
  auto open = std::make_shared<EventHub>(StreamLimits{0, 0});  // no caps
  std::vector<std::shared_ptr<EventHub::Ticket>> held;
  for (int i = 0; i < 2000; ++i) held.push_back(open->Reserve("ns", "10.0.0.1", {}, ""));
  EXPECT_TRUE(held.back());
}

}  // namespace
}  // namespace quorvin::handler
