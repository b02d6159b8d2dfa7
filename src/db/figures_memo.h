// What each namespace file held when the statistics last read it, kept in a
// file beside the databases so that the first walk after a start reads only
// the namespace files that changed while the server was down.
#pragma once

#include <string>
#include <unordered_map>

#include "db/namespace_figures.h"
#include "platform/result.h"

namespace quorvin::db {

// A namespace file's figures and the stamp of the file they were read from.
struct MemoEntry {
  FileStamp stamp;
  NamespaceFigures figures;
};

// Entries by namespace file name.
using FiguresMemo = std::unordered_map<std::string, MemoEntry>;

// The memo's file in the data directory.
std::string FiguresMemoPath(const std::string& dataDir);

// Writes memo to path through a temporary file renamed over it, so that a
// reader finds the old or the new memo, never a part.
Status SaveFiguresMemo(const std::string& path, const FiguresMemo& memo);

// The memo stored at path; empty when the file is missing, too large, of
// another format or damaged anywhere (nothing of a damaged file is used).
FiguresMemo LoadFiguresMemo(const std::string& path);

}  // namespace quorvin::db
