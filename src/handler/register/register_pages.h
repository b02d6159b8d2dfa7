// The two built-in registration pages: the sign-up form and the success
// page. Unlike every other page they are not read from template files.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/response.h"

namespace quorvin::handler {

// What the registration pages are drawn from.
struct RegisterFormData {
  std::string Namespace;       // the new namespace; set only on success
  std::string Email;           // as entered, trimmed
  std::string Name;            // as entered, trimmed
  std::string UseType;         // "personal" or "professional" as submitted
  std::string Company;         // as entered, trimmed
  bool TermsAccepted = false;  // whether the terms were accepted
  std::string Message;         // on success, the new API key
  std::string Error;           // shown above the form; empty when none
};

// Writes a registration answer (status 200, HTML). With success set and a
// namespace and key present, sets the API key cookie and writes the
// success page; otherwise writes the form page filled from data.
void render(http::Response& res, bool success, std::string_view apiKey, const RegisterFormData& data);

// Writes the success page for data.Namespace with the key data.Message.
void renderSuccessPage(http::Response& res, const RegisterFormData& data);

// The text with &, <, > and " replaced by their entities (&quot; for the
// quote, apostrophes kept) in one pass, for the sign-up pages' attribute
// values and text content alike.
std::string escape(std::string_view s);

}  // namespace quorvin::handler
