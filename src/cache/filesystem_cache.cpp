/*
 * Keeps rendered card HTML as files under base/namespace/id.html, aged by each file's modification
 * time against the time to live. Writes go to a temporary file renamed into place; reads stat the
 * path first and answer from the in-memory Held table only when the stamp (device, inode, size,
 * mtime) still matches, otherwise they read the file and keep its bytes under the stamp of the
 * file actually read. Every removal forgets the held entry as well as the file. Held is shared by
 * all copies of the cache, and its mutex guards the map and its byte total.
 */
#include "cache/filesystem_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/file.h"

namespace quorvin::cache {

namespace fs = std::filesystem;

namespace {

// A name that stays one path component: not empty, not "." or "..", and
// without separators or NUL.
bool SafeComponent(std::string_view s) {
  // "." or ".." would make the path name the base or namespace directory itself instead of a file
  // inside it.
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // write may store only part of the buffer; the loop goes on from where it stopped, and EINTR
      // is retried.
      return Fail(Error::IO(std::string("write: ") + std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// What identifies one version of an entry's file: a file replaced (Set
// renames a new file into place), rewritten or touched differs in one of these.
struct EntryStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  fs::file_time_type mtime;
  bool operator==(const EntryStamp&) const = default;
};

EntryStamp StampOf(const struct stat& st) {
  // The mtime is moved onto file_clock, so stamps compare with clock_() and with the times
  // last_write_time sets.
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  auto sys = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  return {st.st_dev, st.st_ino, st.st_size,
          std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(sys))};
}

std::optional<EntryStamp> StatPath(const std::string& p) {
  struct stat st;
  // Any stat failure, a missing file included, is a miss for the callers.
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

// A whole file with the stamp of the very file read.
struct StampedBytes {
  EntryStamp stamp;
  std::string bytes;
};

std::optional<StampedBytes> ReadStamped(const std::string& p) {
  // The stamp comes from fstat on this same descriptor, so a file renamed over the path during the
  // read cannot pair new bytes with an old stamp.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<StampedBytes> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.emplace(StampedBytes{StampOf(st), std::string(static_cast<size_t>(st.st_size), '\0')});
    size_t got = 0;
    while (got < out->bytes.size()) {
      ssize_t n = ::read(fd, out->bytes.data() + got, out->bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // 0 means the file ended before its stat size (it shrank); the size check below then drops
      // the result.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A file that changed size while read is not the stamped one.
    if (got != out->bytes.size()) out.reset();
  }
  ::close(fd);
  return out;
}

}  // namespace

// Entries held in memory by path, each with the stamp of the file its bytes
// came from. An entry answers only while its file still has that stamp, so
// whatever changes or removes the file, in this process or not, is seen by
// the next read.
struct FilesystemCache::Held {
  struct Entry {
    EntryStamp stamp;
    std::shared_ptr<const std::string> bytes;
  };

  std::mutex mu;
  std::unordered_map<std::string, Entry> entries;
  // The sum of the sizes of all held bytes; EraseLocked, ForgetUnder and Keep adjust it with each
  // change.
  size_t bytes = 0;

  std::shared_ptr<const std::string> Find(const std::string& p, const EntryStamp& stamp) {
    std::lock_guard lock(mu);
    auto it = entries.find(p);
    if (it == entries.end() || !(it->second.stamp == stamp)) return nullptr;
    // The shared pointer lets the caller copy the bytes after the lock is released.
    return it->second.bytes;
  }

  void Keep(const std::string& p, const EntryStamp& stamp, std::string_view content) {
    // Too large to hold: any earlier entry for this path is dropped, so it frees its memory.
    if (content.size() > kMaxHeldEntryBytes) return Forget(p);
    // The copy is made before locking, keeping the critical section short.
    auto shared = std::make_shared<const std::string>(content);
    std::lock_guard lock(mu);
    EraseLocked(p);
    // Over the bound, whichever entries come first make room.
    while (!entries.empty() && bytes + content.size() > kMaxHeldBytes) EraseLocked(entries.begin()->first);
    entries.emplace(p, Entry{stamp, std::move(shared)});
    bytes += content.size();
  }

  void Forget(const std::string& p) {
    std::lock_guard lock(mu);
    EraseLocked(p);
  }

  // Forgets every entry whose path starts with dir.
  void ForgetUnder(const std::string& dir) {
    std::lock_guard lock(mu);
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->first.starts_with(dir)) {
        bytes -= it->second.bytes->size();
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }

  size_t Bytes() {
    std::lock_guard lock(mu);
    return bytes;
  }

 private:
  void EraseLocked(const std::string& p) {
    auto it = entries.find(p);
    if (it == entries.end()) return;
    bytes -= it->second.bytes->size();
    entries.erase(it);
  }
};

FilesystemCache::FilesystemCache(std::string base_dir, int64_t ttl_seconds, Clock clock)
    : base_dir_(std::move(base_dir)),
      ttl_(std::chrono::seconds(ttl_seconds)),
      clock_(clock ? std::move(clock) : Clock([] { return fs::file_time_type::clock::now(); })),
      held_(std::make_shared<Held>()) {}

// Strictly older than the TTL: with a 60 s TTL a file written 60 s ago still answers; one written
// 61 s ago is expired.
bool FilesystemCache::Expired(fs::file_time_type mtime) const { return clock_() - mtime > ttl_; }

size_t FilesystemCache::HeldBytes() const { return held_->Bytes(); }

std::string FilesystemCache::dir(std::string_view ns) const {
  std::string out;
  out.reserve(base_dir_.size() + ns.size() + 32);  // room for the entry's name
  out = base_dir_;
  if (!out.empty() && out.back() != '/') out += '/';
  out += ns;
  return out;
}

std::string FilesystemCache::path(std::string_view ns, std::string_view card_id) const {
  if (!SafeComponent(ns) || !SafeComponent(card_id)) return {};
  std::string out = dir(ns);
  out += '/';
  out += card_id;
  out += ".html";
  return out;
}

std::optional<std::string> FilesystemCache::Get(std::string_view ns, std::string_view card_id) const {
  std::string p = path(ns, card_id);
  if (p.empty()) return std::nullopt;
  auto stamp = StatPath(p);
  if (!stamp) {
    held_->Forget(p);
    return std::nullopt;
  }
  if (Expired(stamp->mtime)) {
    // Unlinking the expired file makes the next read a plain miss without a second age check.
    held_->Forget(p);
    ::unlink(p.c_str());
    return std::nullopt;
  }
  if (auto held = held_->Find(p, *stamp)) return *held;
  auto read = ReadStamped(p);
  if (!read) return std::nullopt;
  // Kept under the stamp of the bytes read, which may differ from StatPath's if the file was
  // replaced in between.
  held_->Keep(p, read->stamp, read->bytes);
  return std::move(read->bytes);
}

std::optional<std::string> FilesystemCache::GetHeld(std::string_view ns, std::string_view card_id) const {
  std::string p = path(ns, card_id);
  if (p.empty()) return std::nullopt;
  auto stamp = StatPath(p);
  // Unlike Get, nothing is forgotten or deleted here; an expired or changed entry is left for Get
  // to handle.
  if (!stamp || Expired(stamp->mtime)) return std::nullopt;
  if (auto held = held_->Find(p, *stamp)) return *held;
  return std::nullopt;
}

Status FilesystemCache::Set(std::string_view ns, std::string_view card_id, std::string_view bytes) const {
  std::string p = path(ns, card_id);
  if (p.empty()) return Fail(Error::InvalidArgument("invalid cache key"));
  fs::path dir = fs::path(p).parent_path();
  if (auto s = MakeDirs(dir.string()); !s) return Fail(s.error());
  // The temporary file sits in the target's directory, so the rename stays on one file system and
  // replaces the entry in one step.
  std::string tmp = p + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail(Error::IO("create " + tmp + ": " + std::strerror(errno)));
  Status written = WriteAll(fd, bytes);
  // mkstemp creates the file with mode 0600; readers of the cache get 0644.
  if (written && ::fchmod(fd, 0644) != 0) written = Fail(Error::IO(std::string("chmod: ") + std::strerror(errno)));
  // The stamp the file keeps once renamed into place.
  struct stat st;
  // Rename keeps the inode and the mtime, so this stamp is the one a later StatPath sees.
  if (written && ::fstat(fd, &st) != 0) written = Fail(Error::IO(std::string("stat: ") + std::strerror(errno)));
  // Close is reported only when nothing failed before, keeping the first error.
  if (::close(fd) != 0 && written) written = Fail(Error::IO(std::string("close: ") + std::strerror(errno)));
  if (written && std::rename(tmp.c_str(), p.c_str()) != 0)
    written = Fail(Error::IO("rename " + tmp + ": " + std::strerror(errno)));
  if (!written) {
    ::unlink(tmp.c_str());
    // After a failure the entry on disk is uncertain, so memory must not answer for it.
    held_->Forget(p);
    return written;
  }
  held_->Keep(p, StampOf(st), bytes);
  return written;
}

Status FilesystemCache::SetUntil(std::string_view ns, std::string_view card_id, std::string_view bytes,
                                 std::chrono::system_clock::time_point expires_by) const {
  if (auto s = Set(ns, card_id, bytes); !s) return s;
  auto latest = std::chrono::time_point_cast<fs::file_time_type::duration>(
      std::chrono::file_clock::from_sys(expires_by) - ttl_);
  // latest is expires_by minus the TTL: with a 300 s TTL and expires_by 120 s away, the mtime is
  // set 180 s back, so the entry expires in 120 s. When expires_by is at least a TTL away, the
  // file's own age already suffices.
  if (latest >= clock_()) return {};
  std::error_code ec;
  // The new mtime changes the stamp, so the held entry no longer matches and the next Get rereads
  // the file.
  fs::last_write_time(path(ns, card_id), latest, ec);
  if (!ec) return {};
  // An entry that would outlive its content must not stay.
  (void)Delete(ns, card_id);
  return Fail("set age of " + path(ns, card_id) + ": " + ec.message());
}

Status FilesystemCache::Delete(std::string_view ns, std::string_view card_id) const {
  std::string p = path(ns, card_id);
  if (p.empty()) return Fail(Error::InvalidArgument("invalid cache key"));
  // Memory is forgotten first, even when unlink then fails with a missing file.
  held_->Forget(p);
  if (::unlink(p.c_str()) != 0) return Fail(Error::IO("remove " + p + ": " + std::strerror(errno)));
  return {};
}

Status FilesystemCache::DeleteMany(std::string_view ns, const std::vector<std::string>& card_ids) const {
  if (!SafeComponent(ns)) return Fail(Error::InvalidArgument("invalid cache key"));
  std::unordered_set<std::string> names;
  for (const std::string& id : card_ids) {
    // Ids that could leave the namespace's directory are skipped without error.
    if (!SafeComponent(id)) continue;
    names.insert(id + ".html");
    held_->Forget(path(ns, id));  // in memory only: no call
  }
  std::string dir = this->dir(ns);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return {};
    return Fail(Error::IO("list " + dir + ": " + std::strerror(errno)));
  }
  Status result;
  while (dirent* e = ::readdir(d)) {
    // Temporary files and entries of other cards do not match an "id.html" name and are left in
    // place.
    if (!names.contains(e->d_name)) continue;
    std::string p = dir + "/" + e->d_name;
    // A file already gone is fine; the first other error is kept while the remaining names are
    // still removed.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT && result)
      result = Fail(Error::IO("remove " + p + ": " + std::strerror(errno)));
  }
  ::closedir(d);
  return result;
}

Status FilesystemCache::InvalidateAll(std::string_view ns) const {
  if (!SafeComponent(ns)) return Fail(Error::InvalidArgument("invalid cache key"));
  std::string dir = this->dir(ns);
  // The trailing slash keeps namespace "ab" from forgetting the entries of "abc".
  held_->ForgetUnder(dir + "/");
  std::error_code ec;
  // remove_all reports no error for a directory that does not exist.
  fs::remove_all(dir, ec);
  if (ec) return Fail(Error::IO("remove " + std::string(ns) + ": " + ec.message()));
  return {};
}

}  // namespace quorvin::cache
