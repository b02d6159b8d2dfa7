/*
 * Fills an HTTP response with JSON: both WriteJSON overloads share WriteAny, and WriteError wraps
 * its message in a one-member table sent the same way.
 */
#include "platform/json/respond.h"

namespace quorvin::json {

template <typename J>
static void WriteAny(http::Response& res, int status, const J& v) {
  res.headers.Set("Content-Type", "application/json");
  res.status = status;
  res.body.clear();
  // Content-Type and status are already set, so a 204 keeps them with an empty body.
  if (status == 204) return;
  if (auto text = Encode(v)) {
    res.body = std::move(*text);
    res.body.push_back('\n');
  }
}

void WriteJSON(http::Response& res, int status, const Value& v) { WriteAny(res, status, v); }
void WriteJSON(http::Response& res, int status, const Record& v) { WriteAny(res, status, v); }

void WriteError(http::Response& res, int status, std::string_view message) {
  Value v = Value::object();
  v["error"] = std::string(message);
  WriteJSON(res, status, v);
}

}  // namespace quorvin::json
