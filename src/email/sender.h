// The welcome e-mail sender used by registration.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "email/smtp.h"
#include "platform/result.h"

namespace quorvin::email {

// Sends the welcome e-mail through the configured mail server, or prints a
// development notice when no server host is set. Read-only after creation;
// one Sender may serve many concurrent calls, each on its own connection.
struct Sender {
  std::string Host;  // SMTP server host; empty means development mode
  int Port = 587;    // SMTP server port
  std::string User;  // SMTP user; empty means no authentication
  std::string Pass;  // SMTP password
  std::string From;  // configured sender, "Name <addr>" or "addr"
  SmtpOptions options;
  // Destination of the development notice; null means standard output.
  std::ostream* devOut = nullptr;

  // Sends the dashboard link baseURL/d/ns and the API key to the address to.
  Status SendWelcome(std::string_view to, std::string_view ns, std::string_view apiKey,
                     std::string_view baseURL) const;
};

}  // namespace quorvin::email
