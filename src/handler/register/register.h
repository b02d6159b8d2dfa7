// The sign-up endpoint /register: the form on GET, account creation on POST.
#pragma once

#include <memory>
#include <string>

#include "db/admin_db.h"
#include "email/sender.h"
#include "handler/register/register_pages.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"

namespace quorvin::handler {

// Creates accounts: validates the form, draws a namespace and an API key,
// stores the account, creates the namespace database with a first dashboard
// of sample cards, sends the welcome e-mail and sets the key cookie. Its
// members are read-only after construction, so one handler serves all
// request threads.
class RegisterHandler {
 public:
  RegisterHandler(std::shared_ptr<db::AdminDB> admin, std::shared_ptr<const email::Sender> sender,
                  std::string baseURL, std::string dataDir);

  // GET shows the empty form, POST registers; other methods get the 405
  // error page.
  void ServeHTTP(http::Request& req, http::Response& res) const;

 private:
  void registerAccount(http::Request& req, http::Response& res) const;
  // Creates the first dashboard and the sample cards; an error message for
  // the form when the database or the dashboard cannot be created.
  std::string createFirstDashboard(const std::string& ns) const;

  std::shared_ptr<db::AdminDB> admin_;
  std::shared_ptr<const email::Sender> sender_;
  std::string baseURL_;
  std::string dataDir_;
};

// Builds the registration handler (assembly step 6).
std::shared_ptr<RegisterHandler> NewRegisterHandler(std::shared_ptr<db::AdminDB> admin,
                                                    std::shared_ptr<const email::Sender> sender,
                                                    std::string baseURL, std::string dataDir);

// Reads the submitted fields (body first, then query): e-mail, name and
// company trimmed, use type as sent, terms accepted for exactly "on" or
// "true". Fails with "Invalid form data" when the urlencoded body is
// malformed.
Result<RegisterFormData> readRegisterForm(const http::Request& req);

// The first rule the form breaks, as the message shown above the form, or
// the empty text when it is valid.
std::string validateRegisterForm(const RegisterFormData& form);

// The text without white space (as Unicode defines it) at both ends.
std::string trimSpace(std::string_view s);

}  // namespace quorvin::handler
