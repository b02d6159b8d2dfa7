/*
 * Builds both registration pages as strings from fixed HTML fragments joined with form values.
 * writeHead emits the shared head and brand row. formPage adds the optional error box, the stepped
 * form and its script, and successPage adds the dashboard link and the key. render chooses the
 * page, and it sets the cookie, content type and status first. Error, Name, Email, UseType,
 * Company and Message pass through escape before they go into text or double-quoted attributes;
 * the namespace is inserted as it is.
 */
#include "handler/register/register_pages.h"

#include "handler/api/account.h"

namespace quorvin::handler {

namespace {

// Document head shared by both pages, up to the title.
constexpr std::string_view kHeadStart = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>)html";

// Rest of the head: icon, Tailwind script, the shared style rules.
constexpr std::string_view kHeadAssets = R"html(</title>
<link rel="icon" type="image/png" href="/static/images/quorvin.png">
<script src="/static/vendor/tailwindcss-browser.js"></script>
<style>
body { background: #020617; color: #f1f5f9; font-family: ui-sans-serif, system-ui, sans-serif; }
.glass { background: rgba(30,41,59,0.6); backdrop-filter: blur(12px); -webkit-backdrop-filter: blur(12px); border: 1px solid rgba(148,163,184,0.08); border-radius: 1.25rem; }
)html";

// Style rules of the form page only.
constexpr std::string_view kFormStyle = R"html(.use-type-btn { background: rgba(30,41,59,0.4); border: 1px solid rgba(148,163,184,0.15); transition: all .2s; }
.use-type-btn:hover { border-color: rgba(56,189,248,0.4); }
.use-type-btn.active { background: rgba(14,165,233,0.15); border-color: rgba(56,189,248,0.5); color: #38bdf8; }
.hidden-step { display: none; }
.fade-in { animation: fadeIn 0.3s ease-out; }
@keyframes fadeIn { from { opacity: 0; transform: translateY(8px); } to { opacity: 1; transform: translateY(0); } }
)html";

// End of the head, the centred panel and its brand row.
constexpr std::string_view kBodyStart = R"html(</style>
</head>
<body class="min-h-screen flex items-center justify-center px-4 py-10">
<main class="glass w-full max-w-md p-6 sm:p-8 shadow-2xl)html";

// Starts with the closing quote and '>' of the main element's class attribute, so writeHead can
// append " text-center" to that class just before it.
constexpr std::string_view kBrand = R"html(">
<div class="flex items-center gap-4 mb-8">
<img src="/static/images/quorvin.png" alt="Quorvin" width="60" height="60" class="w-[60px] h-[60px] rounded-2xl shrink-0">
<div class="text-left">
<h1 class="text-2xl font-bold tracking-tight">Quorvin</h1>
<p class="text-sm text-slate-400">Your personal dashboard</p>
</div>
</div>
)html";

// Shared class list for the three text inputs. Each insertion lands inside a class="..." attribute
// that the preceding fragment leaves open.
constexpr std::string_view kInputClass =
    "w-full rounded-xl bg-slate-900/70 border border-slate-700 px-4 py-3 text-slate-100 "
    "placeholder-slate-500 focus:outline-none focus:border-sky-400 transition-colors";

// Form steps 1 and 2 up to the value of the name input.
constexpr std::string_view kFormStart = R"html(<form id="regForm" method="POST" action="/register" class="space-y-5">
<div class="space-y-5">
<div>
<label for="name" class="block text-sm font-medium text-slate-300 mb-2">Full name</label>
<input type="text" id="name" name="name" required placeholder="Ada Lovelace" autocomplete="name" class=")html";

