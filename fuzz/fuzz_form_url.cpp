// Fuzz target: percent-decoding, query and form parsing, cookies and path
// cleaning, the way a request's parts are read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/cookie.h"
#include "platform/http/request.h"
#include "platform/http/url.h"

// The seeds are a signup form body, repeated keys with bad and multibyte escapes, a path with dot
// segments and double slashes, and a cookie header with a quoted value and an empty name.
std::vector<std::string> FuzzSeeds() {
  return {"email=grace%40example.com&name=Grace+Hopper&use_type=professional&company=Navy&terms=on",
          "a=1&a=2;b=%zz&%41=%e2%82%ac", "/api/ns/../cards/./7//x", "quorvin_api_key=abc; other=\"q\"; =x; y"};
}

std::vector<std::string> FuzzTokens() { return {"%", "%0", "%00", "%2F", "+", "&", "=", ";", "/..", "//", "\"", "%c3%a9"}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin::http;
  // The raw bytes are viewed without copying and fed to each decoder and escaper in turn. The
  // results are dropped; only a crash counts.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)PercentDecode(text, true);
  (void)PercentDecode(text, false);
  (void)ParseQuery(text);
  (void)QueryEscape(text);
  (void)PathEscape(text);
  (void)EscapeURLPath(text);
  (void)CleanPath(text);
  (void)ParseCookies({std::string(text)});

  Request req;
  req.method = "POST";
  // The input is split in half, the first half as the query and the second as the form body. For
  // example, 10 bytes give query bytes 0 to 4 and body bytes 5 to 9. The whole text is also the
  // Cookie header.
  req.raw_query = std::string(text.substr(0, text.size() / 2));
  req.body = std::string(text.substr(text.size() / 2));
  req.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Add("Cookie", std::string(text));
  (void)req.FormValue("email");
  (void)req.Query();
  (void)req.CookieValue("quorvin_api_key");
  return 0;
}
