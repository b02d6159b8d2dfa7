// JSON answers: every API answer and error body goes through these. They
// live with the HTTP types so that the JSON codec knows nothing of HTTP.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/response.h"
#include "platform/json/writer.h"

namespace quorvin::http {

// Sets Content-Type "application/json", the status, and the value encoded
// compactly with a trailing newline. A 204 answer gets no body; a value that
// cannot be encoded leaves the body empty.
void WriteJSON(Response& res, int status, const json::Value& v);
void WriteJSON(Response& res, int status, const json::Record& v);

// The same for a value already encoded by WriteJSON (a body it wrote).
void WriteEncodedJSON(Response& res, int status, std::string body);

// Writes {"error": message} through WriteJSON.
void WriteError(Response& res, int status, std::string_view message);

}  // namespace quorvin::http
