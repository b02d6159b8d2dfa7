/*
 * Stores the figures memo as a line-based text file and reads it back. Each entry is one line: the
 * name as length-prefixed text, sixteen integers in a fixed order, then one text and count per
 * type. A trailer of an empty name and the entry count closes the file. Saving builds the whole
 * text in memory and renames a temporary file into place; loading rejects the whole memo on any
 * size, header or parse deviation.
 */
#include "db/figures_memo.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/file.h"

namespace quorvin::db {

namespace {

// The first line; a memo of any other format is not read.
constexpr std::string_view kHeader = "quorvin-stats-memo 1\n";
// Bounds on what a memo file drives.
constexpr off_t kMaxFileBytes = 256 << 20;
constexpr size_t kMaxTextBytes = 4096;
constexpr int64_t kMaxTypes = 4096;

void putInt(std::string& out, int64_t v) {
  out += std::to_string(v);
  out += ' ';
}

// A text of any bytes, as "<length>:<bytes> ".
void putText(std::string& out, std::string_view t) {
  out += std::to_string(t.size());
  out += ':';
  out += t;
  out += ' ';
}

// Reads what put* wrote; any deviation makes ok false for good.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool done() const { return in_.empty(); }

  int64_t Int() {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(in_.data(), in_.data() + in_.size(), v);
    // A missing or out-of-range number fails; from_chars accepts a leading minus here, so negative
    // values written by putInt read back.
    if (ec != std::errc() || end == in_.data()) return fail();
    in_.remove_prefix(static_cast<size_t>(end - in_.data()));
    return expect(' ') ? v : fail();
  }

  std::string Text() {
    size_t n = 0;
    auto [end, ec] = std::from_chars(in_.data(), in_.data() + in_.size(), n);
    if (ec != std::errc() || end == in_.data() || n > kMaxTextBytes) return fail(), std::string();
    in_.remove_prefix(static_cast<size_t>(end - in_.data()));
    // A length larger than what remains means the file was cut short.
    if (!expect(':') || in_.size() < n) return fail(), std::string();
    std::string t(in_.substr(0, n));
    in_.remove_prefix(n);
    return expect(' ') ? t : (fail(), std::string());
  }

  bool expect(char c) {
    if (!ok_ || in_.empty() || in_.front() != c) return fail(), false;
    in_.remove_prefix(1);
    return true;
  }

 private:
  int64_t fail() {
    ok_ = false;
    // Clearing the input also makes done() true, which is why callers check ok() before done().
    in_ = {};
    return 0;
  }
  std::string_view in_;
  bool ok_ = true;
};

void putEntry(std::string& out, const std::string& name, const MemoEntry& e) {
  const FileStamp& s = e.stamp;
  putText(out, name);
  // Sixteen integers, the last being the type count; readEntry must read them in exactly this
  // order.
  for (int64_t v : {static_cast<int64_t>(s.dev), static_cast<int64_t>(s.ino), static_cast<int64_t>(s.size), s.mtime,
                    s.ctime, static_cast<int64_t>(s.walDev), static_cast<int64_t>(s.walIno),
                    static_cast<int64_t>(s.walSize), s.walMtime, s.walCtime, static_cast<int64_t>(s.journalSize),
                    s.journalMtime, e.figures.dashboards, e.figures.cards, e.figures.placements,
                    static_cast<int64_t>(e.figures.types.size())}) {
    putInt(out, v);
  }
  for (const auto& [type, count] : e.figures.types) {
    putText(out, type);
    putInt(out, count);
  }
  out += '\n';
}

// The rest of an entry whose name was read.
std::optional<MemoEntry> readEntry(Reader& r) {
  MemoEntry e;
  FileStamp& s = e.stamp;
  s.dev = static_cast<dev_t>(r.Int());
  s.ino = static_cast<ino_t>(r.Int());
  s.size = static_cast<off_t>(r.Int());
  s.mtime = r.Int();
  s.ctime = r.Int();
  s.walDev = static_cast<dev_t>(r.Int());
  s.walIno = static_cast<ino_t>(r.Int());
  s.walSize = static_cast<off_t>(r.Int());
  s.walMtime = r.Int();
  s.walCtime = r.Int();
  s.journalSize = static_cast<off_t>(r.Int());
  s.journalMtime = r.Int();
  e.figures.dashboards = r.Int();
  e.figures.cards = r.Int();
  e.figures.placements = r.Int();
  int64_t types = r.Int();
  // The count is bounded before the loop, so a damaged count cannot drive a long loop.
  if (types < 0 || types > kMaxTypes) return std::nullopt;
  for (int64_t i = 0; i < types && r.ok(); ++i) {
    std::string type = r.Text();
    int64_t count = r.Int();
    e.figures.types.emplace_back(std::move(type), count);
  }
  // This also catches a failure inside the loop, because expect fails once ok is false.
  if (!r.expect('\n')) return std::nullopt;
  return e;
}

}  // namespace

std::string FiguresMemoPath(const std::string& dataDir) { return dataDir + "/stats-memo"; }

Status SaveFiguresMemo(const std::string& path, const FiguresMemo& memo) {
  std::string out(kHeader);
  for (const auto& [name, entry] : memo) putEntry(out, name, entry);
  putText(out, "");  // no file has an empty name
  // The count lets the loader tell a whole file from one cut off just after a complete entry line.
  putInt(out, static_cast<int64_t>(memo.size()));
  out += '\n';
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    f.close();
    // Checked after close, so that a failure while flushing at close is caught too.
    if (!f) {
      std::remove(tmp.c_str());
      return Fail("write " + tmp);
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return Fail("rename " + tmp);
  }
  return {};
}

FiguresMemo LoadFiguresMemo(const std::string& path) {
  struct stat st {};
  // The size is checked before the file is read into memory; a missing file gives an empty memo.
  if (::stat(path.c_str(), &st) != 0 || st.st_size > kMaxFileBytes) return {};
  auto content = ReadFile(path);
  if (!content || !content->starts_with(kHeader)) return {};
  Reader r(std::string_view(*content).substr(kHeader.size()));
  FiguresMemo memo;
  // Entries, then an empty name and the count that prove the file whole.
  for (;;) {
    std::string name = r.Text();
    if (!r.ok()) return {};
    if (name.empty()) {
      int64_t count = r.Int();
      // Since insert_or_assign keeps one entry per name, a file that repeats a name holds fewer
      // entries than its count and is rejected.
      if (!r.expect('\n') || !r.done() || count != static_cast<int64_t>(memo.size())) return {};
      return memo;
    }
    auto entry = readEntry(r);
    if (!entry || !r.ok()) return {};
    memo.insert_or_assign(std::move(name), std::move(*entry));
  }
}

}  // namespace quorvin::db
