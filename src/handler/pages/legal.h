// The short terms of service and privacy pages that the sign-up form links.
#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace quorvin::handler {

// GET /terms: what using this installation means, in a few sentences.
void ServeTerms(http::Request& req, http::Response& res);

// GET /privacy: what the server stores about an account and why.
void ServePrivacy(http::Request& req, http::Response& res);

}  // namespace quorvin::handler
