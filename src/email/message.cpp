/*
 * Builds the welcome mail texts by appending pieces to one string each. welcomeBody makes the
 * LF-separated body, and welcomeMessage puts CR LF header lines and an empty line before such a
 * body for DATA. devNotice makes the printed development text, which leaves out the key, and
 * bareAddress strips a display name from a sender.
 */
#include "email/message.h"

namespace quorvin::email {

std::string welcomeBody(std::string_view baseURL, std::string_view ns, std::string_view apiKey) {
  std::string b;
  b += "Your dashboard URL:\n";
  // The body uses LF alone; SendMail's encodeData later turns each bare LF into CR LF.
  b.append(baseURL).append("/d/").append(ns).append("\n");
  b += "\n";
  b += "Your API Key:\n";
  b.append(apiKey).append("\n");
  b += "\n";
  b += "Your API key protects write operations (creating / updating / deleting dashboards and "
       "cards).\n";
  b += "Keep it safe. If you lose it, you can regenerate it from the dashboard settings.\n";
  b += "\n";
  // No final line end here; encodeData adds one when the message is sent.
  b += "Bookmark this link. It is your private access to your dashboards.";
  return b;
}

std::string welcomeMessage(std::string_view to, std::string_view body) {
  std::string m;
  m.append("To: ").append(to).append("\r\n");
  m.append("Subject: ").append(kWelcomeSubject).append("\r\n");
  m += "\r\n";
  m.append(body);
  return m;
}

std::string devNotice(std::string_view to, std::string_view baseURL, std::string_view ns) {
  std::string n;
  n.append("[DEV EMAIL] To: ").append(to).append("\n");
  n.append("Subject: ").append(kWelcomeSubject).append("\n");
  n += "\n";
  n.append("Your dashboard URL: ").append(baseURL).append("/d/").append(ns).append("\n");
  n += "\n";
  n += "Bookmark this link. It is your private access to your dashboards.\n";
  return n;
}

std::string bareAddress(std::string_view from) {
  size_t open = from.rfind('<');
  if (open == std::string_view::npos || from.empty() || from.back() != '>') return std::string(from);
  return std::string(from.substr(open + 1, from.size() - open - 2));
}

}  // namespace quorvin::email
