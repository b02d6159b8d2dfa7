/*
 * Drives the registration handler end to end over a temporary data directory. It covers form
 * parsing and trimming, the ordered validation messages, account and namespace database creation
 * with a default dashboard and sample cards, the welcome e-mail, the role of the first account,
 * and the method check. A Fixture opens the admin database, builds an e-mail sender whose
 * development notices go to a string stream, and wraps the handler. Tests post url-encoded bodies
 * through FormPost and read the new namespace back from the success page's dashboard link.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "db/namespace_db.h"
#include "handler/pages/errorpage.h"
#include "handler/register/register.h"
#include "handler/register/register_samples.h"
#include "testutil/server_process.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

// Builds a POST to /register with a url-encoded body. The optional query lets tests check which
// source wins when both carry a field.
http::Request FormPost(std::string body, std::string query = "") {
  http::Request req;
  req.method = "POST";
  req.path = "/register";
  req.raw_query = std::move(query);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = std::move(body);
  return req;
}

// A submission that passes every check, used wherever only the later steps matter.
const std::string kValid = "email=ada%40example.com&name=Ada&use_type=personal&terms=on";

// A handler over a fresh data directory whose development notice goes to a
// string stream instead of standard output.
struct Fixture {
  testutil::TempDir dir;
  // Shared with the handler, so the test reads accounts through the same open database the handler
  // wrote to.
  std::shared_ptr<db::AdminDB> admin;
  // The sender keeps only a raw pointer to this stream. Members are destroyed in reverse order, so
  // handler goes before out and the stream outlives every use.
  std::shared_ptr<std::ostringstream> out = std::make_shared<std::ostringstream>();
  std::shared_ptr<RegisterHandler> handler;

  // smtp_port 0: development mode; otherwise a mail server on the loopback.
  explicit Fixture(int smtp_port = 0) {
    // A failed open throws, which fails the test at construction instead of leaving admin null.
    auto opened = db::AdminDB::Open(dir.path());
    if (!opened) throw std::runtime_error(opened.error().message());
    admin = std::make_shared<db::AdminDB>(std::move(*opened));
    // An empty host is the development mode named above; otherwise the sender targets the given
    // loopback port.
    auto sender = std::make_shared<email::Sender>(
        email::Sender{.Host = smtp_port == 0 ? "" : "127.0.0.1", .Port = smtp_port, .From = "Quorvin <noreply@x>"});
    sender->devOut = out.get();
    // The base URL shows up in the dashboard link of the welcome notice.
    handler = NewRegisterHandler(admin, sender, "http://dash.example", dir.path());
  }

  http::Response Serve(http::Request req) {
    http::Response res;
    handler->ServeHTTP(req, res);
    return res;
  }

  // With the error_code overload, a missing namespaces directory sets ec and gives an empty
  // iteration, so the count is 0 instead of an exception.
  size_t NamespaceFiles() const {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir.Join("namespaces"), ec))
      if (e.path().extension() == ".db") ++n;
    return n;
  }
};

// The namespace in the success page's dashboard link, or "".
std::string LinkedNamespace(const std::string& body) {
  std::smatch m;
  // Only an alphanumeric namespace in a dashboard-1 link matches, so a form page yields an empty
  // string.
  if (std::regex_search(body, m, std::regex(R"re(href="/d/([A-Za-z0-9]+)/1")re"))) return m[1];
  return "";
}

// Each body is checked on its own. The expected message shows which rule fails first, since later
// fields are often missing too. An empty message means the form is valid.
TEST(RegisterForm, ValidationOrderAndMessages) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Rules apply in the order email, name, use type, company, terms. The blank email fails on email
  // though a name is present. Use type is compared exactly and not trimmed, so a capital letter or
  // a leading space (from +) is refused. Company of three spaces trims to empty. Terms accepts
  // only on and true.
  const std::vector<Case> cases = {
      {"", "Please enter a valid email address."},
      {"email=nobody.example.com&use_type=personal&terms=on", "Please enter a valid email address."},
      {"email=%20%20&name=Ada", "Please enter a valid email address."},
      // Characters that would end or extend the address in the RCPT command.
      {"email=a%40b%3E%20NOTIFY%3DSUCCESS&name=Ada&use_type=personal&terms=on", "Please enter a valid email address."},
      {"email=%3Ca%40b&name=Ada&use_type=personal&terms=on", "Please enter a valid email address."},
      {"email=a+b%40c&name=Ada&use_type=personal&terms=on", "Please enter a valid email address."},
      {"email=a%40b%0D%0ARCPT&name=Ada&use_type=personal&terms=on", "Please enter a valid email address."},
      {"email=a%00%40b&name=Ada&use_type=personal&terms=on", "Please enter a valid email address."},
      {"email=a%7F%40b&name=Ada&use_type=personal&terms=on", "Please enter a valid email address."},
      {"email=a%40b&name=%20%09", "Please enter your name."},
      {"email=a%40b&name=Ada", "Please select whether this is personal or professional use."},
      {"email=a%40b&name=Ada&use_type=Personal&terms=on", "Please select whether this is personal or professional use."},
      {"email=a%40b&name=Ada&use_type=+personal&terms=on", "Please select whether this is personal or professional use."},
      {"email=a%40b&name=Ada&use_type=professional&company=+++&terms=on", "Please enter your company name."},
      {"email=a%40b&name=Ada&use_type=personal", "You must accept the terms and conditions to continue."},
      {"email=a%40b&name=Ada&use_type=personal&terms=1", "You must accept the terms and conditions to continue."},
      {"email=a%40b&name=Ada&use_type=personal&terms=yes", "You must accept the terms and conditions to continue."},
      {"email=a%40b&name=Ada&use_type=personal&terms=TRUE", "You must accept the terms and conditions to continue."},
      {"email=a%40b&name=Ada&use_type=personal&terms=on", ""},
      {"email=a%40b&name=Ada&use_type=personal&terms=true", ""},
      {"email=a%40b&name=Ada&use_type=professional&company=Acme&terms=true", ""},
  };
  for (const Case& c : cases) {
    // Every body here is well-formed url encoding, so reading always succeeds and only validation
    // differs.
    auto form = readRegisterForm(FormPost(c.body));
    ASSERT_TRUE(form) << c.body;
    EXPECT_EQ(validateRegisterForm(*form), c.message) << c.body;
  }
}

TEST(RegisterForm, TrimsAllButUseTypeAndPrefersBodyOverQuery) {
  // U+00A0 and U+3000 count as white space, as do tabs and line ends.
  auto form = readRegisterForm(FormPost(
      "email=+Ada%40Example.com%09&name=%C2%A0Ada+Lovelace%E3%80%80&company=%0A+Acme+Inc.+&use_type=personal+",
      "name=Query&terms=on&email=query%40x"));
  // Body values win over query values for email and name. A field the body lacks, like terms, is
  // still taken from the query.
  ASSERT_TRUE(form);
  // Surrounding blanks are removed but the letter case of the address is kept as typed.
  EXPECT_EQ(form->Email, "Ada@Example.com");
  EXPECT_EQ(form->Name, "Ada Lovelace");
  EXPECT_EQ(form->Company, "Acme Inc.");
  // The trailing space decoded from + stays, since use type is the one field left untrimmed.
  EXPECT_EQ(form->UseType, "personal ");
  EXPECT_TRUE(form->TermsAccepted);  // from the query: the body lacks it

  // Em space and paragraph separator are trimmed at both ends, while inner spaces stay.
  EXPECT_EQ(trimSpace("\u2003 x y \u2029"), "x y");
  EXPECT_EQ(trimSpace("\u00e9"), "\u00e9");  // a letter sharing a lead byte with NBSP stays
  // Text made only of white space trims to empty.
  EXPECT_EQ(trimSpace(" \t "), "");
}

TEST(RegisterForm, MalformedBodyIsInvalidFormData) {
  Fixture f;
  // Each body breaks the url encoding: a bad hex escape, a semicolon separator, and a truncated
  // escape.
  for (std::string body : {"email=a%zzb&name=Ada", "email=a%40b;name=Ada", "name=%E"}) {
    EXPECT_FALSE(readRegisterForm(FormPost(body))) << body;
    auto res = f.Serve(FormPost(body));
    // The handler answers 200 with the form and an error instead of an error status.
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find(">Invalid form data</div>"), std::string::npos) << body;
    EXPECT_NE(res.body.find(R"(name="name" required placeholder="Ada Lovelace" autocomplete="name" class)"),
              std::string::npos);
    // Even the name that could be decoded is not echoed back; a rejected body leaves every field
    // empty.
    EXPECT_EQ(res.body.find(R"(value="Ada")"), std::string::npos) << "fields must be empty";
  }
  // No namespace database was made for any rejected body.
  EXPECT_EQ(f.NamespaceFiles(), 0u);
}

TEST(Register, CreatesAccountDashboardAndSampleCards) {
  Fixture f;
  // Padding around the e-mail is trimmed before storing, and a company is sent with personal use
  // to check that it is stored.
  auto res = f.Serve(FormPost("email=+ada%40example.com+&name=Ada&use_type=personal&company=Home&terms=on"));
  ASSERT_EQ(res.status, 200);
  std::string ns = LinkedNamespace(res.body);
  // Namespaces are 12 alphanumerics; the stream output dumps the body when the link is missing.
  ASSERT_TRUE(std::regex_match(ns, std::regex("[A-Za-z0-9]{12}"))) << res.body;

  auto account = f.admin->GetAccountByNamespace(ns);
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->Email, "ada@example.com");
  EXPECT_EQ(account->Company, "Home");  // kept for personal use
  // The first account on an empty installation becomes admin, and it starts with one dashboard.
  EXPECT_EQ(account->Role, "admin");
  EXPECT_EQ(account->DashboardCount, 1);
  // The key is 32 alphanumerics and appears both on the page and in the cookie.
  EXPECT_TRUE(std::regex_match(account->APIKey, std::regex("[A-Za-z0-9]{32}")));
  EXPECT_NE(res.body.find(">" + account->APIKey + "</code>"), std::string::npos);
  EXPECT_EQ(res.headers.Get("Set-Cookie"),
            "quorvin_api_key=" + account->APIKey + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");

  // Opening the namespace database afresh checks what the handler left on disk.
  auto nsdb = db::NamespaceDB::Open(f.dir.path(), ns);
  ASSERT_TRUE(nsdb);
  auto dashboards = nsdb->ListDashboards();
  // ListDashboards returns a result that wraps an optional list, so both layers must be present.
  ASSERT_TRUE(dashboards && *dashboards);
  ASSERT_EQ((*dashboards)->size(), 1u);
  const auto& d = (**dashboards)[0];
  EXPECT_EQ(d.ID, 1);
  EXPECT_EQ(d.Name, "Dashboard");
  EXPECT_EQ(d.BgColor, "midnight");
  EXPECT_EQ(d.RefreshInterval, 0);
  auto placed = nsdb->GetDashboardCards(1);
  ASSERT_TRUE(placed && *placed);
  auto samples = sampleCards();
  // Sample cards are attached to dashboard 1 in list order, each at the position equal to its
  // index with its sample size, type, title and data, and a refresh interval of 60.
  ASSERT_EQ((*placed)->size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto& p = (**placed)[i];
    EXPECT_EQ(p.Position, static_cast<int64_t>(i));
    EXPECT_EQ(p.Size, samples[i].size);
    ASSERT_TRUE(p.Card);
    EXPECT_EQ(p.Card->Type, samples[i].cardType);
    EXPECT_EQ(p.Card->Title, samples[i].title);
    EXPECT_EQ(p.Card->DataJSON, samples[i].dataJSON);
    EXPECT_EQ(p.Card->RefreshInterval, 60);
  }

  // The development notice names the recipient and link, never the key.
  std::string notice = f.out->str();
  // Each line of the notice ends in a newline, so the search also pins where the recipient and URL
  // end.
  EXPECT_NE(notice.find("[DEV EMAIL] To: ada@example.com\n"), std::string::npos) << notice;
  EXPECT_NE(notice.find("Your dashboard URL: http://dash.example/d/" + ns + "\n"), std::string::npos);
  EXPECT_EQ(notice.find(account->APIKey), std::string::npos);
}

TEST(Register, LaterAccountsAreFreeAndDuplicatesAreRefused) {
  Fixture f;
  // The account in the _admin_ namespace exists before any registration, so the next check shows
  // it is ignored by the first-account rule.
  ASSERT_TRUE(f.admin->CreateAccount("root@x", "_admin_", "uuid-key", "Admin", "", "", false, "admin"));
  auto first = f.Serve(FormPost(kValid));
  std::string ns1 = LinkedNamespace(first.body);
  ASSERT_FALSE(ns1.empty()) << first.body;
  EXPECT_EQ(f.admin->GetAccountByNamespace(ns1)->Role, "admin");  // _admin_ does not count

  // Letter case makes another address.
  auto second = f.Serve(FormPost("email=ADA%40example.com&name=Ada&use_type=personal&terms=on"));
  std::string ns2 = LinkedNamespace(second.body);
  ASSERT_FALSE(ns2.empty()) << second.body;
  // Only the first ordinary account is admin; later ones get the free role.
  EXPECT_EQ(f.admin->GetAccountByNamespace(ns2)->Role, "free");

  // The exact address again is refused even with other details. The page shows the error, sets no
  // cookie and echoes the entered values, so the script can reopen the company and terms steps.
  auto again = f.Serve(FormPost("email=ada%40example.com&name=Other&use_type=professional&company=Acme&terms=true"));
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find(">This email is already registered.</div>"), std::string::npos);
  EXPECT_FALSE(again.headers.Has("Set-Cookie"));
  // The form comes back with the entered values, open at the same step.
  EXPECT_NE(again.body.find(R"(id="useTypeInput" name="use_type" value="professional")"), std::string::npos);
  EXPECT_NE(again.body.find(R"(name="terms" value="true")"), std::string::npos);
  EXPECT_NE(again.body.find(R"(value="Acme")"), std::string::npos);
  // Two namespace databases remain, one for each successful registration.
  EXPECT_EQ(f.NamespaceFiles(), 2u);
}

// A mail server that cannot be reached does not stop the registration.
TEST(Register, FailingWelcomeEmailIsIgnored) {
  // A port that was free a moment ago: the connection is refused.
  Fixture f(testutil::FreePort());
  // Sending fails on the refused port, yet the account is saved and the cookie set. The notice
  // stream stays empty because a host is configured.
  auto res = f.Serve(FormPost(kValid));
  std::string ns = LinkedNamespace(res.body);
  ASSERT_FALSE(ns.empty()) << res.body;
  EXPECT_TRUE(res.headers.Get("Set-Cookie").starts_with("quorvin_api_key="));
  EXPECT_TRUE(f.admin->GetAccountByNamespace(ns));
  EXPECT_TRUE(f.out->str().empty());
}

// All registrations start together on an empty installation: exactly one
// becomes the administrator.
TEST(Register, ConcurrentFirstRegistrationsMakeOneAdmin) {
  Fixture f;
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::string> namespaces(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread counts itself ready and spins until all eight are, so the Serve calls start
    // close together and race for the first-account check.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      auto res = f.Serve(FormPost("email=u" + std::to_string(i) + "%40x&name=U&use_type=personal&terms=on"));
      // Each thread writes only its own slot, so no lock is needed; join below happens before any
      // read.
      namespaces[i] = LinkedNamespace(res.body);
    });
  }
  for (auto& t : threads) t.join();
  int admins = 0;
  for (const auto& ns : namespaces) {
    ASSERT_FALSE(ns.empty());
    auto a = f.admin->GetAccountByNamespace(ns);
    ASSERT_TRUE(a);
    if (a->Role == "admin") ++admins;
  }
  // Exactly one admin among eight simultaneous first registrations.
  EXPECT_EQ(admins, 1);
}

// Steps are not one transaction: the account stays when its database
// cannot be created, and a retry finds the address taken.
TEST(Register, DatabaseFailureKeepsTheAccount) {
  Fixture f;
  // Replacing the namespaces directory with a plain file makes creating the namespace database
  // fail after the account row has been written.
  std::filesystem::remove_all(f.dir.Join("namespaces"));
  std::ofstream(f.dir.Join("namespaces")) << "not a directory";
  auto res = f.Serve(FormPost(kValid));
  EXPECT_NE(res.body.find(">Failed to initialize dashboard.</div>"), std::string::npos);
  EXPECT_FALSE(res.headers.Has("Set-Cookie"));
  EXPECT_TRUE(f.out->str().empty()) << "no e-mail for a failed registration";
  auto listed = f.admin->ListAccounts();
  ASSERT_TRUE(listed && *listed);
  // One account remains although the request failed.
  EXPECT_EQ((*listed)->size(), 1u);
  auto retry = f.Serve(FormPost(kValid));
  // A retry with the same address hits the duplicate check, so the form cannot finish this
  // registration.
  EXPECT_NE(retry.body.find(">This email is already registered.</div>"), std::string::npos);
}

TEST(Register, MethodsOtherThanGetAndPostAre405) {
  Fixture f;
  ASSERT_TRUE(InitErrorTemplate(f.dir.path()));  // no layouts/error.html: plain form
  http::Request get;
  get.method = "GET";
  // A GET with no body returns the blank form with no error element.
  auto form = f.Serve(get);
  EXPECT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("<title>Quorvin — Register</title>"), std::string::npos);
  EXPECT_EQ(form.body.find(R"(id="formError")"), std::string::npos);

  // HEAD is refused along with PUT and DELETE. Without a layout file the 405 body is plain text
  // naming the allowed methods.
  for (std::string method : {"PUT", "DELETE", "HEAD"}) {
    http::Request req = FormPost(kValid);
    req.method = method;
    auto res = f.Serve(req);
    EXPECT_EQ(res.status, 405) << method;
    EXPECT_EQ(res.body, "405 Method Not Allowed\nOnly GET and POST are allowed on this endpoint.\n");
  }
  // None of the refused methods created a namespace, although each carried a valid body.
  EXPECT_EQ(f.NamespaceFiles(), 0u);
}

}  // namespace
}  // namespace quorvin::handler
