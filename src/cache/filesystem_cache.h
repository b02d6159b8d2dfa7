// The on-disk cache of rendered card HTML: one file per card under one
// directory per namespace, aged by the file's modification time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quorvin::cache {

// Rendered cards on disk, safe to use from many threads at once. The files
// are the cache; entries lately read or written are also held in memory
// (bounded in size) and answered from there while their file is unchanged,
// which costs one file status read instead of a whole read.
class FilesystemCache {
 public:
  using Clock = std::function<std::filesystem::file_time_type()>;

  // A cache under base_dir whose entries live ttl_seconds (0 or less: every
  // read is a miss). clock stands in for the file system's clock in tests.
  FilesystemCache(std::string base_dir, int64_t ttl_seconds, Clock clock = nullptr);

  // The cached bytes when the entry exists, is not older than the time to
  // live and can be read; an expired entry is deleted and is a miss.
  std::optional<std::string> Get(std::string_view ns, std::string_view card_id) const;
  // Get from memory alone: the bytes when the entry is held, its file
  // unchanged since and not expired; nullopt otherwise, when Get would have
  // to read, delete or find nothing. Reads one file status, no file.
  std::optional<std::string> GetHeld(std::string_view ns, std::string_view card_id) const;
  // Stores bytes for the card, replacing an earlier entry atomically (a
  // temporary file renamed into place), so readers never see part of one.
  Status Set(std::string_view ns, std::string_view card_id, std::string_view bytes) const;
  // Set, for an entry that must not be served after expires_by (a card that
  // turns stale then): its age is set so that it expires by that instant.
  Status SetUntil(std::string_view ns, std::string_view card_id, std::string_view bytes,
                  std::chrono::system_clock::time_point expires_by) const;
  // Removes the card's entry; a missing entry is an error callers may ignore.
  Status Delete(std::string_view ns, std::string_view card_id) const;
  // Removes the entries of many cards of one namespace: the directory is
  // listed once and only entries found there are removed, so a card without
  // an entry costs no call. Missing entries (or directory) are fine.
  Status DeleteMany(std::string_view ns, const std::vector<std::string>& card_ids) const;
  // Removes the namespace's directory with all its entries; none is fine.
  Status InvalidateAll(std::string_view ns) const;

  // The file path of an entry: base/namespace/cardid.html. Empty when the
  // namespace or id could lead outside the namespace's directory.
  std::string path(std::string_view ns, std::string_view card_id) const;
  // The directory of a namespace's entries: base/namespace, joined as
  // std::filesystem would (no doubled slash, no slash after an empty base).
  std::string dir(std::string_view ns) const;

  // The cache directory.
  const std::string& baseDir() const { return base_dir_; }

  // Bytes of the entries held in memory now; never above kMaxHeldBytes.
  size_t HeldBytes() const;

  // The most memory the held entries take, and the largest entry held;
  // larger entries are served from their files only.
  static constexpr size_t kMaxHeldBytes = 64 << 20;
  static constexpr size_t kMaxHeldEntryBytes = 1 << 20;

 private:
  struct Held;
  bool Expired(std::filesystem::file_time_type mtime) const;

  std::string base_dir_;
  std::chrono::nanoseconds ttl_;
  Clock clock_;
  std::shared_ptr<Held> held_;
};

// Creates the cache of the assembly.
inline FilesystemCache New(std::string base_dir, int64_t ttl_seconds) {
  return FilesystemCache(std::move(base_dir), ttl_seconds);
}

}  // namespace quorvin::cache
