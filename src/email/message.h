// Texts of the welcome e-mail and of the development notice that replaces it
// when no mail server is configured.
#pragma once

#include <string>
#include <string_view>

namespace quorvin::email {

// The subject line's text.
inline constexpr std::string_view kWelcomeSubject = "Your Quorvin Dashboard is Ready";

// The body: dashboard link baseURL + "/d/" + ns, the API key and the advice
// lines, separated by LF, without a final line end.
std::string welcomeBody(std::string_view baseURL, std::string_view ns, std::string_view apiKey);

// The message handed to DATA: "To:" and "Subject:" lines ending in CR LF, an
// empty line, then body.
std::string welcomeMessage(std::string_view to, std::string_view body);

// The notice printed instead of sending: recipient, subject and dashboard
// link, never the API key.
std::string devNotice(std::string_view to, std::string_view baseURL, std::string_view ns);

// The address for MAIL FROM: the part in angle brackets of
// "Display Name <addr>", otherwise from unchanged.
std::string bareAddress(std::string_view from);

}  // namespace quorvin::email
