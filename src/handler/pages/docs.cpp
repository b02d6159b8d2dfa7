/*
 * Serves the documentation page. NewDocsHandler loads and parses the docs template once, and each
 * request executes it with HasDownloads taken from downloadsExist, which checks the archive paths
 * against the filesystem on every call.
 */
#include "platform/file.h"
#include "handler/pages/docs.h"

#include <sys/stat.h>

#include <filesystem>

namespace quorvin::handler {

namespace {

// The archives the page offers, in the order they are looked up.
constexpr const char* kDownloads[] = {
    "static/downloads/quorvin-windows-amd64.zip",
    "static/downloads/quorvin-linux-amd64.zip",
    "static/downloads/quorvin-darwin-arm64.zip",
};

}  // namespace

void DocsHandler::ServeHTTP(http::Request&, http::Response& res) const {
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.status = 200;
  auto html = tmpl_.Execute("docs", tmpl::Value(tmpl::Table{{"HasDownloads", downloadsExist()}}));
  if (html) res.body = std::move(*html);
}

Result<std::shared_ptr<DocsHandler>> NewDocsHandler(const std::string& templateDir) {
  auto text = ReadFile((std::filesystem::path(templateDir) / "layouts" / "docs.html").string());
  if (!text) return Fail(text.error());
  auto t = tmpl::Template::Parse("docs", *text);
  if (!t) return Fail(t.error());
  // Parsing can succeed without defining a template named "docs", so that case is refused here
  // instead of turning into an empty body on each request.
  if (!t->Has("docs")) return Fail("template: docs: no template \"docs\"");
  return std::make_shared<DocsHandler>(std::move(*t));
}

bool downloadsExist() {
  for (const char* path : kDownloads) {
    struct stat st;
    if (::stat(path, &st) != 0 && errno == ENOENT) return false;
  }
  return true;
}

}  // namespace quorvin::handler
