/*
 * Stores the dashboards, cards, placements and card history of one namespace in its own SQLite
 * file, dataDir/namespaces/<ns>.db. Open checks the name and takes a pooled idle connection when
 * one is kept for the same file; otherwise it opens and configures a fresh one and creates or
 * upgrades the schema. Reads run directly on the handle's connection, while each mutating method
 * goes through write, which hands the job to the path's WriteGroup. Close returns a connection
 * with no open transaction to the idle pool, so later openings of the same file skip setup.
 */
#include "db/namespace_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <list>
#include <mutex>

#include "db/connection_settings.h"
#include "db/dirs.h"
#include "db/rows.h"
#include "db/write_group.h"
#include "platform/file.h"
#include "platform/metrics/counters.h"

namespace quorvin::db {

namespace {


// Stamped into PRAGMA user_version once a file has the full schema, so that
// later openings skip the schema batch and the upgrade probes.
constexpr int64_t kSchemaStamp = 4;

// Every statement uses IF NOT EXISTS, so the batch can run again on a file that already has some
// or all of it. Deleting a dashboard removes its placements, and deleting a card removes its
// placements, history and tail, only because Open turns on foreign_keys.
constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS dashboards (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  bg_color TEXT DEFAULT 'midnight',
  refresh_interval INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS cards (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  title TEXT,
  data_json TEXT NOT NULL,
  refresh_interval INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS dashboard_cards (
  dashboard_id INTEGER NOT NULL,
  card_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  size TEXT NOT NULL DEFAULT '1x1',
  PRIMARY KEY (dashboard_id, card_id),
  FOREIGN KEY (dashboard_id) REFERENCES dashboards(id) ON DELETE CASCADE,
  FOREIGN KEY (card_id) REFERENCES cards(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_dc_dashboard ON dashboard_cards(dashboard_id);
CREATE INDEX IF NOT EXISTS idx_dc_position ON dashboard_cards(dashboard_id, position);
CREATE INDEX IF NOT EXISTS idx_cards_type ON cards(type);
CREATE TABLE IF NOT EXISTS card_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  card_id INTEGER NOT NULL,
  value REAL NOT NULL,
  at_ms INTEGER NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY (card_id) REFERENCES cards(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS card_history_tail (
  card_id INTEGER PRIMARY KEY,
  first_seq INTEGER NOT NULL,
  entries BLOB NOT NULL,
  FOREIGN KEY (card_id) REFERENCES cards(id) ON DELETE CASCADE
);
)";

// Numbers each card's history entries 1, 2, 3... in the order recorded, so
// that the entries beyond a card's bound are found by number. Files of
// earlier versions gain the column and their entries are numbered here.
constexpr std::string_view kNumberHistory = R"(
UPDATE card_history SET seq = numbered.n FROM
  (SELECT id, ROW_NUMBER() OVER (PARTITION BY card_id ORDER BY id) AS n FROM card_history) AS numbered
WHERE card_history.id = numbered.id;
)";
// Must run after the seq numbering: the unique (card_id, seq) index cannot be built while an older
// file's rows for one card all share seq 0.
constexpr std::string_view kHistoryIndex = R"(
DROP INDEX IF EXISTS idx_history_card;
CREATE UNIQUE INDEX IF NOT EXISTS idx_history_seq ON card_history(card_id, seq);
)";

constexpr std::string_view kSelectDashboard =
    "SELECT id, name, bg_color, refresh_interval, created_at, updated_at FROM dashboards";
constexpr std::string_view kSelectCard =
    "SELECT id, type, title, data_json, refresh_interval, created_at, updated_at FROM cards";
constexpr std::string_view kInsertDashboard =
    "INSERT INTO dashboards (name, bg_color, refresh_interval) VALUES (?, ?, ?)";
constexpr std::string_view kInsertCard =
    "INSERT INTO cards (type, title, data_json, refresh_interval) VALUES (?, ?, ?, ?)";
constexpr std::string_view kInsertPlacement =
    "INSERT INTO dashboard_cards (dashboard_id, card_id, position, size) VALUES (?, ?, ?, ?)";
constexpr std::string_view kUpdatePlacement =
    "UPDATE dashboard_cards SET position = ?, size = ? WHERE dashboard_id = ? AND card_id = ?";
constexpr std::string_view kCountPlacements =
    "SELECT COUNT(*) FROM dashboard_cards WHERE dashboard_id = ?";

// Adds a refresh_interval column to an older table. The probe reads the
// first row's value; whenever it yields no integer (column missing, table
// empty, NULL) the ALTER is tried and its failure ignored.
void UpgradeRefreshInterval(sqlite::Connection& conn, std::string_view table) {
  // The table name is joined into the SQL text because a parameter cannot name a table; the two
  // callers pass fixed names.
  std::string t(table);
  auto v = db::QueryInt(conn, "SELECT refresh_interval FROM " + t + " LIMIT 1");
  if (!v) (void)conn.Exec("ALTER TABLE " + t + " ADD COLUMN refresh_interval INTEGER DEFAULT 0");
}

// Runs in order: WAL mode, tables, added columns, history numbering, index, and the stamp last. A
// failure before the stamp leaves the file unstamped, and the next opening reruns the whole batch,
// which its IF NOT EXISTS statements and failing ALTERs allow.
Status CreateSchema(sqlite::Connection& conn) {
  // WAL is a property of the file: set once, with the schema.
  if (auto s = conn.Exec("PRAGMA journal_mode = WAL"); !s) return Fail(s.error());
  if (auto s = conn.Exec(kSchema); !s) return Fail(s.error());
  UpgradeRefreshInterval(conn, "dashboards");
  UpgradeRefreshInterval(conn, "cards");
  // Files of earlier versions gain the revision counter; on a file that has
  // it the ALTER fails and changes nothing.
  (void)conn.Exec("ALTER TABLE cards ADD COLUMN revision INTEGER NOT NULL DEFAULT 0");
  // The ALTER succeeds only on a file without seq. Then every existing row has seq 0 and is
  // numbered per card by id, so card 7 with ids 3, 5 and 9 gets 1, 2 and 3.
  if (conn.Exec("ALTER TABLE card_history ADD COLUMN seq INTEGER NOT NULL DEFAULT 0")) {
    if (auto s = conn.Exec(kNumberHistory); !s) return Fail(s.error());
  }
  if (auto s = conn.Exec(kHistoryIndex); !s) return Fail(s.error());
  (void)conn.Exec("PRAGMA user_version = " + std::to_string(kSchemaStamp));
  return {};
}

// Creates or upgrades the schema unless the file is stamped current; the
// file's writer is held meanwhile, so two first openings do not race.
Status EnsureSchema(sqlite::Connection& conn, const std::string& path) {
  // Fast path without the writer: a stamped file needs no work.
  auto stamp = db::QueryInt(conn, "PRAGMA user_version");
  if (stamp && *stamp == kSchemaStamp) return {};
  return WriteGroup::For(path)->RunAlone(conn, [](sqlite::Connection& c) {
    // Checked again under the writer, because another opening may have finished the schema while
    // this one waited.
    auto again = db::QueryInt(c, "PRAGMA user_version");
    if (again && *again == kSchemaStamp) return Status{};
    return CreateSchema(c);
  });
}

// Inserts a row and returns its id.
Result<int64_t> InsertRow(sqlite::Connection& conn, std::string_view sql, const std::vector<sqlite::Value>& params) {
  if (auto s = conn.Run(sql, params); !s) return Fail(s.error());
  // LastInsertRowID must be read on the same connection right after the insert, before any other
  // insert on it.
  return conn.LastInsertRowID();
}

Result<model::Dashboard> ScanDashboard(const sqlite::Statement& st) {
  // The reads record any failure in the reader, so it is checked once after all columns.
  RowReader row(st);
  model::Dashboard d;
  row.Read(0, "id", d.ID);
  row.Read(1, "name", d.Name);
  row.Read(2, "bg_color", d.BgColor);
  row.Read(3, "refresh_interval", d.RefreshInterval);
  row.Read(4, "created_at", d.CreatedAt);
  row.Read(5, "updated_at", d.UpdatedAt);
  if (!row.status()) return Fail(row.status().error());
  return d;
}

// Reads a card from the columns starting at first.
Result<model::Card> ScanCard(const sqlite::Statement& st, int first = 0) {
  // Placement rows carry four placement columns first, so GetDashboardCards reads the card from
  // column 4.
  RowReader row(st);
  model::Card c;
  row.Read(first, "id", c.ID);
  row.Read(first + 1, "type", c.Type);
  row.Read(first + 2, "title", c.Title);
  row.Read(first + 3, "data_json", c.DataJSON);
  row.Read(first + 4, "refresh_interval", c.RefreshInterval);
  row.Read(first + 5, "created_at", c.CreatedAt);
  row.Read(first + 6, "updated_at", c.UpdatedAt);
  if (!row.status()) return Fail(row.status().error());
  return c;
}

Result<model::DashboardCard> ScanPlacement(const sqlite::Statement& st) {
  RowReader row(st);
  model::DashboardCard p;
  row.Read(0, "dashboard_id", p.DashboardID);
  row.Read(1, "card_id", p.CardID);
  row.Read(2, "position", p.Position);
  row.Read(3, "size", p.Size);
  if (!row.status()) return Fail(row.status().error());
  auto c = ScanCard(st, 4);
  if (!c) return Fail(c.error());
  p.Card = std::move(*c);
  return p;
}

// The identity of a file, to notice a path that now names another file.
struct FileID {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileID&) const = default;
};

// A path whose stat fails has no identity, and Take and Put then drop the connection instead of
// keeping or reusing it.
std::optional<FileID> Identify(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileID{st.st_dev, st.st_ino};
}

// Connections of closed handles, most recently used first, ready for the
// next opening of the same file.
class IdleConnections {
 public:
  static IdleConnections& Instance() {
    static IdleConnections* idle = new IdleConnections();  // lives until exit
    return *idle;
  }

  std::optional<sqlite::Connection> Take(const std::string& path) {
    std::unique_lock lock(mu_);
    // Only the newest entry for the path is taken; other entries for the same path stay.
    auto it = Find(path);
    if (it == entries_.end()) return std::nullopt;
    Entry e = std::move(*it);
    entries_.erase(it);
    // The entry is already out of the list, so the lock is released before the stat call and no
    // other thread can take it meanwhile.
    lock.unlock();
    // A file replaced or removed since the Put has another identity or none, and its old
    // connection is not reused.
    if (Identify(path) != e.id) return std::nullopt;  // e.conn closes here
    return std::move(e.conn);
  }

  void Put(const std::string& path, sqlite::Connection conn) {
    // Identified before taking the lock, keeping the filesystem call out of it.
    std::optional<FileID> id = Identify(path);
    // Declared before the lock, so evicted connections are destroyed, and closed, only after the
    // lock is released.
    std::list<Entry> evicted;
    std::lock_guard lock(mu_);
    // With no identity or a limit of 0 the connection is not kept: conn goes out of scope and
    // closes.
    if (!id || limit_ == 0) return;
    // The newest entry goes at the front, and past the limit the oldest leave from the back; a Put
    // into a full pool of 32 evicts the least recently put connection.
    entries_.push_front(Entry{path, *id, std::move(conn)});
    while (entries_.size() > limit_) evicted.splice(evicted.end(), entries_, std::prev(entries_.end()));
  }

  // Lowering the limit evicts the oldest entries at once; 0 empties the pool and makes every later
  // Put close its connection.
  void SetLimit(size_t limit) {
    std::list<Entry> evicted;
    std::lock_guard lock(mu_);
    limit_ = limit;
    while (entries_.size() > limit_) evicted.splice(evicted.end(), entries_, std::prev(entries_.end()));
  }

 private:
  struct Entry {
    std::string path;
    FileID id;
    sqlite::Connection conn;
  };
  // Scans front to back, so the first match is the most recently put connection for the path.
  std::list<Entry>::iterator Find(const std::string& path) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->path == path) return it;
    return entries_.end();
  }
  std::mutex mu_;
  // The default count of kept connections, over all paths together.
  size_t limit_ = 32;
  std::list<Entry> entries_;
};

}  // namespace

