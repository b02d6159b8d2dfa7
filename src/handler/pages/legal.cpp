/*
 * Builds the terms of service and privacy pages from fixed HTML. writePage accepts only GET and
 * HEAD and wraps the body in legalPage's shared frame. Each public entry point supplies only a
 * title and its own body text.
 */
#include "handler/pages/legal.h"

#include <string>
#include <string_view>

namespace quorvin::handler {

namespace {

// One page in the style of the documentation: dark, readable, no scripts.
std::string legalPage(std::string_view title, std::string_view body) {
  // Title and body are inserted as they are, with no escaping, so both must already be valid HTML.
  std::string out = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>)html";
  out += title;
  out += R"html( · Quorvin</title>
<link rel="icon" type="image/png" href="/static/images/quorvin.png">
<style>
body { margin: 0; background: #020617; color: #cbd5e1; font: 16px/1.65 ui-sans-serif, system-ui, sans-serif; }
main { max-width: 44rem; margin: 0 auto; padding: 3rem 1.25rem; }
h1 { color: #f8fafc; font-size: 1.8rem; margin: 0 0 1rem; }
h2 { color: #f8fafc; font-size: 1.15rem; margin: 2rem 0 .5rem; }
a { color: #7dd3fc; text-decoration: underline; text-underline-offset: 2px; }
</style>
</head>
<body>
<main>
<p><a href="/register">← Back to sign-up</a></p>
<h1>)html";
  out += title;
  out += "</h1>\n";
  out += body;
  out += "\n</main>\n</body>\n</html>\n";
  return out;
}

void writePage(http::Request& req, http::Response& res, std::string_view title, std::string_view body) {
  // Any other method gets a plain-text 405 with an Allow header, and no page is built.
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.headers.Set("Allow", "GET, HEAD");
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.body = "405 method not allowed\n";
    return;
  }
  res.status = 200;
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.body = legalPage(title, body);
}

// The body of the terms page, inserted after its heading; the limits it states are page text only.
constexpr std::string_view kTerms = R"html(<p>Quorvin is self-hosted software: this installation is run by the people who operate this server, and these terms are theirs to extend.</p>
<h2>Your account</h2>
<p>Signing up gives you a private namespace and an API key. Anyone who has the namespace link can read your dashboards, and anyone who has the key can change them: keep both private and replace the key from the Account dialog of your dashboard if it leaks.</p>
<h2>Your content</h2>
<p>You are responsible for what your dashboards show and for the addresses your cards embed. Share links open one dashboard read-only to whoever holds them until you revoke them.</p>
<h2>Limits and availability</h2>
<p>Accounts hold up to 3 dashboards with up to 16 cards each unless the operator grants more. The service comes without any warranty; the operator may remove accounts that abuse it.</p>)html";

// The body of the privacy page; its cookie name is stated here as text only.
constexpr std::string_view kPrivacy = R"html(<p>This page says what this installation stores about you and why.</p>
<h2>What is stored</h2>
<p>Your name, e-mail address, whether you use Quorvin personally or professionally, your company's name if you gave one, when you accepted the terms, your API key, your role, when your dashboards were last viewed, and the dashboards and cards you create.</p>
<h2>What it is used for</h2>
<p>Only to run your dashboards: the e-mail address receives one welcome message with your links, and the last-view time appears in the operator's account list. Nothing is sold or shared with third parties, and the pages load no scripts from other hosts.</p>
<h2>Cookies</h2>
<p>One cookie, <code>quorvin_api_key</code>, keeps your API key in your browser so that the dashboard editor works. It is HttpOnly and sent only to this server.</p>
<h2>Removal</h2>
<p>Ask the operator of this server to delete your account and its data.</p>)html";

}  // namespace

void ServeTerms(http::Request& req, http::Response& res) { writePage(req, res, "Terms of Service", kTerms); }

void ServePrivacy(http::Request& req, http::Response& res) { writePage(req, res, "Privacy Policy", kPrivacy); }

}  // namespace quorvin::handler
