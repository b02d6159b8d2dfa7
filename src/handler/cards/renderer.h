// The card renderer: turns one stored card into HTML through the template
// file of its type, with a refresh instruction for self-refreshing cards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/card.h"
#include "platform/result.h"
#include "platform/tmpl/template.h"

namespace quorvin::handler {

// What a card shows beyond its own data, from its value history: the recent
// values (oldest first) and the change since a chosen time as a text.
struct CardFeedView {
  std::vector<double> History;
  std::string Change;
};

// Card templates by type name, loaded once at start-up and read-only after;
// Render is safe to call from many threads at once.
class CardRenderer {
 public:
  // Renders card through the template of card_type (the card's own type):
  // the template runs with Title, Type and Data (data_json parsed). A card
  // with a positive refresh interval gets a refresh instruction of at least
  // 15 seconds before the first </head>.
  Result<std::string> Render(std::string_view card_type, const model::Card& card) const;
  // The same, the template also seeing History (a list of numbers) and
  // Change (text) of feed.
  Result<std::string> Render(std::string_view card_type, const model::Card& card, const CardFeedView& feed) const;

  // Whether a template is loaded for the type (tests only).
  bool HasTemplateForTest(std::string_view card_type) const;

 private:
  friend Result<CardRenderer> NewCardRenderer(const std::string& dir);
  std::map<std::string, tmpl::Template, std::less<>> templates;
};

// Loads every <type>.html file of dir (subdirectories and other names are
// skipped) as the template of that type, with the card helper functions.
// Fails on an unreadable directory or with "parse template <type>: <cause>".
Result<CardRenderer> NewCardRenderer(const std::string& dir);

// Inserts <meta http-equiv="refresh" content="N"> before the first </head>
// (any letter case) when interval is positive, N being interval raised to 15;
// html without a closing head tag is returned unchanged.
std::string insertRefresh(std::string html, int64_t interval);

}  // namespace quorvin::handler
