// The static files under /static/, confined to the static directory.
#pragma once

#include <functional>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace quorvin::handler {

// Serves req.path below "/static/" from static_dir. A path that resolves
// outside the directory is answered by not_found (the 404 error page).
void ServeStatic(const http::Request& req, http::Response& res, const std::string& static_dir,
                 const std::function<void(http::Response&)>& not_found);

}  // namespace quorvin::handler
