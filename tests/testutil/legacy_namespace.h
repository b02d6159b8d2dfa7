// Namespace database files written directly through SQLite, the way older
// versions of the server left them, and a raw look at their card rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::testutil {

// The creation and update stamp given to inserted rows, so that a later
// rewrite (which stamps the current time) shows.
inline constexpr const char* kOldStamp = "2020-01-02 03:04:05";

enum class NamespaceSchema {
  kWithoutRefreshInterval,  // dashboards and cards without refresh_interval
  kCurrent,
};

// Creates dataDir/namespaces/<ns>.db with the tables of the given schema.
void MakeNamespaceFile(const std::string& dataDir, const std::string& ns, NamespaceSchema schema);

// Inserts a card with kOldStamp (created_at may be given to order cards)
// and returns its id.
int64_t InsertCard(const std::string& dataDir, const std::string& ns, const std::string& type,
                   const std::string& title, const std::string& dataJSON,
                   const std::string& createdAt = kOldStamp);

// Runs one statement on the file.
void ExecOnNamespace(const std::string& dataDir, const std::string& ns, const std::string& sql);

// One cards row as stored; refresh is nullopt when the column is missing.
struct CardRow {
  int64_t id = 0;
  std::string type;
  std::string title;
  std::string data;
  std::optional<int64_t> refresh;
  std::string created;
  std::string updated;
  bool operator==(const CardRow&) const = default;
};

// Every card row of the file, by id.
std::vector<CardRow> ReadCardRows(const std::string& dataDir, const std::string& ns);

}  // namespace quorvin::testutil
