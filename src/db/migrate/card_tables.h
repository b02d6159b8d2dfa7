// The two constant tables of the legacy card conversion: which current card
// type each of the forty older types becomes, and the label a converted
// metric gets when its data has none.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvin::db::migrate {

// One row of a constant table: key and value.
using TableRow = std::pair<std::string_view, std::string_view>;

// Legacy card type to the current card type it becomes.
extern const std::array<TableRow, 40> cardTypeMigration;

// Label of a converted metric without one, by legacy type.
extern const std::array<TableRow, 23> metricDefaults;

// The current type for a legacy type; nullopt when the type is not a key of
// cardTypeMigration (such cards are left alone).
std::optional<std::string_view> CurrentCardType(std::string_view legacyType);

// The default metric label of a legacy type; empty when it has none.
std::string_view MetricDefaultLabel(std::string_view legacyType);

}  // namespace quorvin::db::migrate
