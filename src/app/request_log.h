// The optional request log: one line per answered request on the process
// log, without query strings and with credentials in paths masked.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace quorvin::app {

// The path as it may appear in a log: no query; the segment after "api",
// "d" or "c" (a namespace, the read credential of its dashboards) becomes
// "{namespace}"; everything after "p" (a share token) becomes "{token}".
// Bytes outside printable ASCII, blanks and '%' are written as %XX.
std::string RedactedPath(std::string_view path);

// One log line: client address without port, method, redacted path,
// status, body bytes and duration in milliseconds.
std::string RequestLogLine(const http::Request& req, const http::Response& res, std::chrono::nanoseconds took);

// Wraps a handler so that every request it answers is logged through sink.
http::Handler WithRequestLog(http::Handler next, std::function<void(std::string_view)> sink);

}  // namespace quorvin::app
