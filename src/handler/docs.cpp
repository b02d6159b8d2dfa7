/*
 * Serves the documentation page from the "docs" template, parsed once from layouts/docs.html under
 * the template directory when the handler is made. On each request it tells the template whether
 * every download archive is present.
 */
#include "handler/docs.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorvin::handler {

namespace {

// The archives the page offers, in the order they are looked up.
constexpr const char* kDownloads[] = {
    "static/downloads/quorvin-windows-amd64.zip",
    "static/downloads/quorvin-linux-amd64.zip",
    "static/downloads/quorvin-darwin-arm64.zip",
};

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  // A directory gets its own message; an error from the check itself is ignored and left to the
  // open below.
  if (std::filesystem::is_directory(path, ec)) return Fail("read " + path.string() + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return Fail("read " + path.string() + ": read error");
  return out.str();
}

}  // namespace

void DocsHandler::ServeHTTP(http::Request&, http::Response& res) const {
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.status = 200;
  // If the template fails, the answer keeps status 200 with an empty body.
  auto html = tmpl_.Execute("docs", tmpl::Value(tmpl::Table{{"HasDownloads", downloadsExist()}}));
  if (html) res.body = std::move(*html);
}

Result<std::shared_ptr<DocsHandler>> NewDocsHandler(const std::string& templateDir) {
  auto text = readWholeFile(std::filesystem::path(templateDir) / "layouts" / "docs.html");
  if (!text) return Fail(text.error());
  auto t = tmpl::Template::Parse("docs", *text);
  if (!t) return Fail(t.error());
  if (!t->Has("docs")) return Fail("template: docs: no template \"docs\"");
  return std::make_shared<DocsHandler>(std::move(*t));
}

bool downloadsExist() {
  for (const char* path : kDownloads) {
    struct stat st;
    // The relative paths resolve against the working directory. Only ENOENT counts as absent, so a
    // stat that fails for another reason still counts the archive as present.
    if (::stat(path, &st) != 0 && errno == ENOENT) return false;
  }
  return true;
}

}  // namespace quorvin::handler
