/*
 * Loads the OpenAPI file at start-up, parsing it only to confirm it is a JSON object, and keeps
 * the original text. The handler lambda holds that text through a shared pointer and sends it as
 * the body of every GET or HEAD.
 */
#include "handler/api/openapi.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/http/request.h"
#include "platform/http/json_answer.h"
#include "platform/json/writer.h"

namespace quorvin::handler {

Result<std::string> LoadOpenAPIDocument(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  auto parsed = json::Parse(*text);
  if (!parsed) return Fail(path + ": " + parsed.error().message());
  if (!parsed->is_object()) return Fail(path + ": not a JSON object");
  // The unparsed text is returned, so the served bytes match the file exactly.
  return std::move(*text);
}

http::Handler NewOpenAPIHandler(std::string document) {
  auto doc = std::make_shared<const std::string>(std::move(document));
  return [doc](http::Request& req, http::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") return http::WriteError(res, 405, "method not allowed");
    if (doc->empty()) return http::WriteError(res, 404, "API description not installed");
    res.status = 200;
    res.headers.Set("Content-Type", "application/json");
    res.body = *doc;
  };
}

}  // namespace quorvin::handler
