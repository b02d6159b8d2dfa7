/*
 * Serves a directory tree over HTTP. ServeFileTree rejects ".." paths, stats the mapped path, then
 * redirects to the canonical slash form, serves index.html or a sorted listing for a directory, or
 * hands a regular file to ServeRegularFile. That function handles the conditional headers and a
 * single byte range, and picks a type by extension or by sniffing.
 */
#include "platform/http/file_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/file.h"
#include "platform/http/url.h"
#include "platform/text.h"

namespace quorvin::http {

namespace {

// Splits on '/' and checks each element, so "a/../b" and a trailing ".." match but "a..b" does
// not. Letting i reach size() makes sure the last element is also checked.
bool ContainsDotDot(std::string_view p) {
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// A redirect relative to the current path, keeping the query.
void LocalRedirect(const Request& req, Response& res, const std::string& target) {
  std::string loc = target;
  if (!req.raw_query.empty()) loc += "?" + req.raw_query;
  res.status = 301;
  res.headers.Set("Location", loc);
}

std::string SniffType(std::string_view head) {
  auto starts = [&](std::string_view p) { return head.substr(0, p.size()) == p; };
  // HTML markers may follow leading white space and match without case, while the binary
  // signatures must start at byte 0.
  std::string_view trimmed = head.substr(std::min(head.size(), head.find_first_not_of(kASCIISpace)));
  auto ci_starts = [&](std::string_view p) { return AsciiStartsWithFold(trimmed, p); };
  if (ci_starts("<!doctype html") || ci_starts("<html") || ci_starts("<head") || ci_starts("<body"))
    return "text/html; charset=utf-8";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("PK\x03\x04")) return "application/zip";
  // Any control byte other than tab, line feed, vertical tab, form feed, carriage return and
  // escape marks the data as binary; otherwise it is plain text.
  for (unsigned char c : head)
    if (c < 0x09 || (c > 0x0d && c < 0x20 && c != 0x1b)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

// Parses "bytes=a-b" for a file of the given size. nullopt: no usable single
// range (serve the whole file); {-1,-1}: unsatisfiable.
std::optional<std::pair<int64_t, int64_t>> ParseRange(std::string_view h, int64_t size) {
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  // A list of ranges is not served in parts; the whole file goes out with 200.
  if (h.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: whole file
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto num = [](std::string_view s, int64_t& out) {
    // At most 18 digits keeps out * 10 within int64_t.
    if (s.empty() || s.size() > 18) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  int64_t start = 0, end = 0;
  if (a.empty()) {  // suffix range: the last b bytes
    if (!num(b, end)) return std::nullopt;
    if (end == 0) return std::make_pair(-1, -1);
    // A suffix longer than the file is clamped: bytes=-500 on a 100-byte file gives 0-99.
    start = std::max<int64_t>(0, size - end);
    return std::make_pair(start, size - 1);
  }
  if (!num(a, start)) return std::nullopt;
  // A start at or past the end cannot be satisfied, while an end past the file is clamped:
  // bytes=90-200 on 100 bytes gives 90-99.
  if (start >= size) return std::make_pair(-1, -1);
  if (b.empty()) return std::make_pair(start, size - 1);
  if (!num(b, end) || end < start) return std::nullopt;
  return std::make_pair(start, std::min(end, size - 1));
}

void ServeListing(const Request& req, Response& res, const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st{};
      // Subdirectories get a trailing slash so that their relative links resolve inside them.
      if (::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) n += "/";
      names.push_back(n);
    }
    ::closedir(d);
  } else {
    return PlainError(res, 500, "Error reading directory");
  }
  std::sort(names.begin(), names.end());
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  // The name is path-escaped for the link and then HTML-escaped, because both the URL and the
  // markup need their own quoting.
  for (const auto& n : names) body += "<a href=\"" + HTMLEscape(PathEscape(n)) + "\">" + HTMLEscape(n) + "</a>\n";
  body += "</pre>\n";
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.body = std::move(body);
  (void)req;
}

void ServeRegularFile(const Request& req, Response& res, const std::string& path, const struct stat& st) {
  int64_t mtime = st.st_mtim.tv_sec;
  std::string ims = req.Header("If-Modified-Since");
  std::string ius = req.Header("If-Unmodified-Since");
  if (!ius.empty()) {
    int64_t t = ParseHTTPDate(ius);
    // A file changed after the given time fails the precondition with 412; an unparsable date (-1)
    // is ignored.
    if (t >= 0 && mtime > t) {
      res.status = 412;
      return;
    }
  }
  res.headers.Set("Last-Modified", FormatHTTPDate(mtime));
  // Only GET and HEAD honour If-Modified-Since. Times are in whole seconds, so a file modified
  // exactly at t counts as unchanged.
  if ((req.method == "GET" || req.method == "HEAD") && !ims.empty()) {
    int64_t t = ParseHTTPDate(ims);
    if (t >= 0 && mtime <= t) {
      res.headers.Del("Content-Type");
      res.status = 304;
      return;
    }
  }
  auto read = ReadFile(path);
  if (!read) return PlainError(res, 500, "500 Internal Server Error");
  std::string data = std::move(*read);
  std::string type = ContentTypeByExtension(path);
  if (type.empty()) type = SniffType(std::string_view(data).substr(0, 512));
  res.headers.Set("Content-Type", type);
  res.headers.Set("Accept-Ranges", "bytes");
  std::string range = req.Header("Range");
  std::string if_range = req.Header("If-Range");
  // If-Range must equal the file's time exactly, and an unparsable date never does; otherwise the
  // range is dropped and the full file is sent.
  if (!if_range.empty() && ParseHTTPDate(if_range) != mtime) range.clear();
  auto size = static_cast<int64_t>(data.size());
  if (auto r = range.empty() ? std::nullopt : ParseRange(range, size)) {
    // ParseRange reports an unsatisfiable range as {-1,-1}; the 416 answer carries Content-Range
    // with the total size.
    if (r->first < 0) {
      res.headers.Set("Content-Range", "bytes */" + std::to_string(size));
      return PlainError(res, 416, "invalid range: failed to overlap");
    }
    res.status = 206;
    res.headers.Set("Content-Range", "bytes " + std::to_string(r->first) + "-" + std::to_string(r->second) + "/" +
                                         std::to_string(size));
    res.body = data.substr(static_cast<size_t>(r->first), static_cast<size_t>(r->second - r->first + 1));
    return;
  }
  res.body = std::move(data);
}

}  // namespace

std::string ContentTypeByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot followed later by a slash belongs to a directory name, so "a.d/file" has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"}, {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"}, {".avif", "image/avif"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
      {".pdf", "application/pdf"}, {".zip", "application/zip"}, {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"}, {".mp4", "video/mp4"}, {".webm", "video/webm"},
      {".m3u8", "application/vnd.apple.mpegurl"},
  };
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  return "";
}

std::string FormatHTTPDate(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

int64_t ParseHTTPDate(std::string_view text) {
  std::string s(text);
  for (const char* fmt : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), fmt, &tm);
    // strptime must consume the whole text, and timegm reads the fields as UTC.
    if (end != nullptr && *end == '\0') return static_cast<int64_t>(timegm(&tm));
  }
  return -1;
}

void ServeFileTree(const Request& req, Response& res, const std::string& root, std::string_view rel) {
  // Both the decoded URL path and rel are checked before any file system call.
  if (ContainsDotDot(req.path) || ContainsDotDot(rel)) return PlainError(res, 400, "invalid URL path");
  if (req.path.ends_with("/index.html")) return LocalRedirect(req, res, "./");
  while (rel.ends_with('/')) rel.remove_suffix(1);
  std::string path = root;
  if (!rel.empty()) path += "/" + std::string(rel);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // stat's errno picks the status: a permission failure gives 403, a missing file or a file used
    // as a directory gives 404, and anything else gives 500.
    if (errno == EACCES) return PlainError(res, 403, "403 Forbidden");
    if (errno == ENOENT || errno == ENOTDIR) return PlainError(res, 404, "404 page not found");
    return PlainError(res, 500, "500 Internal Server Error");
  }
  std::string_view url = req.path;
  if (S_ISDIR(st.st_mode)) {
    if (!url.ends_with('/')) {
      size_t slash = url.rfind('/');
      // The redirect names only the last segment plus '/', relative to the current URL:
      // "/docs/api" goes to "api/".
      return LocalRedirect(req, res, std::string(url.substr(slash + 1)) + "/");
    }
    std::string index = path + "/index.html";
    struct stat ist{};
    if (::stat(index.c_str(), &ist) == 0 && S_ISREG(ist.st_mode)) return ServeRegularFile(req, res, index, ist);
    if (::access(path.c_str(), R_OK | X_OK) != 0) return PlainError(res, 403, "403 Forbidden");
    return ServeListing(req, res, path);
  }
  if (url.ends_with('/')) {
    // A file asked for as a directory goes to its plain name.
    std::string_view trimmed = url.substr(0, url.size() - 1);
    // "/docs/a.txt/" goes to "../a.txt", which resolves back to "/docs/a.txt".
    return LocalRedirect(req, res, "../" + std::string(trimmed.substr(trimmed.rfind('/') + 1)));
  }
  if (::access(path.c_str(), R_OK) != 0) return PlainError(res, 403, "403 Forbidden");
  ServeRegularFile(req, res, path, st);
}

}  // namespace quorvin::http
