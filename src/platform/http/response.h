// The response a handler fills in; the server writes it out afterwards.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/http/cookie.h"
#include "platform/http/headers.h"
#include "platform/http/stream.h"

namespace quorvin::http {

struct Request;

// Status, header fields and body of one answer. The body is sent whole; for
// HEAD requests the server sends the header fields only.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // Appends to the body.
  void Write(std::string_view data) { body.append(data); }
  // When set on a 200 answer to anything but HEAD, the answer is a stream:
  // the header goes out without a length, the body is dropped, and
  // stream(...) is called with the open stream. Unset otherwise (and then
  // destroyed without being called).
  StreamOpener stream;
  StreamOptions stream_options;

  // Adds a Set-Cookie field.
  void SetCookie(const Cookie& c) { headers.Add("Set-Cookie", c.Serialize()); }
};

// Writes a redirect to location with the given status; for GET and HEAD the
// body is a short HTML link to the target.
void Redirect(const Request& req, Response& res, std::string_view location, int status);

// Writes a plain-text error answer ("404 page not found" and the like).
void PlainError(Response& res, int status, std::string_view message);

// Escapes <, >, &, ' and " for HTML text and attribute values.
std::string HTMLEscape(std::string_view s);

// The standard reason phrase of a status code ("Not Found").
std::string_view StatusText(int status);

// A request handler: reads the request and fills in the response.
using Handler = std::function<void(Request&, Response&)>;

// A handler for the server's I/O threads: it answers only what it can answer
// at once from memory, without waiting on a lock held for long, a database
// or a disk read, and returns true then. Otherwise it returns false with the
// response untouched, and the request goes to the ordinary Handler on a
// worker thread. It never answers with a stream.
using QuickHandler = std::function<bool(const Request&, Response&)>;

}  // namespace quorvin::http
