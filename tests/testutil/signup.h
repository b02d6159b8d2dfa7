// Signs up through the real registration form of a running server.
#pragma once

#include <string>

#include "testutil/server_process.h"

namespace quorvin::testutil {

// The namespace and API key that a sign-up's success page shows.
struct Registered {
  std::string ns;
  std::string key;
};

// Posts the sign-up form with the (form-encoded) e-mail address and reads
// the new namespace and key from the success page; a failure is reported
// as a test failure and leaves the fields empty.
Registered Register(const ServerProcess& server, const std::string& email);

}  // namespace quorvin::testutil
