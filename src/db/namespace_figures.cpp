#include "db/namespace_figures.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "db/connection_settings.h"
#include "db/rows.h"
#include "platform/sqlite/sqlite.h"

namespace quorvin::db {

namespace {

int64_t nanosOf(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }

int64_t nowNanos() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanosOf(now);
}

// The figures and whether every statement succeeded.
struct Reading {
  NamespaceFigures figures;
  bool complete = true;
};

// All figures in one statement: which figure (0 dashboards, 1 placements,
// 2 cards), the card type and the count. The cards are counted by type; their
// sum is the number of cards.
constexpr std::string_view kAllFigures =
    "SELECT 0, NULL, COUNT(*) FROM dashboards "
    "UNION ALL SELECT 1, NULL, COUNT(*) FROM dashboard_cards "
    "UNION ALL SELECT 2, type, COUNT(*) FROM cards GROUP BY type";

// The figures through kAllFigures; fails as a whole when any table or
// column is missing.
Result<NamespaceFigures> readAllFigures(sqlite::Connection& conn) {
  auto st = conn.Prepare(kAllFigures);
  if (!st) return Fail(st.error());
  NamespaceFigures f;
  for (;;) {
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    int64_t count = st->ColumnInt(2);
    switch (st->ColumnInt(0)) {
      case 0: f.dashboards = count; break;
      case 1: f.placements = count; break;
      default:
        f.cards += count;
        f.types.emplace_back(st->ColumnText(1), count);
    }
  }
  return f;
}

// Reads one database's figures; a failed statement counts 0. One statement
// gives them all in a database with the full schema; one that lacks part
// of it is read figure by figure, so that what is there still counts.
Reading readFigures(sqlite::Connection& conn) {
  Reading r;
  if (auto all = readAllFigures(conn)) {
    r.figures = std::move(*all);
    return r;
  }
  auto count = [&](std::string_view sql) -> int64_t {
    auto n = QueryInt(conn, sql);
    if (n) return *n;
    r.complete = false;
    return 0;
  };
  r.figures.dashboards = count("SELECT COUNT(*) FROM dashboards");
  r.figures.cards = count("SELECT COUNT(*) FROM cards");
  r.figures.placements = count("SELECT COUNT(*) FROM dashboard_cards");
  if (auto rows = QueryTextCounts(conn, "SELECT type, COUNT(*) FROM cards GROUP BY type")) {
    r.figures.types = std::move(*rows);
  } else {
    r.complete = false;
  }
  return r;
}

// The unix VFS, except that a name that is already absolute is taken as it
// is: the unix VFS resolves symbolic links along the whole path, one lstat
// per component, which costs a file-only read a third of its system calls.
// The walk hands it canonical paths, and a file-only read opens no journal
// whose name would derive from the full name.
constexpr char kFileOnlyVFS[] = "quorvin-file-only";
sqlite3_vfs* gUnixVFS = nullptr;

int takeAbsoluteAsIs(sqlite3_vfs*, const char* name, int nOut, char* out) {
  size_t n = std::strlen(name);
  if (name[0] != '/') return gUnixVFS->xFullPathname(gUnixVFS, name, nOut, out);
  if (n >= static_cast<size_t>(nOut)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, n + 1);
  return SQLITE_OK;
}

// The query parameter selecting that VFS; empty (the default VFS) when it
// could not be registered.
const std::string& fileOnlyVFSParam() {
  static const std::string param = []() -> std::string {
    sqlite3_vfs* unixVFS = sqlite3_vfs_find("unix");
    if (unixVFS == nullptr) return "";
    gUnixVFS = unixVFS;
    static sqlite3_vfs vfs = *unixVFS;  // same methods and app data
    vfs.pNext = nullptr;
    vfs.zName = kFileOnlyVFS;
    vfs.xFullPathname = takeAbsoluteAsIs;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return "";
    return std::string("&vfs=") + kFileOnlyVFS;
  }();
  return param;
}

// The file alone, read as if nothing could change it: no locks, no WAL, no
// shared memory, and nothing created beside it. Only valid while the file
// has no journal content and is not written during the read, which the
// caller checks.
std::optional<Reading> readFileOnly(const std::string& path) {
  auto conn = sqlite::Connection::Open(FileURI(path, "immutable=1" + fileOnlyVFSParam()),
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::nullopt;
  return readFigures(*conn);
}

// A read-only handle on an existing file through SQLite's locking and WAL
// index: sees the committed content whatever the state of the journals.
std::optional<Reading> readLocked(const std::string& path) {
  auto conn = sqlite::Connection::Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::nullopt;
  if (auto s = conn->SetBusyTimeout(kBusyTimeoutMs); !s) return std::nullopt;
  return readFigures(*conn);
}

bool statAt(int dirFd, const std::string& name, struct stat& st) {
  return ::fstatat(dirFd, name.c_str(), &st, 0) == 0;
}

}  // namespace

bool IsSettled(const FileStamp& stamp) {
  constexpr int64_t kSettled = 2'000'000'000;
  return nowNanos() - std::max({stamp.mtime, stamp.walMtime, stamp.journalMtime}) >= kSettled;
}

Result<NamespaceDir> NamespaceDir::Open(const std::string& dir) {
  std::error_code ec;
  std::string path = std::filesystem::canonical(dir, ec).string();
  if (ec) return Fail("open " + dir + ": " + ec.message());
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + dir + ": " + std::strerror(errno));
  if (!path.ends_with('/')) path += '/';
  return NamespaceDir(std::move(path), fd);
}

