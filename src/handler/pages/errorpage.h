// The error page with which every page handler reports a failure.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/response.h"
#include "platform/result.h"

namespace quorvin::handler {

// Loads templates_dir/layouts/error.html as the process-wide template
// "error". A missing file leaves the plain-text form in use; a file that
// cannot be read or parsed is an error. Called once at start-up, before
// any request is served.
Status InitErrorTemplate(const std::string& templates_dir);

// Writes the error page: the "error" template with Code, Title, Status
// ("404 Not Found") and Message when it is loaded, else the plain text
// "<code> <title>\n<message>\n".
void WriteErrorPage(http::Response& res, int code, std::string_view title, std::string_view message);

}  // namespace quorvin::handler
