#include "handler/register/register.h"

#include <array>

#include "db/namespace_db.h"
#include "handler/pages/errorpage.h"
#include "handler/register/keys.h"
#include "handler/register/register_samples.h"
#include "platform/http/url.h"
#include "platform/metrics/counters.h"

namespace quorvin::handler {

namespace {

constexpr std::string_view kCreateFailed = "Failed to create account. Please try again.";

// Byte length of the white-space character starting s, or 0.
size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  switch (s[0]) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return 1;
    default: break;
  }
  // Non-ASCII white space: NEL, NBSP, OGHAM SPACE MARK, U+2000..U+200A,
  // LINE and PARAGRAPH SEPARATOR, U+202F, U+205F and IDEOGRAPHIC SPACE.
  auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (u(0) == 0xE1 && u(1) == 0x9A && u(2) == 0x80) return 3;
  if (u(0) == 0xE2 && u(1) == 0x80 && (u(2) <= 0x8A || u(2) == 0xA8 || u(2) == 0xA9 || u(2) == 0xAF)) return 3;
  if (u(0) == 0xE2 && u(1) == 0x81 && u(2) == 0x9F) return 3;
  if (u(0) == 0xE3 && u(1) == 0x80 && u(2) == 0x80) return 3;
  return 0;
}

// Byte length of the white-space character ending s, or 0.
size_t spaceAtBack(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spaceAtFront(s.substr(s.size() - n)) == n) return n;
  return 0;
}

bool isFormBody(const http::Request& req) {
  if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH") return false;
  return req.HasMediaType("application/x-www-form-urlencoded");
}

// Whether every pair of a urlencoded body decodes. A semicolon inside a
// pair or a broken percent escape makes the body unreadable as a form.
bool wellFormedForm(std::string_view body) {
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) return false;
    size_t eq = pair.find('=');
    if (!http::PercentDecode(pair.substr(0, eq), true)) return false;
    if (eq != std::string_view::npos && !http::PercentDecode(pair.substr(eq + 1), true)) return false;
  }
  return true;
}

}  // namespace

std::string trimSpace(std::string_view s) {
  while (size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return std::string(s);
}

Result<RegisterFormData> readRegisterForm(const http::Request& req) {
  if (isFormBody(req) && !wellFormedForm(req.body)) return Fail("Invalid form data");
  RegisterFormData f;
  f.Email = trimSpace(req.FormValue("email"));
  f.Name = trimSpace(req.FormValue("name"));
  f.UseType = req.FormValue("use_type");
  f.Company = trimSpace(req.FormValue("company"));
  std::string terms = req.FormValue("terms");
  f.TermsAccepted = terms == "on" || terms == "true";
  return f;
}

namespace {

// True when the address holds a character that could end or extend it in an
// SMTP command or a mail header: angle brackets, blanks and controls.
bool hasUnsafeAddressChar(std::string_view email) {
  for (unsigned char c : email)
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>') return true;
  return false;
}

}  // namespace

std::string validateRegisterForm(const RegisterFormData& f) {
  if (f.Email.empty() || f.Email.find('@') == std::string::npos || hasUnsafeAddressChar(f.Email))
    return "Please enter a valid email address.";
  if (f.Name.empty()) return "Please enter your name.";
  if (f.UseType != "personal" && f.UseType != "professional")
    return "Please select whether this is personal or professional use.";
  if (f.UseType == "professional" && f.Company.empty()) return "Please enter your company name.";
  if (!f.TermsAccepted) return "You must accept the terms and conditions to continue.";
  return "";
}

RegisterHandler::RegisterHandler(std::shared_ptr<db::AdminDB> admin, std::shared_ptr<const email::Sender> sender,
                                 std::string baseURL, std::string dataDir)
    : admin_(std::move(admin)), sender_(std::move(sender)), baseURL_(std::move(baseURL)), dataDir_(std::move(dataDir)) {}

std::shared_ptr<RegisterHandler> NewRegisterHandler(std::shared_ptr<db::AdminDB> admin,
                                                    std::shared_ptr<const email::Sender> sender,
                                                    std::string baseURL, std::string dataDir) {
  return std::make_shared<RegisterHandler>(std::move(admin), std::move(sender), std::move(baseURL),
                                           std::move(dataDir));
}

void RegisterHandler::ServeHTTP(http::Request& req, http::Response& res) const {
  if (req.method == "GET") {
    render(res, false, "", RegisterFormData{});
  } else if (req.method == "POST") {
    registerAccount(req, res);
  } else {
    WriteErrorPage(res, 405, "Method Not Allowed", "Only GET and POST are allowed on this endpoint.");
  }
}

void RegisterHandler::registerAccount(http::Request& req, http::Response& res) const {
  auto parsed = readRegisterForm(req);
  if (!parsed) {
    render(res, false, "", RegisterFormData{.Error = "Invalid form data"});
    return;
  }
  RegisterFormData form = std::move(*parsed);
  auto answerError = [&](std::string_view message) {
    form.Error = std::string(message);
    render(res, false, "", form);
  };
  if (std::string invalid = validateRegisterForm(form); !invalid.empty()) return answerError(invalid);

  // A failing secure source ends here too: no weaker draw is ever made.
  auto drawn = generateUnique(*admin_, kNamespaceLength, kAPIKeyLength);
  if (!drawn) return answerError(kCreateFailed);
  auto [ns, apiKey] = std::move(*drawn);

  // The role ("admin" for the first account) is chosen inside the insert,
  // so concurrent first registrations cannot both become administrators.
  auto created = admin_->CreateAccountAdminIfFirst(form.Email, ns, apiKey, form.Name, form.UseType, form.Company,
                                                   form.TermsAccepted);
  if (!created) {
    // A taken unique value: the address, or (rarely) a namespace or key
    // drawn by a concurrent sign-up; both read as a taken address.
    if (created.error().IsAlreadyExists()) return answerError("This email is already registered.");
    return answerError(kCreateFailed);
  }

  if (std::string failure = createFirstDashboard(ns); !failure.empty()) return answerError(failure);

  // The account is usable whether or not the e-mail goes out.
  bool sent = sender_->SendWelcome(form.Email, ns, apiKey, baseURL_).has_value();
  metrics::Add(sent ? metrics::Counter::kWelcomeSent : metrics::Counter::kWelcomeFailed);

  form.Namespace = ns;
  form.Message = apiKey;
  render(res, true, apiKey, form);
}

std::string RegisterHandler::createFirstDashboard(const std::string& ns) const {
  auto nsdb = db::NamespaceDB::Open(dataDir_, ns);
  if (!nsdb) return "Failed to initialize dashboard.";
  auto dashboard = nsdb->CreateDashboard("Dashboard", "midnight", 0);
  if (!dashboard) return "Failed to create default dashboard.";
  for (const SampleCard& sample : sampleCards()) {
    // A sample that cannot be stored or placed is left out.
    auto card = nsdb->CreateCard(sample.cardType, sample.title, sample.dataJSON, kSampleCardRefreshInterval);
    if (card) (void)nsdb->AttachCard(*dashboard, *card, sample.position, sample.size);
  }
  return "";
}

}  // namespace quorvin::handler