NamespaceDir::~NamespaceDir() {
  if (fd_ >= 0) ::close(fd_);
}

NamespaceDir::NamespaceDir(NamespaceDir&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

std::optional<FileStamp> NamespaceDir::Stamp(const std::string& name) const {
  struct stat st {};
  if (!statAt(fd_, name, st)) return std::nullopt;
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = nanosOf(st.st_mtim);
  s.ctime = nanosOf(st.st_ctim);
  struct stat wal {};
  if (statAt(fd_, name + "-wal", wal) && wal.st_size > 0) {
    s.walDev = wal.st_dev;
    s.walIno = wal.st_ino;
    s.walSize = wal.st_size;
    s.walMtime = nanosOf(wal.st_mtim);
    s.walCtime = nanosOf(wal.st_ctim);
  }
  struct stat journal {};
  if (statAt(fd_, name + "-journal", journal) && journal.st_size > 0) {
    s.journalSize = journal.st_size;
    s.journalMtime = nanosOf(journal.st_mtim);
  }
  return s;
}

FileFigures NamespaceDir::Read(const std::string& name, const std::optional<FileStamp>& before) const {
  FileFigures out;
  std::string path = path_ + name;
  // With empty journals every committed change is in the file itself, so
  // reading the file alone sees the content of that moment, provided the
  // file is not written meanwhile. Only a checkpoint (or a write in
  // rollback mode) writes it, and that changes its size or modification
  // time, which have not changed for a while (settled): the same file,
  // size and time afterwards prove an undisturbed read. A WAL begun during
  // the read does not matter to a read that did not look at it.
  if (before && before->walSize == 0 && before->journalSize == 0 && IsSettled(*before)) {
    auto r = readFileOnly(path);
    struct stat after {};
    if (r && r->complete && statAt(fd_, name, after) && after.st_dev == before->dev &&
        after.st_ino == before->ino && after.st_size == before->size && nanosOf(after.st_mtim) == before->mtime &&
        nanosOf(after.st_ctim) == before->ctime) {
      out.figures = std::move(r->figures);
      out.source = FiguresSource::kFileOnly;
      return out;
    }
  }
  if (auto r = readLocked(path)) out.figures = std::move(r->figures);
  out.source = FiguresSource::kLocked;
  return out;
}

std::string FileURI(const std::string& path, const std::string& query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

}  // namespace quorvin::db
