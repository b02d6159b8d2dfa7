// The documentation page /docs for users of the service and its API.
#pragma once

#include <memory>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "platform/tmpl/template.h"

namespace quorvin::handler {

// Serves the "docs" template on /docs and everything under /docs/, any
// method. The template is fixed at construction; the download archives are
// looked up on every request.
class DocsHandler {
 public:
  explicit DocsHandler(tmpl::Template t) : tmpl_(std::move(t)) {}

  // 200 with the page; HasDownloads tells the template whether to offer
  // the archives. A failing execution leaves the body empty.
  void ServeHTTP(http::Request& req, http::Response& res) const;

 private:
  tmpl::Template tmpl_;
};

// Reads and parses templateDir/layouts/docs.html as the template "docs"
// (assembly step 8); a missing or broken file is an error.
Result<std::shared_ptr<DocsHandler>> NewDocsHandler(const std::string& templateDir);

// True when static/downloads/quorvin-{windows-amd64,linux-amd64,darwin-arm64}.zip
// all exist relative to the working directory. Only "does not exist" counts
// as missing; any other failure to look counts as present.
bool downloadsExist();

}  // namespace quorvin::handler
