// /openapi.json: the OpenAPI description of the JSON API, a file of the
// deployment read once at start-up and served unchanged.
#pragma once

#include <string>

#include "platform/http/response.h"
#include "platform/result.h"

namespace quorvin::handler {

// Reads the document (must be a JSON object) from path.
Result<std::string> LoadOpenAPIDocument(const std::string& path);

// GET and HEAD answer the document as application/json (404 when it is
// empty: not installed); other methods 405.
http::Handler NewOpenAPIHandler(std::string document);

}  // namespace quorvin::handler
