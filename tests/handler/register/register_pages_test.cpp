/*
 * Checks the registration page renderer and its HTML escaper. escape must turn markup characters
 * into entities in a single pass. render fills an http::Response with either the multi-step form
 * or, when success is requested and a namespace is set, the welcome page. The form tests confirm
 * that user values and the error text appear only escaped, and that the use-type and terms inputs
 * carry their values so the page script can reopen the form at the right step. The success tests
 * tie the API-key cookie to a non-empty key and the welcome page to a non-empty namespace.
 */
#include <gtest/gtest.h>

#include "handler/register/register_pages.h"

namespace quorvin::handler {
namespace {

// Each pair is input then expected output. The third shows the escaper runs once over the text, so
// the ampersand of an existing entity is escaped again. The fourth shows that text without special
// characters passes unchanged, and the second that single quotes are left as they are.
TEST(RegisterPages, EscapeReplacesInOnePass) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<b>", "&lt;b&gt;"},
      {"a & \"b\" 'c'", "a &amp; &quot;b&quot; 'c'"},
      {"&amp;", "&amp;amp;"},
      {"plain", "plain"},
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(escape(in), want);
  }
}

TEST(RegisterPages, FormShowsEscapedValuesAndError) {
  // Every field holds a character that would break the HTML or an attribute if left raw, so each
  // search below can tell an escaped value from a raw one.
  RegisterFormData d{.Email = "a\"@b", .Name = "<b>", .UseType = "professional", .Company = "A&B",
                     .TermsAccepted = true, .Error = "<script>x</script>"};
  http::Response res;
  // false asks for the form rather than the success page; the key passed here has no effect, as
  // the missing Set-Cookie header shows.
  render(res, false, "ignored-key", d);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(res.headers.Has("Set-Cookie"));
  const std::string& b = res.body;
  EXPECT_NE(b.find(R"(value="&lt;b&gt;")"), std::string::npos);
  EXPECT_NE(b.find(R"(value="a&quot;@b")"), std::string::npos);
  EXPECT_NE(b.find(R"(value="A&amp;B")"), std::string::npos);
  // The error text appears escaped and directly followed by the closing tag of its element.
  EXPECT_NE(b.find("&lt;script&gt;x&lt;/script&gt;</div>"), std::string::npos);
  // No raw copy of the name or the error may appear anywhere in the page.
  EXPECT_EQ(b.find("<b>"), std::string::npos);
  EXPECT_EQ(b.find("<script>x"), std::string::npos);
  // The script reopens the form at the step these values reach.
  EXPECT_NE(b.find(R"(id="useTypeInput" name="use_type" value="professional")"), std::string::npos);
  EXPECT_NE(b.find(R"(id="termsInput" name="terms" value="true")"), std::string::npos);

  http::Response empty;
  // With empty data the terms input has an empty value and no error element is rendered at all.
  render(empty, false, "", RegisterFormData{});
  EXPECT_NE(empty.body.find(R"(id="termsInput" name="terms" value="")"), std::string::npos);
  EXPECT_EQ(empty.body.find(R"(id="formError")"), std::string::npos);
}

// Checks fixed fragments the form must contain: title, icon, local stylesheet script, form target,
// each step's container and labels, the terms and docs links, the hint and the two script
// functions. The streamed part names whichever fragment is missing.
TEST(RegisterPages, FormCarriesEveryStepAndText) {
  http::Response res;
  render(res, false, "", RegisterFormData{});
  for (std::string_view part : {
           "<title>Quorvin — Register</title>",
           R"(<link rel="icon" type="image/png" href="/static/images/quorvin.png">)",
           R"(<script src="/static/vendor/tailwindcss-browser.js"></script>)",
           R"(<form id="regForm" method="POST" action="/register")",
           ">Full name</label>", ">Email address</label>", ">How will you use Quorvin?</span>",
           R"x(data-value="personal" onclick="selectUseType(this)">Personal</button>)x",
           R"x(data-value="professional" onclick="selectUseType(this)">Professional</button>)x",
           R"(<div id="companyStep" class="hidden-step">)", ">Company name</label>", R"(placeholder="Acme Inc.")",
           R"(<div id="termsStep" class="hidden-step">)", R"(id="termsCheck")", R"x(onclick="toggleTerms()")x",
           R"(id="termsBox")", R"(id="termsTick" class="hidden-step)",
           R"(<a href="/terms" target="_blank")", R"(>Terms of Service</a> and <a href="/privacy" target="_blank")",
           ">Privacy Policy</a>.</span>", R"(<div id="submitStep" class="hidden-step">)", "Create Dashboard →</button>",
           R"(<p id="hint")", ">Complete the steps above to unlock the button.</p>",
           "We will send you a private link to access your dashboards. No password needed.",
           R"(<a href="/docs" target="_blank" rel="noopener noreferrer")", "Documentation &amp; API Reference →</a>",
           R"(alt="Quorvin")", ">Your personal dashboard</p>", "function updateSteps()", "function toggleTerms()",
       }) {
    EXPECT_NE(res.body.find(part), std::string::npos) << part;
  }
  // Nothing is loaded from another host.
  EXPECT_EQ(res.body.find("src=\"http"), std::string::npos);
  // Both http and https URLs start with this prefix, so one search per attribute covers both.
  EXPECT_EQ(res.body.find("href=\"http"), std::string::npos);
}

// Success with both a namespace and a key gives the welcome page, shows the key, links to
// dashboard 1 of that namespace and sets the cookie.
TEST(RegisterPages, SuccessPageAndCookie) {
  const std::string key = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
  RegisterFormData d{.Namespace = "Ns0123456789", .Email = "a@b", .Message = key};
  http::Response res;
  render(res, true, key, d);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  // Values returns every Set-Cookie header, so matching a one-element vector also proves no second
  // cookie is set. Max-Age 31536000 is 365 days of 86400 seconds; HttpOnly hides the key from page
  // scripts.
  EXPECT_EQ(res.headers.Values("Set-Cookie"),
            std::vector<std::string>{"quorvin_api_key=" + key +
                                     "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict"});
  for (std::string_view part : {
           std::string_view("<title>Quorvin — Welcome</title>"), std::string_view("Your dashboard is ready!"),
           std::string_view(R"(href="/d/Ns0123456789/1")"), std::string_view("Go to Dashboard →</a>"),
           std::string_view("Bookmark this link. It is your private access to your dashboards."),
           std::string_view(">API Key</div>"), std::string_view("Keep this safe. You will need it for all changes."),
       }) {
    EXPECT_NE(res.body.find(part), std::string::npos) << part;
  }
  // The key is shown as code text, and no form markup remains on the welcome page.
  EXPECT_NE(res.body.find(">" + key + "</code>"), std::string::npos);
  EXPECT_EQ(res.body.find("regForm"), std::string::npos);

  // Success without a namespace shows the form; without a key, no cookie.
  http::Response no_ns;
  // An empty Namespace falls back to the form, and no cookie is set even though a key was passed.
  render(no_ns, true, key, RegisterFormData{.Message = key});
  EXPECT_NE(no_ns.body.find("regForm"), std::string::npos);
  EXPECT_FALSE(no_ns.headers.Has("Set-Cookie"));
  http::Response no_key;
  // An empty key still gives the welcome page but no cookie, so the cookie follows the key and the
  // page follows the namespace.
  render(no_key, true, "", d);
  EXPECT_NE(no_key.body.find("Your dashboard is ready!"), std::string::npos);
  EXPECT_FALSE(no_key.headers.Has("Set-Cookie"));
}

}  // namespace
}  // namespace quorvin::handler
