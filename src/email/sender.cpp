/*
 * Prints the development notice when Host is empty, otherwise builds the message and hands it to
 * SendMail.
 */
#include "email/sender.h"

#include <iostream>

#include "email/message.h"

namespace quorvin::email {

Status Sender::SendWelcome(std::string_view to, std::string_view ns, std::string_view apiKey,
                           std::string_view baseURL) const {
  if (Host.empty()) {
    // One write per notice, so concurrent notices do not interleave.
    std::ostream& out = devOut ? *devOut : std::cout;
    out << devNotice(to, baseURL, ns) << std::flush;
    return {};
  }
  // The whole From is checked, display name included, because bareAddress drops that part before
  // SendMail's own check.
  if (From.find_first_of("\r\n") != std::string::npos)
    return Fail("smtp: a line must not contain CR or LF");
  std::string msg = welcomeMessage(to, welcomeBody(baseURL, ns, apiKey));
  SmtpServer server{Host, Port, User, Pass};
  return SendMail(server, options, bareAddress(From), to, msg);
}

}  // namespace quorvin::email
