// Reshaping one legacy card's data into the shape of its current type.
#pragma once

#include <string>
#include <string_view>

#include "platform/json/writer.h"
#include "platform/result.h"

namespace quorvin::db::migrate {

// Reads dataText as a JSON object (the text null counts as an empty
// object), applies the step of the legacy type's current type and writes
// the object back compactly with keys in byte order at every level. Fails
// with the reader's error when the text is not an object, and for numbers a
// double cannot hold.
Result<std::string> migrateCardData(std::string_view legacyType, std::string_view dataText);

// The per-target steps; each changes data, a JSON object, in place.
void migrateToMetric(json::Value& data, std::string_view legacyType);
void migrateToLineChart(json::Value& data, std::string_view legacyType);
void migrateToBarList(json::Value& data, std::string_view legacyType);
void migrateToProgress(json::Value& data, std::string_view legacyType);
void migrateToStatus(json::Value& data, std::string_view legacyType);
void migrateToEventList(json::Value& data, std::string_view legacyType);

}  // namespace quorvin::db::migrate
