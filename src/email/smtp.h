// A small SMTP client: one message per connection, with STARTTLS and PLAIN
// authentication. Asio and OpenSSL stay inside smtp.cpp.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvin::email {

// Transport settings for a mail server connection.
struct SmtpOptions {
  // PEM file of trusted certificate authorities; empty means the system's
  // default trust store.
  std::string ca_file;
  // Limit for resolving, connecting and each read, write or TLS handshake.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// Where to deliver and how to log in; an empty user means no authentication.
struct SmtpServer {
  std::string host;
  int port = 587;
  std::string user;
  std::string pass;
};

// Delivers msg (header lines and body, any line ends) from the address from
// to the address to: EHLO (HELO when refused), STARTTLS when offered, AUTH
// PLAIN when a user is set, MAIL, RCPT, DATA, QUIT. The first failure ends
// the exchange and is returned.
Status SendMail(const SmtpServer& server, const SmtpOptions& opts, std::string_view from,
                std::string_view to, std::string_view msg);

// Whether PLAIN credentials may be sent to host: only over TLS, or to a
// server named "localhost", "127.0.0.1" or "::1".
bool plainAuthAllowed(bool encrypted, std::string_view host);

// The DATA payload for msg: every bare LF becomes CR LF, lines starting with
// "." get another ".", and a final line end is added when missing. The
// terminating ".\r\n" is not included.
std::string encodeData(std::string_view msg);

}  // namespace quorvin::email
