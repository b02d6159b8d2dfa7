// One namespace's database (namespaces/<namespace>.db): its dashboards,
// cards and the placements of cards on dashboards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/card.h"
#include "model/card_reorder.h"
#include "model/dashboard.h"
#include "model/list.h"
#include "platform/result.h"
#include "platform/sqlite/sqlite.h"
#include "db/file_generation.h"
#include "db/write_group.h"

namespace quorvin::db {

// Outcome of a placement guarded by a per-dashboard limit.
struct LimitedPlacement {
  bool LimitReached = false;  // true: nothing was placed
  int64_t Count = 0;          // placements on the dashboard before the attempt
};

// One card of an imported dashboard together with its placement.
struct ImportedCard {
  std::string Type;
  std::string Title;
  std::string DataJSON;  // canonical JSON text of the card's data object
  int64_t RefreshInterval = 0;
  int64_t Position = 0;
  std::string Size;
};

// One change of a card's title, data and refresh interval (each kept as
// stored when absent), written by NamespaceDB::WriteCards together with the
// card's headline value.
struct CardWrite {
  int64_t ID = 0;
  std::optional<std::string> Title;
  std::optional<std::string> DataJSON;  // canonical JSON text of the new data object
  std::optional<int64_t> RefreshInterval;
  std::optional<double> Value;        // headline number to record in the history
  std::optional<int64_t> IfRevision;  // write only while the card is at this revision
};

// Why WriteCards wrote nothing: the card of write Index is missing, or no
// longer at the revision the write expected.
struct WriteRefusal {
  enum class Kind { kMissing, kConflict };
  Kind What = Kind::kMissing;
  size_t Index = 0;
};

// What WriteCards did: nothing and why, or every write with the card's new
// revision (in the order of the writes).
struct WriteOutcome {
  std::optional<WriteRefusal> Refused;
  std::vector<int64_t> Revisions;
  std::optional<model::Card> Card;  // WriteCard only: the card as this write left it
};

// What a write checks of a stored card: its type and revision.
struct CardState {
  std::string Type;
  int64_t Revision = 0;
};

// One recorded headline value of a card.
struct HistoryPoint {
  int64_t AtMillis = 0;  // milliseconds since 1970-01-01 UTC, set by the database
  double Value = 0;
};

// Entries kept per card in the value history; older ones are dropped by the
// write that adds a newer one.
inline constexpr int64_t kHistoryPerCard = 1000;

// A handle on one namespace database, for one piece of work on one thread.
// Opened by NamespaceDB::Open, closed by Close or on destruction. Several
// handles on one file may coexist. Every write goes through the file's
// WriteGroup: writes of concurrent handles share one transaction and one
// sync (each in its own savepoint, each with its own result), and a write
// returns once it is committed with synchronous FULL. A write on one handle
// may therefore run on another handle's connection; the engine's busy
// time-out only covers other processes.
//
// Every request opens a handle, so opening must be cheap. A closed handle's
// connection (outside any transaction) is kept in a small process-wide set
// of idle connections and reused by the next opening of the same file,
// which skips the open, the pragmas and the schema check; an idle
// connection whose path now names another file (replaced or removed) is
// discarded instead. Only connections are kept, never data: each read
// still sees the file's current contents.
class NamespaceDB {
 public:
  // Opens, creating when missing, dataDir/namespaces/<ns>.db with foreign
  // keys on and the current schema. A namespace that could lead outside the
  // namespaces directory (empty, '/', '\\', "..", NUL) is refused.
  static Result<NamespaceDB> Open(const std::string& dataDir, std::string_view ns);

  NamespaceDB(NamespaceDB&&) noexcept = default;
  NamespaceDB& operator=(NamespaceDB&& other) noexcept;
  ~NamespaceDB() { Close(); }

  // Sets how many idle connections the process keeps (default 32); 0 turns
  // reuse off and closes the idle ones.
  static void SetIdleConnectionLimit(size_t limit);

  const std::string& Namespace() const { return namespace_; }

  // The file's generation (see db::FileGeneration): a reader that reads it
  // before and after a read and finds it unchanged may reuse what it read
  // until it moves.
  const std::atomic<uint64_t>& Generation() const { return *generation_; }

  // Dashboards. Get fails with "dashboard not found"; listings are newest
  // first, skip unreadable rows and give the absent list when empty; update
  // and delete of a missing id succeed. Deleting cascades to placements.
  Result<int64_t> CreateDashboard(std::string_view name, std::string_view bgColor,
                                  int64_t refreshInterval);
  Result<model::Dashboard> GetDashboard(int64_t id);
  Result<model::List<model::Dashboard>> ListDashboards();
  Status UpdateDashboard(int64_t id, std::string_view name, std::string_view bgColor,
                         int64_t refreshInterval);
  // True when this call removed the row (false when it was already gone).
  Result<bool> DeleteDashboard(int64_t id);
  // Copies the dashboard's theme, interval and placements under a new name
  // in one transaction; returns the copy's id. Nothing is written on failure.
  Result<int64_t> DuplicateDashboard(int64_t sourceID, std::string_view name);

  // Creates a dashboard with new cards placed on it, all in one
  // transaction; returns the new dashboard's id. Nothing is written on failure.
  Result<int64_t> ImportDashboard(std::string_view name, std::string_view bgColor, int64_t refreshInterval,
                                  const std::vector<ImportedCard>& cards);

