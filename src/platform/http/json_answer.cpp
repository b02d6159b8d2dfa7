#include "platform/http/json_answer.h"

#include <nlohmann/json.hpp>

namespace quorvin::http {

template <typename J>
static void WriteAny(http::Response& res, int status, const J& v) {
  res.headers.Set("Content-Type", "application/json");
  res.status = status;
  res.body.clear();
  if (status == 204) return;
  if (auto text = json::Encode(v)) {
    res.body = std::move(*text);
    res.body.push_back('\n');
  }
}

void WriteJSON(http::Response& res, int status, const json::Value& v) { WriteAny(res, status, v); }
void WriteJSON(http::Response& res, int status, const json::Record& v) { WriteAny(res, status, v); }

void WriteError(http::Response& res, int status, std::string_view message) {
  json::Value v = json::Value::object();
  v["error"] = std::string(message);
  WriteJSON(res, status, v);
}

}  // namespace quorvin::http
