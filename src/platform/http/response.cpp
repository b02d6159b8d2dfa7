/*
 * Helpers that build parts of an answer: Redirect and PlainError fill a Response in place,
 * overwriting its status and body. Redirect's link body uses HTMLEscape on the target and
 * StatusText for the link text.
 */
#include "platform/http/response.h"

#include "platform/http/request.h"

namespace quorvin::http {

// Maps each byte on its own, so multi-byte UTF-8 passes through unchanged; for example a"<b
// becomes a&#34;&lt;b.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void Redirect(const Request& req, Response& res, std::string_view location, int status) {
  res.status = status;
  res.headers.Set("Location", std::string(location));
  // Other methods get only the status and Location, and keep whatever body res already held.
  if (req.method == "GET" || req.method == "HEAD") {
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    // For location /a?x=1&y=2 and status 301 the body is <a href="/a?x=1&amp;y=2">Moved
    // Permanently</a>. followed by two newlines.
    res.body = "<a href=\"" + HTMLEscape(location) + "\">" + std::string(StatusText(status)) + "</a>.\n\n";
  }
}

// Other header fields already set on res are kept; the message gets a trailing newline.
void PlainError(Response& res, int status, std::string_view message) {
  res.status = status;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = std::string(message) + "\n";
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // An unlisted code yields an empty phrase, so Serialize writes a status line such as "HTTP/1.1
    // 418 " with nothing after the space.
    default: return "";
  }
}

}  // namespace quorvin::http
