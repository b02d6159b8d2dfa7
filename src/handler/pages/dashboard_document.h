// The dashboard export document: one dashboard's settings and its placed
// cards (type, title, data, refresh interval, position, size) as a
// versioned JSON object that another namespace or installation can import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/namespace_db.h"
#include "model/card.h"
#include "model/dashboard.h"
#include "model/list.h"
#include "platform/json/writer.h"
#include "platform/result.h"

namespace quorvin::handler {

// The document's "format" member and the one version this server reads and writes.
inline constexpr std::string_view kDashboardDocumentFormat = "quorvin-dashboard";
inline constexpr int64_t kDashboardDocumentVersion = 1;
// Bounds on an import document, whatever the importer's plan allows.
inline constexpr size_t kMaxImportBytes = 1 << 20;
inline constexpr size_t kMaxImportCards = 1000;
inline constexpr int kMaxImportDepth = 32;

// Builds the export document. Cards come in ascending position (ties by
// card id); each card's data is its stored object. Fails when a stored data
// text is not a JSON object.
Result<json::Record> ExportDocument(const model::Dashboard& dashboard,
                                    const model::List<model::DashboardCard>& placed);

// A checked import document, ready to be written.
struct ImportDocument {
  std::string Name;
  std::string BgColor;
  int64_t RefreshInterval = 0;
  std::vector<db::ImportedCard> Cards;
};

// Why an import document is refused: the status and message to answer with.
struct ImportRefusal {
  int Status = 400;
  std::string Message;
};

// Reads and checks a whole import document: size, nesting, format, version,
// every member's kind, known card types and each card's data. Plan limits
// are the caller's to check.
std::expected<ImportDocument, ImportRefusal> ParseImportDocument(std::string_view body);

}  // namespace quorvin::handler
