// JSON answers: every API answer and error body goes through these.
#pragma once

#include <string_view>

#include "platform/http/response.h"
#include "platform/json/writer.h"

namespace quorvin::json {

// Sets Content-Type "application/json", the status, and the value encoded
// compactly with a trailing newline. A 204 answer gets no body; a value that
// cannot be encoded leaves the body empty.
void WriteJSON(http::Response& res, int status, const Value& v);
void WriteJSON(http::Response& res, int status, const Record& v);

// Writes {"error": message} through WriteJSON.
void WriteError(http::Response& res, int status, std::string_view message);

}  // namespace quorvin::json
