// Reading the figures the statistics sum (dashboards, cards, placements,
// cards by type) from the namespace files, as cheaply as each file's state
// allows, and the file state that tells whether they can still be trusted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace quorvin::db {

// One namespace's figures.
struct NamespaceFigures {
  int64_t dashboards = 0;
  int64_t cards = 0;
  int64_t placements = 0;
  std::vector<std::pair<std::string, int64_t>> types;  // (type, count) by type
  bool operator==(const NamespaceFigures&) const = default;
};

// The state of a namespace file and of its journals (the WAL and a rollback
// journal; zeros when absent or empty). Any write through SQLite changes
// the size or modification time of the file or of one of its journals; the
// change time also catches content put back with an old modification time
// (a restored copy), since no program can set it. An empty WAL holds
// nothing: SQLite leaves one behind once it has folded the WAL into the
// file.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
  int64_t ctime = 0;
  dev_t walDev = 0;
  ino_t walIno = 0;
  off_t walSize = 0;
  int64_t walMtime = 0;
  int64_t walCtime = 0;
  off_t journalSize = 0;
  int64_t journalMtime = 0;
  bool operator==(const FileStamp&) const = default;
};

// True when nothing of the file was written for a while, so that any write
// after this moment shows as a different stamp even with a coarse file
// system clock.
bool IsSettled(const FileStamp& stamp);

// How NamespaceDir::Read got its figures.
enum class FiguresSource {
  kFileOnly,  // the file alone, without locks: its journals were empty
  kLocked,    // a read transaction through SQLite's locks and WAL index
};

// The figures of one file with the stamp they belong to.
struct FileFigures {
  std::optional<NamespaceFigures> figures;  // absent: the file did not open
  FiguresSource source = FiguresSource::kLocked;
};

// The directory of the namespace files, held open while a walk examines and
// reads them (names are looked up relative to it). Move-only.
class NamespaceDir {
 public:
  // Opens dir; fails with "open <dir>: <reason>".
  static Result<NamespaceDir> Open(const std::string& dir);
  ~NamespaceDir();
  NamespaceDir(NamespaceDir&& other) noexcept;
  NamespaceDir& operator=(NamespaceDir&&) = delete;
  NamespaceDir(const NamespaceDir&) = delete;

  // The stamp of the file name and its journals; nullopt when the file
  // cannot be examined.
  std::optional<FileStamp> Stamp(const std::string& name) const;

  // Reads the figures of the file name, whose stamp was just taken as
  // before. A settled file with empty journals holds all its committed
  // content in itself: it is read directly (no locks, no shared-memory
  // index, nothing created beside it), and the figures are kept only if the
  // file is unchanged after the read. Any other file is read through a
  // normal read-only handle. A failed statement counts 0, so a file that is
  // not a database has all figures 0.
  FileFigures Read(const std::string& name, const std::optional<FileStamp>& before) const;

 private:
  NamespaceDir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;  // absolute, ending in '/'
  int fd_ = -1;
};

// A "file:" URI naming path, with every byte that a URI would read as
// syntax percent-encoded, followed by query (e.g. "immutable=1").
std::string FileURI(const std::string& path, const std::string& query);

}  // namespace quorvin::db
