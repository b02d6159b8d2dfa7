// Serving files of one directory: content types, Last-Modified, conditional
// and byte-range requests, index.html or a listing for directories.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace quorvin::http {

// Answers req with the file or directory at root + "/" + rel, where rel is
// the request path below the mount point (e.g. "vendor/x.js", "" for the
// root). Behaviour: a ".." element in rel gives 400 "invalid URL path"; a
// path ending in "/index.html" redirects to "./"; a directory without its
// trailing slash redirects to it; missing files 404, unreadable ones 403.
void ServeFileTree(const Request& req, Response& res, const std::string& root, std::string_view rel);

// The content type for a file name's extension, or "" when unknown.
std::string ContentTypeByExtension(std::string_view name);

// Formats a Unix time as an HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT").
std::string FormatHTTPDate(int64_t unix_seconds);

// Parses an HTTP date (IMF-fixdate, RFC 850 or asctime form); -1 when malformed.
int64_t ParseHTTPDate(std::string_view text);

}  // namespace quorvin::http
