// The card page's view of a card's value history.
#pragma once

#include "db/namespace_db.h"
#include "handler/cards/renderer.h"
#include "model/card.h"
#include "platform/clock.h"

namespace quorvin::handler {

// Recent values drawn as a metric card's sparkline.
inline constexpr int64_t kSparklinePoints = 30;

// For a metric card: its newest recorded values and, when its data names
// "change_since", the change of its headline value since then. Empty for
// other types, or when the history cannot be read.
CardFeedView cardFeedView(db::NamespaceDB& ndb, const model::Card& card, const clock::Time& now);

}  // namespace quorvin::handler
