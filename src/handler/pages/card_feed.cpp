/*
 * Builds a metric card's page data from its namespace database. It collects up to kSparklinePoints
 * recent values and, optionally, a formatted change against the value recorded one change window
 * before now.
 */
#include "handler/pages/card_feed.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "handler/cards/change_since.h"
#include "handler/cards/headline.h"

namespace quorvin::handler {

CardFeedView cardFeedView(db::NamespaceDB& ndb, const model::Card& card, const clock::Time& now) {
  CardFeedView view;
  if (card.Type != "metric") return view;
  auto recent = ndb.CardHistory(card.ID, 0, std::numeric_limits<int64_t>::max() / 2, kSparklinePoints);
  // A single point draws no line, so fewer than two leaves History empty.
  if (recent && recent->size() >= 2)
    for (const auto& p : *recent) view.History.push_back(p.Value);
  if (card.DataJSON.find("change_since") == std::string::npos) return view;
  auto data = json::Parse(card.DataJSON);
  if (!data) return view;
  auto window = changeWindow(*data);
  auto current = headlineValue(card.Type, *data);
  if (!window || !current) return view;
  // Milliseconds of the moment one window ago: unix 10000, nanos 250000000 and a 3600 s window
  // give 6400250.
  int64_t atMillis = (now.unix - window->Seconds) * 1000 + now.nanos / 1'000'000;
  auto past = ndb.ValueAt(card.ID, atMillis);
  if (past && *past) view.Change = formatChange(*current - (*past)->Value) + " in " + window->Label;
  return view;
}

}  // namespace quorvin::handler