// Client side of the stepped form. The company step shows only for "professional". The terms step
// shows for "personal", or for "professional" once the company is not blank. The submit step shows
// only when terms are both shown and ticked, and the hint shows otherwise. The hidden inputs
// use_type and terms carry the choices, and Space or Enter on the terms box toggles it like a
// click. The final function restores the active button, the tick and the visible steps from the
// values the server filled in, so a form shown again after an error opens in the same state.
constexpr std::string_view kClientScript = R"html(<script>
function showStep(id, visible) {
  var el = document.getElementById(id);
  if (visible) {
    if (el.classList.contains('hidden-step')) {
      el.classList.remove('hidden-step');
      el.classList.add('fade-in');
    }
  } else {
    el.classList.add('hidden-step');
    el.classList.remove('fade-in');
  }
}
function setTermsLook(on) {
  var box = document.getElementById('termsBox');
  document.getElementById('termsTick').classList.toggle('hidden-step', !on);
  box.style.backgroundColor = on ? '#38bdf8' : '';
  box.style.borderColor = on ? '#38bdf8' : '';
}
function updateSteps() {
  var useType = document.getElementById('useTypeInput').value;
  var company = document.getElementById('companyInput');
  var termsOn = document.getElementById('termsInput').value === 'true';
  var companyShown = false, termsShown = false;
  if (useType === 'personal') {
    termsShown = true;
  } else if (useType === 'professional') {
    companyShown = true;
    termsShown = company.value.trim() !== '';
  }
  company.required = companyShown;
  showStep('companyStep', companyShown);
  showStep('termsStep', termsShown);
  var ready = termsShown && termsOn;
  showStep('submitStep', ready);
  document.getElementById('hint').classList.toggle('hidden-step', ready);
}
function selectUseType(btn) {
  document.querySelectorAll('.use-type-btn').forEach(function (b) { b.classList.remove('active'); });
  btn.classList.add('active');
  document.getElementById('useTypeInput').value = btn.getAttribute('data-value');
  updateSteps();
}
function toggleTerms() {
  var on = document.getElementById('termsTick').classList.contains('hidden-step');
  setTermsLook(on);
  document.getElementById('termsInput').value = on ? 'true' : '';
  updateSteps();
}
document.getElementById('companyInput').addEventListener('input', updateSteps);
document.getElementById('termsCheck').addEventListener('keydown', function (e) {
  if (e.key === ' ' || e.key === 'Enter') {
    e.preventDefault();
    toggleTerms();
  }
});
(function () {
  var useType = document.getElementById('useTypeInput').value;
  if (useType !== '') {
    document.querySelectorAll('.use-type-btn').forEach(function (b) {
      if (b.getAttribute('data-value') === useType) b.classList.add('active');
    });
  }
  if (document.getElementById('termsInput').value === 'true') setTermsLook(true);
  updateSteps();
})();
</script>
)html";

// Order matters: the form-only rules must go in before kBodyStart closes the style element, and
// the class suffix must go in before kBrand closes the attribute.
void writeHead(std::string& out, std::string_view title, bool form) {
  out += kHeadStart;
  out += title;
  out += kHeadAssets;
  if (form) out += kFormStyle;
  out += kBodyStart;
  // Only the success page centres its panel text; the form stays left-aligned.
  if (!form) out += " text-center";
  out += kBrand;
}

std::string formPage(const RegisterFormData& d) {
  std::string out;
  // Capacity hint only; the string still grows if the page is longer.
  out.reserve(12000);
  writeHead(out, "Quorvin \u2014 Register", true);
  // The alert box appears only when Error is set, e.g. after a failed validation or a taken
  // address.
  if (!d.Error.empty()) {
    out += R"html(<div id="formError" role="alert" class="mb-6 rounded-xl border border-rose-500/30 bg-rose-500/10 px-4 py-3 text-sm text-rose-300">)html";
    out += escape(d.Error);
    out += "</div>\n";
  }
  out += kFormStart;
  out += kInputClass;
  // The name lands inside value="...", and escape turns '"' into &quot; so the value cannot close
  // the attribute.
  out += R"html(" value=")html" + escape(d.Name) + R"html(">
</div>
<div>
<label for="email" class="block text-sm font-medium text-slate-300 mb-2">Email address</label>
<input type="email" id="email" name="email" required placeholder="ada@example.com" autocomplete="email" class=")html";
  out += kInputClass;
  out += R"html(" value=")html" + escape(d.Email) + R"html(">
</div>
</div>
<div>
<span class="block text-sm font-medium text-slate-300 mb-2">How will you use Quorvin?</span>
<div class="grid grid-cols-2 gap-3">
<button type="button" class="use-type-btn rounded-xl px-4 py-3 text-sm font-medium text-slate-200" data-value="personal" onclick="selectUseType(this)">Personal</button>
<button type="button" class="use-type-btn rounded-xl px-4 py-3 text-sm font-medium text-slate-200" data-value="professional" onclick="selectUseType(this)">Professional</button>
</div>
<input type="hidden" id="useTypeInput" name="use_type" value=")html";
  // UseType is echoed back as submitted, only escaped, so an unrecognised value reaches the page
  // but matches neither button in the script.
  out += escape(d.UseType);
  out += R"html(">
</div>
<div id="companyStep" class="hidden-step">
<label for="companyInput" class="block text-sm font-medium text-slate-300 mb-2">Company name</label>
<input type="text" id="companyInput" name="company" placeholder="Acme Inc." autocomplete="organization" class=")html";
  out += kInputClass;
  out += R"html(" value=")html" + escape(d.Company) + R"html(">
</div>
<div id="termsStep" class="hidden-step">
<div id="termsCheck" role="checkbox" tabindex="0" onclick="toggleTerms()" class="flex items-start gap-3 cursor-pointer select-none rounded-xl p-1 text-sm text-slate-300">
<span id="termsBox" class="mt-0.5 flex h-5 w-5 shrink-0 items-center justify-center rounded-md border border-slate-600 bg-slate-900/70 transition-colors">
<svg id="termsTick" class="hidden-step h-3.5 w-3.5 text-slate-950" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 8.5l3.2 3L13 4.5"/></svg>
</span>
<span>I agree to the <a href="/terms" target="_blank" rel="noopener noreferrer" onclick="event.stopPropagation()" class="text-sky-400 hover:text-sky-300 underline underline-offset-2">Terms of Service</a> and <a href="/privacy" target="_blank" rel="noopener noreferrer" onclick="event.stopPropagation()" class="text-sky-400 hover:text-sky-300 underline underline-offset-2">Privacy Policy</a>.</span>
</div>
<input type="hidden" id="termsInput" name="terms" value=")html";
  // Only "true" or empty is written. "true" is a value readRegisterForm accepts and the one the
  // script checks to restore the tick.
  out += d.TermsAccepted ? "true" : "";
  out += R"html(">
</div>
<div id="submitStep" class="hidden-step">
<button type="submit" class="w-full rounded-xl bg-sky-500 px-4 py-3 font-semibold text-slate-950 hover:bg-sky-400 transition-colors">Create Dashboard →</button>
</div>
<p id="hint" class="text-center text-xs text-slate-400">Complete the steps above to unlock the button.</p>
</form>
<div class="mt-8 border-t border-slate-700/50 pt-6 text-center text-sm text-slate-400 space-y-3">
<p>We will send you a private link to access your dashboards. No password needed.</p>
<p><a href="/docs" target="_blank" rel="noopener noreferrer" class="text-sky-400 hover:text-sky-300">Documentation &amp; API Reference →</a></p>
</div>
</main>
)html";
  // The script must follow the markup, because it looks up companyInput, termsCheck and the hidden
  // inputs as soon as it runs.
  out += kClientScript;
  out += "</body>\n</html>\n";
  return out;
}

