/*
 * Encodes a JSON value or record and hands the text to WriteEncodedJSON, which sets the content
 * type, status and body. WriteError wraps the message in an object first.
 */
#include "platform/http/json_answer.h"

#include <nlohmann/json.hpp>

namespace quorvin::http {

template <typename J>
static void WriteAny(http::Response& res, int status, const J& v) {
  std::string body;
  // A failed encode or a 204 leaves the body empty, and WriteEncodedJSON empties a 204 body again
  // for callers that use it directly.
  if (auto text = json::Encode(v); text && status != 204) {
    body = std::move(*text);
    body.push_back('\n');
  }
  WriteEncodedJSON(res, status, std::move(body));
}

void WriteEncodedJSON(http::Response& res, int status, std::string body) {
  res.headers.Set("Content-Type", "application/json");
  res.status = status;
  res.body = status == 204 ? std::string() : std::move(body);
}

void WriteJSON(http::Response& res, int status, const json::Value& v) { WriteAny(res, status, v); }
void WriteJSON(http::Response& res, int status, const json::Record& v) { WriteAny(res, status, v); }

void WriteError(http::Response& res, int status, std::string_view message) {
  json::Value v = json::Value::object();
  v["error"] = std::string(message);
  WriteJSON(res, status, v);
}

}  // namespace quorvin::http
