#include "platform/file.h"
#include "handler/pages/errorpage.h"


#include <filesystem>
#include <memory>

#include "platform/tmpl/template.h"

namespace quorvin::handler {

namespace {

// Set once by InitErrorTemplate before the server starts; read-only after.
std::shared_ptr<const tmpl::Template>& errorTmpl() {
  static std::shared_ptr<const tmpl::Template> t;
  return t;
}

}  // namespace

Status InitErrorTemplate(const std::string& templates_dir) {
  namespace fs = std::filesystem;
  fs::path path = fs::path(templates_dir) / "layouts" / "error.html";
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (!ec && !exists) {
    errorTmpl().reset();
    return {};
  }
  auto text = ReadFile(path.string());
  if (!text) return Fail(text.error());
  // Parsed under the name "error": a file whose whole text is the page and
  // one that wraps it in {{define "error"}} both work.
  auto t = tmpl::Template::Parse("error", *text);
  if (!t) return Fail(t.error());
  errorTmpl() = std::make_shared<const tmpl::Template>(std::move(*t));
  return {};
}

void WriteErrorPage(http::Response& res, int code, std::string_view title, std::string_view message) {
  std::string code_text = std::to_string(code);
  if (const auto& t = errorTmpl()) {
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    res.status = code;
    tmpl::Table data{{"Code", code_text},
                     {"Title", std::string(title)},
                     {"Status", code_text + " " + std::string(title)},
                     {"Message", std::string(message)}};
    // A failing execution leaves the answer with its status and no body.
    if (auto html = t->Execute("error", tmpl::Value(std::move(data)))) res.body = std::move(*html);
    return;
  }
  res.status = code;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = code_text + " " + std::string(title) + "\n" + std::string(message) + "\n";
}

}  // namespace quorvin::handler