  // Cards, with the same conventions ("card not found").
  Result<int64_t> CreateCard(std::string_view type, std::string_view title,
                             std::string_view dataJSON, int64_t refreshInterval);
  Result<model::Card> GetCard(int64_t id);
  Result<model::List<model::Card>> ListCards();
  Status UpdateCard(int64_t id, std::string_view title, std::string_view dataJSON,
                    int64_t refreshInterval);
  Status DeleteCard(int64_t id);
  // The card together with its revision, which every change of the card's
  // row raises by one (the API's entity tag).
  Result<std::pair<model::Card, int64_t>> GetCardWithRevision(int64_t id);
  // Applies every write in one transaction (one commit): title, data,
  // refresh interval and, when the headline value differs from the card's
  // latest recorded one, a new history entry. When a card is missing or at
  // another revision than IfRevision, nothing is written and the refusal of
  // the first such write is returned.
  Result<WriteOutcome> WriteCards(const std::vector<CardWrite>& writes);
  // One write as WriteCards does it, answering also with the card as this
  // write left it (WriteOutcome::Card), read in the same statement.
  Result<WriteOutcome> WriteCard(const CardWrite& write);
  // The type and revision of the cards of ids, read in one statement; a
  // missing card gives nullopt at its place.
  Result<std::vector<std::optional<CardState>>> GetCardStates(const std::vector<int64_t>& ids);
  // Records a card's headline value (unless it equals the latest entry) and
  // drops entries beyond the newest kHistoryPerCard.
  Status RecordValue(int64_t cardID, double value);
  // The card's entries recorded from fromMillis to toMillis inclusive, oldest
  // first; when more than limit match, the newest limit of them.
  Result<std::vector<HistoryPoint>> CardHistory(int64_t cardID, int64_t fromMillis, int64_t toMillis,
                                                int64_t limit);
  // The newest entry recorded at or before atMillis, if any.
  Result<std::optional<HistoryPoint>> ValueAt(int64_t cardID, int64_t atMillis);
  // Rewrites a card's type and data (legacy card conversion).
  Status UpdateCardTypeAndData(int64_t id, std::string_view type, std::string_view dataJSON);

  // Placements. AttachCard fails with the engine's constraint error when the
  // pair exists or the dashboard or card does not.
  Status AttachCard(int64_t dashboardID, int64_t cardID, int64_t position, std::string_view size);
  // INSERT OR IGNORE: an existing placement is left as it is.
  Status AttachCardOrIgnore(int64_t dashboardID, int64_t cardID, int64_t position,
                            std::string_view size);
  // Counts and places inside one write transaction, so concurrent callers
  // cannot exceed limit (negative = no limit). A nullopt position places the
  // card at the end (position = count). When the dashboard already holds
  // limit placements nothing is written and LimitReached is set.
  Result<LimitedPlacement> AttachCardWithLimit(int64_t dashboardID, int64_t cardID,
                                               std::optional<int64_t> position,
                                               std::string_view size, int64_t limit);
  Status UpdateDashboardCard(int64_t dashboardID, int64_t cardID, int64_t position,
                             std::string_view size);
  Status DetachCard(int64_t dashboardID, int64_t cardID);
  // Applies every entry in one transaction (an empty size keeps the stored
  // one); entries for cards not on the dashboard change nothing.
  Status ReorderDashboardCards(int64_t dashboardID,
                               const std::vector<model::DashboardCardReorder>& entries);
  // The dashboard's placements with their cards, by ascending position.
  Result<model::List<model::DashboardCard>> GetDashboardCards(int64_t dashboardID);
  Result<int64_t> CountDashboardCards(int64_t dashboardID);

  // Aggregate reads for the platform statistics.
  Result<int64_t> QueryInt(std::string_view sql, const std::vector<sqlite::Value>& params = {});
  Result<std::vector<std::pair<std::string, int64_t>>> QueryTextCounts(
      std::string_view sql, const std::vector<sqlite::Value>& params = {});

  // Closes the handle (its connection may be kept for reuse); later
  // operations fail.
  void Close();

 private:
  NamespaceDB(sqlite::Connection conn, std::string ns, std::string path)
      : conn_(std::move(conn)), namespace_(std::move(ns)), path_(std::move(path)),
        generation_(&FileGeneration(path_)) {}
  // Runs job through the file's writer (see the class comment).
  Status write(const WriteJob& job);
  // One statement as a write.
  Status run(std::string_view sql, const std::vector<sqlite::Value>& params);
  Result<WriteOutcome> writeCards(const std::vector<CardWrite>& writes, bool withCard);
  // One INSERT as a write; returns the new row's id.
  Result<int64_t> Insert(std::string_view sql, const std::vector<sqlite::Value>& params);
  // Reads a card from the first seven columns of the current row.
  static Result<model::Card> GetCardFromRow(const sqlite::Statement& st);

  sqlite::Connection conn_;
  std::string namespace_;
  std::string path_;
  const std::atomic<uint64_t>* generation_;
  std::shared_ptr<WriteGroup> writer_;  // taken at the first write
};

// True when ns can name a file inside the namespaces directory.
bool IsSafeNamespace(std::string_view ns);

}  // namespace quorvin::db
