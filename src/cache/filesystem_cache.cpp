#include "cache/filesystem_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include <cstring>
#include <sys/stat.h>

#include "platform/file.h"

namespace quorvin::cache {

namespace fs = std::filesystem;

namespace {

// A name that stays one path component: not empty, not "." or "..", and
// without separators or NUL.
bool SafeComponent(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::IO(std::string("write: ") + std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

FilesystemCache::FilesystemCache(std::string base_dir, int64_t ttl_seconds, Clock clock)
    : base_dir_(std::move(base_dir)),
      ttl_(std::chrono::seconds(ttl_seconds)),
      clock_(clock ? std::move(clock) : Clock([] { return fs::file_time_type::clock::now(); })) {}

std::string FilesystemCache::path(std::string_view ns, std::string_view card_id) const {
  if (!SafeComponent(ns) || !SafeComponent(card_id)) return {};
  return (fs::path(base_dir_) / std::string(ns) / (std::string(card_id) + ".html")).string();
}

std::optional<std::string> FilesystemCache::Get(std::string_view ns, std::string_view card_id) const {
  std::string p = path(ns, card_id);
  if (p.empty()) return std::nullopt;
  std::error_code ec;
  auto mtime = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  if (clock_() - mtime > ttl_) {
    fs::remove(p, ec);
    return std::nullopt;
  }
  auto bytes = ReadFile(p);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Status FilesystemCache::Set(std::string_view ns, std::string_view card_id, std::string_view bytes) const {
  std::string p = path(ns, card_id);
  if (p.empty()) return Fail(Error::InvalidArgument("invalid cache key"));
  fs::path dir = fs::path(p).parent_path();
  if (auto s = MakeDirs(dir.string()); !s) return Fail(s.error());
  std::string tmp = p + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail(Error::IO("create " + tmp + ": " + std::strerror(errno)));
  Status written = WriteAll(fd, bytes);
  if (written && ::fchmod(fd, 0644) != 0) written = Fail(Error::IO(std::string("chmod: ") + std::strerror(errno)));
  if (::close(fd) != 0 && written) written = Fail(Error::IO(std::string("close: ") + std::strerror(errno)));
  if (written && std::rename(tmp.c_str(), p.c_str()) != 0)
    written = Fail(Error::IO("rename " + tmp + ": " + std::strerror(errno)));
  if (!written) ::unlink(tmp.c_str());
  return written;
}

Status FilesystemCache::SetUntil(std::string_view ns, std::string_view card_id, std::string_view bytes,
                                 std::chrono::system_clock::time_point expires_by) const {
  if (auto s = Set(ns, card_id, bytes); !s) return s;
  auto latest = std::chrono::time_point_cast<fs::file_time_type::duration>(
      std::chrono::file_clock::from_sys(expires_by) - ttl_);
  if (latest >= clock_()) return {};
  std::error_code ec;
  fs::last_write_time(path(ns, card_id), latest, ec);
  if (!ec) return {};
  // An entry that would outlive its content must not stay.
  (void)Delete(ns, card_id);
  return Fail("set age of " + path(ns, card_id) + ": " + ec.message());
}

Status FilesystemCache::Delete(std::string_view ns, std::string_view card_id) const {
  std::string p = path(ns, card_id);
  if (p.empty()) return Fail(Error::InvalidArgument("invalid cache key"));
  if (::unlink(p.c_str()) != 0) return Fail(Error::IO("remove " + p + ": " + std::strerror(errno)));
  return {};
}

Status FilesystemCache::DeleteMany(std::string_view ns, const std::vector<std::string>& card_ids) const {
  if (!SafeComponent(ns)) return Fail(Error::InvalidArgument("invalid cache key"));
  std::unordered_set<std::string> names;
  for (const std::string& id : card_ids)
    if (SafeComponent(id)) names.insert(id + ".html");
  std::string dir = base_dir_ + "/" + std::string(ns);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return {};
    return Fail(Error::IO("list " + dir + ": " + std::strerror(errno)));
  }
  Status result;
  while (dirent* e = ::readdir(d)) {
    if (!names.contains(e->d_name)) continue;
    std::string p = dir + "/" + e->d_name;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT && result)
      result = Fail(Error::IO("remove " + p + ": " + std::strerror(errno)));
  }
  ::closedir(d);
  return result;
}

Status FilesystemCache::InvalidateAll(std::string_view ns) const {
  if (!SafeComponent(ns)) return Fail(Error::InvalidArgument("invalid cache key"));
  std::error_code ec;
  fs::remove_all(fs::path(base_dir_) / std::string(ns), ec);
  if (ec) return Fail(Error::IO("remove " + std::string(ns) + ": " + ec.message()));
  return {};
}

}  // namespace quorvin::cache