void NamespaceDB::SetIdleConnectionLimit(size_t limit) { IdleConnections::Instance().SetLimit(limit); }

NamespaceDB& NamespaceDB::operator=(NamespaceDB&& other) noexcept {
  // The self-assignment check keeps Close from giving away the connection this handle is about to
  // keep.
  if (this != &other) {
    // The connection held before the assignment goes to the idle pool or is closed, as in Close.
    Close();
    conn_ = std::move(other.conn_);
    namespace_ = std::move(other.namespace_);
    path_ = std::move(other.path_);
    generation_ = other.generation_;
    writer_ = std::move(other.writer_);
  }
  return *this;
}

void NamespaceDB::Close() {
  if (!conn_.is_open()) return;
  // Only a connection outside any transaction is fit for the next user.
  if (sqlite3_get_autocommit(conn_.raw()) != 0) {
    IdleConnections::Instance().Put(path_, std::move(conn_));
  }
  conn_.Close();
}

bool IsSafeNamespace(std::string_view ns) {
  if (ns.empty()) return false;
  // The view has length 3 so that the NUL byte is searched for too. Together with the ".." check,
  // ns then holds no path separator, NUL or parent reference, though any name containing "..",
  // such as "a..b", is refused.
  if (ns.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return ns.find("..") == std::string_view::npos;
}

Result<NamespaceDB> NamespaceDB::Open(const std::string& dataDir, std::string_view ns) {
  if (!IsSafeNamespace(ns)) return Fail(Error::InvalidArgument("invalid namespace"));
  // Counted before the pool lookup, so both pooled and fresh openings count.
  metrics::Add(metrics::Counter::kNamespaceDBOpen);
  std::string dir = dataDir + "/namespaces";
  std::string path = dir + "/" + std::string(ns) + ".db";
  // A kept connection proves that the directory and the schema are there.
  if (auto idle = IdleConnections::Instance().Take(path))
    return NamespaceDB(std::move(*idle), std::string(ns), std::move(path));
  if (auto s = MakeDirs(dir); !s) return Fail(s.error());
  auto conn = sqlite::Connection::Open(path, kOpenFlags);
  if (!conn) return Fail(conn.error());
  // Every commit on the file, from the schema set-up on, moves its generation.
  WatchGeneration(*conn, path);
  // Any failure below drops conn, which closes it.
  if (auto s = conn->SetBusyTimeout(kBusyTimeoutMs); !s) return Fail(s.error());
  // The first handle on a file sets up the WAL files and the last one takes
  // them down; keeping them (emptied: with a journal_size_limit the last
  // close truncates the WAL) saves recreating them on every cold opening.
  // Open files keep their WAL for reuse (see kWALCheckpointPages).
  if (auto s = conn->SetPersistentWAL(true); !s) return Fail(s.error());
  // synchronous FULL: a committed write is on disk before anyone is told so.
  if (auto s = conn->Exec("PRAGMA foreign_keys = ON; PRAGMA journal_size_limit = " + std::to_string(kWALSizeLimit) +
                          "; PRAGMA synchronous = FULL");
      !s)
    return Fail(s.error());
  // The schema step comes after foreign keys and synchronous are on for this connection, and its
  // commits already move the file's generation.
  if (auto s = EnsureSchema(*conn, path); !s) return Fail(s.error());
  return NamespaceDB(std::move(*conn), std::string(ns), std::move(path));
}

Status NamespaceDB::write(const WriteJob& job) {
  if (!conn_.is_open()) return Fail(Error::FailedPrecondition("namespace database is closed"));
  // The writer for the path is looked up on the first write and kept by the handle, including
  // across moves.
  if (!writer_) writer_ = WriteGroup::For(path_);
  return writer_->Run(conn_, job);
}

Result<int64_t> NamespaceDB::Insert(std::string_view sql, const std::vector<sqlite::Value>& params) {
  // id is set inside the job and returned only when the whole write succeeded.
  int64_t id = 0;
  auto s = write([&](sqlite::Connection& c) -> Status {
    auto row = InsertRow(c, sql, params);
    if (!row) return Fail(row.error());
    id = *row;
    return {};
  });
  if (!s) return Fail(s.error());
  return id;
}

// ---- Dashboards ----

Result<int64_t> NamespaceDB::CreateDashboard(std::string_view name, std::string_view bgColor,
                                             int64_t refreshInterval) {
  return Insert(kInsertDashboard, {std::string(name), std::string(bgColor), refreshInterval});
}

Result<model::Dashboard> NamespaceDB::GetDashboard(int64_t id) {
  return OneRow(conn_, std::string(kSelectDashboard) + " WHERE id = ?", {id}, "dashboard not found",
             ScanDashboard);
}

Result<model::List<model::Dashboard>> NamespaceDB::ListDashboards() {
  return ListRows<model::Dashboard>(conn_, std::string(kSelectDashboard) + " ORDER BY created_at DESC",
                                {}, ScanDashboard);
}

Status NamespaceDB::UpdateDashboard(int64_t id, std::string_view name, std::string_view bgColor,
                                    int64_t refreshInterval) {
  // Unlike DeleteDashboard, the count of changed rows is not read, and the updated_at stamp comes
  // from the database clock.
  return run(
      "UPDATE dashboards SET name = ?, bg_color = ?, refresh_interval = ?, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
      {std::string(name), std::string(bgColor), refreshInterval, id});
}

Result<bool> NamespaceDB::DeleteDashboard(int64_t id) {
  bool removed = false;
  auto s = write([&](sqlite::Connection& c) -> Status {
    if (auto r = c.Run("DELETE FROM dashboards WHERE id = ?", {id}); !r) return r;
    // Changes() is read on the same connection inside the job, right after the delete.
    removed = c.Changes() > 0;
    return {};
  });
  if (!s) return Fail(s.error());
  return removed;
}

Result<int64_t> NamespaceDB::DuplicateDashboard(int64_t sourceID, std::string_view name) {
  int64_t copy = 0;
  auto done = write([&](sqlite::Connection& c) -> Status {
    // The source is read inside the same write job as the inserts that copy it.
    auto st = c.Prepare("SELECT bg_color, refresh_interval FROM dashboards WHERE id = ?");
    if (!st) return Fail(st.error());
    if (auto s = st->BindInt(1, sourceID); !s) return Fail(s.error());
    auto row = st->Step();
    if (!row) return Fail(row.error());
    // A missing source dashboard fails with NotFound before anything is inserted.
    if (!*row) return Fail(Error::NotFound("dashboard not found"));
    RowReader r(*st);
    auto bg = r.Text(0, "bg_color");
    if (!bg) return Fail(bg.error());
    auto refresh = r.Int(1, "refresh_interval");
    if (!refresh) return Fail(refresh.error());
    // The read statement is finished before the inserts run on the same connection.
    st->Finalize();
    auto id = InsertRow(c, kInsertDashboard, {std::string(name), *bg, *refresh});
    if (!id) return Fail(id.error());
    copy = *id;
    // Copies placements, not cards: the copy shows the same card ids at the same positions and
    // sizes, so later card edits show on both dashboards.
    return c.Run(
        "INSERT INTO dashboard_cards (dashboard_id, card_id, position, size)\n"
        "SELECT ?, card_id, position, size FROM dashboard_cards WHERE dashboard_id = ?",
        {*id, sourceID});
  });
  if (!done) return Fail(done.error());
  return copy;
}

Result<int64_t> NamespaceDB::ImportDashboard(std::string_view name, std::string_view bgColor,
                                             int64_t refreshInterval, const std::vector<ImportedCard>& cards) {
  int64_t dashboard = 0;
  auto done = write([&](sqlite::Connection& c) -> Status {
    auto id = InsertRow(c, kInsertDashboard, {std::string(name), std::string(bgColor), refreshInterval});
    if (!id) return Fail(id.error());
    // Each card is inserted and placed at once with its own Position and Size; the first failing
    // row ends the job with its error.
    for (const ImportedCard& ic : cards) {
      auto card = InsertRow(c, kInsertCard, {ic.Type, ic.Title, ic.DataJSON, ic.RefreshInterval});
      if (!card) return Fail(card.error());
      if (auto s = c.Run(kInsertPlacement, {*id, *card, ic.Position, ic.Size}); !s) return Fail(s.error());
    }
    dashboard = *id;
    return {};
  });
  if (!done) return Fail(done.error());
  return dashboard;
}

// ---- Cards ----

Result<int64_t> NamespaceDB::CreateCard(std::string_view type, std::string_view title,
                                        std::string_view dataJSON, int64_t refreshInterval) {
  return Insert(kInsertCard, {std::string(type), std::string(title), std::string(dataJSON), refreshInterval});
}

Result<model::Card> NamespaceDB::GetCard(int64_t id) {
  return OneRow(conn_, std::string(kSelectCard) + " WHERE id = ?", {id}, "card not found",
             [](const sqlite::Statement& st) { return ScanCard(st); });
}

Result<model::List<model::Card>> NamespaceDB::ListCards() {
  return ListRows<model::Card>(conn_, std::string(kSelectCard) + " ORDER BY created_at DESC", {},
                           [](const sqlite::Statement& st) { return ScanCard(st); });
}

Status NamespaceDB::UpdateCard(int64_t id, std::string_view title, std::string_view dataJSON,
                               int64_t refreshInterval) {
  // Each content update raises revision by one, which GetCardWithRevision returns alongside the
  // card.
  return run(
      "UPDATE cards SET title = ?, data_json = ?, refresh_interval = ?, "
      "updated_at = CURRENT_TIMESTAMP, revision = revision + 1 WHERE id = ?",
      {std::string(title), std::string(dataJSON), refreshInterval, id});
}

Status NamespaceDB::run(std::string_view sql, const std::vector<sqlite::Value>& params) {
  return write([&](sqlite::Connection& c) { return c.Run(sql, params); });
}

Result<model::Card> NamespaceDB::GetCardFromRow(const sqlite::Statement& st) { return ScanCard(st); }

Result<std::pair<model::Card, int64_t>> NamespaceDB::GetCardWithRevision(int64_t id) {
  // ", revision" is inserted before " FROM" of kSelectCard, making revision column 7 after the
  // seven card columns.
  return OneRow(conn_, std::string(kSelectCard).replace(kSelectCard.find(" FROM"), 0, ", revision") + " WHERE id = ?",
                {id}, "card not found", [](const sqlite::Statement& st) -> Result<std::pair<model::Card, int64_t>> {
                  auto c = ScanCard(st);
                  if (!c) return Fail(c.error());
                  return std::make_pair(std::move(*c), st.ColumnInt(7));
                });
}

Status NamespaceDB::DeleteCard(int64_t id) {
  // Placements, history and tail rows of the card go with it by cascade.
  return run("DELETE FROM cards WHERE id = ?", {id});
}

Status NamespaceDB::UpdateCardTypeAndData(int64_t id, std::string_view type,
                                          std::string_view dataJSON) {
  // Called by the legacy card conversion; raises revision like UpdateCard.
  return run(
      "UPDATE cards SET type = ?, data_json = ?, updated_at = CURRENT_TIMESTAMP, revision = revision + 1 "
      "WHERE id = ?",
      {std::string(type), std::string(dataJSON), id});
}

// ---- Placements ----

Status NamespaceDB::AttachCard(int64_t dashboardID, int64_t cardID, int64_t position,
                               std::string_view size) {
  // A card already on the dashboard violates the (dashboard_id, card_id) primary key and the
  // insert fails; AttachCardOrIgnore keeps the existing placement instead.
  return run(kInsertPlacement, {dashboardID, cardID, position, std::string(size)});
}

Status NamespaceDB::AttachCardOrIgnore(int64_t dashboardID, int64_t cardID, int64_t position,
                                       std::string_view size) {
  return run(
      "INSERT OR IGNORE INTO dashboard_cards (dashboard_id, card_id, position, size) "
      "VALUES (?, ?, ?, ?)",
      {dashboardID, cardID, position, std::string(size)});
}

Result<LimitedPlacement> NamespaceDB::AttachCardWithLimit(int64_t dashboardID, int64_t cardID,
                                                          std::optional<int64_t> position,
                                                          std::string_view size, int64_t limit) {
  LimitedPlacement out;
  auto done = write([&](sqlite::Connection& c) -> Status {
    // The count and the insert run in the same write job.
    auto count = db::QueryInt(c, kCountPlacements, {dashboardID});
    if (!count) return Fail(count.error());
    // A negative limit means no limit. With limit 12 and 12 placements, LimitReached is true and
    // nothing is inserted; Count is the number before any insert.
    out = LimitedPlacement{limit >= 0 && *count >= limit, *count};
    if (out.LimitReached) return {};
    // Without a position the card goes at the end: with 5 placements it gets position 5.
    return c.Run(kInsertPlacement, {dashboardID, cardID, position.value_or(*count), std::string(size)});
  });
  if (!done) return Fail(done.error());
  return out;
}

Status NamespaceDB::UpdateDashboardCard(int64_t dashboardID, int64_t cardID, int64_t position,
                                        std::string_view size) {
  return run(kUpdatePlacement, {position, std::string(size), dashboardID, cardID});
}

Status NamespaceDB::DetachCard(int64_t dashboardID, int64_t cardID) {
  return run("DELETE FROM dashboard_cards WHERE dashboard_id = ? AND card_id = ?",
                   {dashboardID, cardID});
}

Status NamespaceDB::ReorderDashboardCards(int64_t dashboardID,
                                          const std::vector<model::DashboardCardReorder>& entries) {
  return write([&](sqlite::Connection& c) -> Status {
    // Both statements are prepared once and reset for each entry.
    auto sizeQuery = c.Prepare("SELECT size FROM dashboard_cards WHERE dashboard_id = ? AND card_id = ?");
    if (!sizeQuery) return Fail(sizeQuery.error());
    auto update = c.Prepare(kUpdatePlacement);
    if (!update) return Fail(update.error());
    for (const auto& e : entries) {
      std::string size = e.Size;
      if (size.empty()) {
        // No placement keeps the size empty; a failed read must not write an
        // empty size over the stored one, so it undoes the whole reorder.
        (void)sizeQuery->Reset();
        auto b = sizeQuery->BindAll({dashboardID, e.CardID});
        if (!b) return Fail(b.error());
        auto row = sizeQuery->Step();
        if (!row) return Fail(row.error());
        // Without a stored row the size stays empty, and the update that follows changes no row.
        if (*row) size = sizeQuery->ColumnText(0);
      }
      (void)update->Reset();
      auto b = update->BindAll({e.Position, size, dashboardID, e.CardID});
      if (!b) return Fail(b.error());
      if (auto s = update->Run(); !s) return Fail(s.error());
    }
    return {};
  });
}

Result<model::List<model::DashboardCard>> NamespaceDB::GetDashboardCards(int64_t dashboardID) {
  // The join keeps only placements whose card exists, in ascending position; the card columns
  // start at 4 for ScanPlacement.
  return ListRows<model::DashboardCard>(
      conn_,
      "SELECT dc.dashboard_id, dc.card_id, dc.position, dc.size,\n"
      "c.id, c.type, c.title, c.data_json, c.refresh_interval, c.created_at, c.updated_at\n"
      "FROM dashboard_cards dc\n"
      "JOIN cards c ON dc.card_id = c.id\n"
      "WHERE dc.dashboard_id = ?\n"
      "ORDER BY dc.position ASC",
      {dashboardID}, ScanPlacement);
}

Result<int64_t> NamespaceDB::CountDashboardCards(int64_t dashboardID) {
  // Reads on the handle's own connection, outside the writer.
  return db::QueryInt(conn_, kCountPlacements, {dashboardID});
}

Result<int64_t> NamespaceDB::QueryInt(std::string_view sql, const std::vector<sqlite::Value>& params) {
  // Passes the caller's SQL through to the handle's connection without the writer.
  return db::QueryInt(conn_, sql, params);
}

Result<std::vector<std::pair<std::string, int64_t>>> NamespaceDB::QueryTextCounts(
    std::string_view sql, const std::vector<sqlite::Value>& params) {
  return db::QueryTextCounts(conn_, sql, params);
}

}  // namespace quorvin::db
