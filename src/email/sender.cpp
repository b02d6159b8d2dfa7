#include "email/sender.h"

#include <iostream>

#include "email/message.h"

namespace quorvin::email {

Sender New(std::string host, int port, std::string user, std::string pass, std::string from,
           SmtpOptions options) {
  Sender s;
  s.Host = std::move(host);
  s.Port = port;
  s.User = std::move(user);
  s.Pass = std::move(pass);
  s.From = std::move(from);
  s.options = std::move(options);
  return s;
}

Status Sender::SendWelcome(std::string_view to, std::string_view ns, std::string_view apiKey,
                           std::string_view baseURL) const {
  if (Host.empty()) {
    // One write per notice, so concurrent notices do not interleave.
    std::ostream& out = devOut ? *devOut : std::cout;
    out << devNotice(to, baseURL, ns) << std::flush;
    return {};
  }
  if (From.find_first_of("\r\n") != std::string::npos)
    return Fail("smtp: a line must not contain CR or LF");
  std::string msg = welcomeMessage(to, welcomeBody(baseURL, ns, apiKey));
  SmtpServer server{Host, Port, User, Pass};
  return SendMail(server, options, bareAddress(From), to, msg);
}

}  // namespace quorvin::email