std::string successPage(const RegisterFormData& d) {
  std::string out;
  out.reserve(4000);
  // false leaves out the form styles and centres the panel.
  writeHead(out, "Quorvin \u2014 Welcome", false);
  out += R"html(<div class="mb-6 rounded-xl border border-emerald-500/30 bg-emerald-500/10 px-4 py-3 text-sm font-medium text-emerald-300">Your dashboard is ready!</div>
<a id="dashboardLink" href="/d/)html";
  out += d.Namespace;  // letters and digits only
  out += R"html(/1" class="block w-full rounded-xl bg-sky-500 px-4 py-3 font-semibold text-slate-950 hover:bg-sky-400 transition-colors">Go to Dashboard →</a>
<p class="mt-3 text-sm text-slate-400">Bookmark this link. It is your private access to your dashboards.</p>
<div class="mt-6 rounded-xl border border-slate-700/60 bg-slate-900/60 p-4 text-left">
<div class="text-xs font-medium tracking-wide text-slate-400">API Key</div>
<code id="apiKey" class="mt-2 block font-mono text-sm text-sky-300 break-all">)html";
  // The key is shown escaped inside a code element whose break-all class lets the 32-character key
  // wrap.
  out += escape(d.Message);
  out += R"html(</code>
<p class="mt-2 text-xs text-slate-400">Keep this safe. You will need it for all changes.</p>
</div>
</main>
</body>
</html>
)html";
  return out;
}

}  // namespace

// Makes a single pass with one output piece per input byte. The reserve covers only the case with
// no entities, e.g. "a<b" becomes "a&lt;b", 6 bytes against 3 reserved.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Works byte by byte. Multibyte UTF-8 passes through unchanged, because none of its bytes equals
  // one of the four ASCII characters replaced.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes only the body; render sets the cookie, content type and status before calling it.
void renderSuccessPage(http::Response& res, const RegisterFormData& data) { res.Write(successPage(data)); }

void render(http::Response& res, bool success, std::string_view apiKey, const RegisterFormData& data) {
  // The cookie needs both a namespace and a key. A success call without a key still shows the
  // success page but sets no cookie.
  if (success && !data.Namespace.empty() && !apiKey.empty()) {
    res.SetCookie(apiKeyCookie(apiKey));
  }
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  // Every answer is 200, including validation errors and a taken address; the page carries the
  // message.
  res.status = 200;
  // A success flag without a namespace falls back to the form page.
  if (success && !data.Namespace.empty()) {
    renderSuccessPage(res, data);
  } else {
    res.Write(formPage(data));
  }
}

}  // namespace quorvin::handler
