// Turns successful API writes into change events: which change a request
// makes is read from its method and path, and the event is published after
// the operation has answered (so after its commit and its render cache
// invalidation).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handler/events/event_hub.h"
#include "platform/http/response.h"

namespace quorvin::handler {

// The event an API write makes when it succeeds, judged from its method and
// path (/api/{ns}/...); nullopt for requests that change nothing a page
// shows. card_id of "card-created" comes from the answer, and the
// dashboards of card events from the database.
std::optional<ChangeEvent> ClassifyWrite(std::string_view method, std::string_view path);

// Wraps an API dispatcher: after every write it serves with a 2xx answer,
// publishes the write's event to hub. Card events carry the dashboards
// that show the card, read from the namespace database under dataDir (a
// deleted card's before the deletion).
http::Handler PublishChanges(std::shared_ptr<EventHub> hub, std::string dataDir, http::Handler next);

}  // namespace quorvin::handler
