/*
 * Speaks SMTP over one Conn per message. SendMail loads the trust store and builds the TLS context
 * and Conn, then exchange runs the fixed command order. Each Conn step goes through run, which
 * drives the connection's own io_context for at most the timeout, and reads share buf_ so bytes
 * past one reply line stay for the next. After StartTLS, withStream sends every read and write
 * through TLS instead of the raw socket.
 */
#include "email/smtp.h"
#include "platform/text.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <optional>
#include <vector>

namespace quorvin::email {

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Caps the read buffer: a reply line with no CR LF within 8192 bytes makes the read fail.
constexpr size_t kMaxLine = 8192;
// A multi-line reply of more than 100 lines fails rather than growing without bound.
constexpr size_t kMaxReplyLines = 100;

// One server reply: its code and the text of each line after the code.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;

  // Used in failure messages: code 550 with lines {"no such user"} gives "550 no such user".
  std::string Text() const {
    std::string out = std::to_string(code);
    for (const auto& l : lines) out += " " + l;
    return out;
  }
};

// EHLO keywords (upper case) with their parameters.
using Extensions = std::map<std::string, std::string>;

// make_address accepts IPv4 and IPv6 literals; StartTLS uses this to skip the server name for
// them.
bool isIPAddress(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::string base64(std::string_view in) {
  // Room for 4 characters per started group of 3 bytes: 5 input bytes give 4 * ((5 + 2) / 3) = 8.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  // EVP_EncodeBlock returns the count of encoded characters, padding included, so only the encoded
  // text is kept.
  out.resize(static_cast<size_t>(n));
  return out;
}

// One connection to a mail server. Every network step runs as an
// asynchronous operation bounded by the configured timeout; on expiry the
// socket is closed and the step fails.
class Conn {
 public:
  // ioc_ is declared before stream_, so it is built before stream_ is constructed on it.
  Conn(const SmtpOptions& opts, ssl::context& ctx) : opts_(opts), stream_(ioc_, ctx) {}

  bool encrypted() const { return tls_; }

  Status Connect(const std::string& host, int port) {
    tcp::resolver resolver(ioc_);
    tcp::resolver::results_type endpoints;
    // Resolving and connecting each run under run, so each gets its own timeout.
    error_code ec = run([&](auto done) {
      resolver.async_resolve(host, std::to_string(port),
                             [&endpoints, done](error_code e, tcp::resolver::results_type r) {
                               endpoints = std::move(r);
                               done(e);
                             });
    });
    if (ec) return Fail("smtp: resolve " + host + ": " + ec.message());
    // async_connect tries the resolved endpoints in turn on the plain TCP socket beneath the TLS
    // stream.
    ec = run([&](auto done) { asio::async_connect(stream_.next_layer(), endpoints, done); });
    if (ec) return Fail("smtp: connect " + host + ":" + std::to_string(port) + ": " + ec.message());
    return {};
  }

  // Reads one reply, single- or multi-line ("250-a" ... "250 z").
  Result<Reply> ReadReply() {
    Reply reply;
    for (;;) {
      auto line = readLine();
      if (!line) return Fail(line.error());
      // A line needs three digits, and a fourth character, when present, must be a space or a
      // dash: "250-SIZE 1000" passes, "25" fails.
      if (line->size() < 3 || !std::isdigit((unsigned char)(*line)[0]) ||
          !std::isdigit((unsigned char)(*line)[1]) || !std::isdigit((unsigned char)(*line)[2]) ||
          (line->size() > 3 && (*line)[3] != ' ' && (*line)[3] != '-'))
        return Fail("smtp: malformed reply: " + *line);
      int code = std::stoi(line->substr(0, 3));
      // The first line sets the code; every later line must repeat it.
      if (reply.lines.empty()) reply.code = code;
      else if (code != reply.code) return Fail("smtp: inconsistent reply codes: " + *line);
      // Keeps the text after "250 " or "250-"; a bare "250" adds an empty entry, so lines has one
      // entry per reply line.
      reply.lines.push_back(line->size() > 4 ? line->substr(4) : "");
      // A space after the code, or nothing after it, ends the reply; a dash means more lines
      // follow.
      if (line->size() == 3 || (*line)[3] == ' ') return reply;
      if (reply.lines.size() >= kMaxReplyLines) return Fail("smtp: reply too long");
    }
  }

  // Reads a reply and checks that its code is want (or, for want < 100, that
  // the code starts with those digits, as in 25 for 250 and 251).
  Result<Reply> Expect(int want) {
    auto r = ReadReply();
    if (!r) return Fail(r.error());
    // want 25 accepts 250 and 251 since 251 / 10 is 25; want 250 accepts 250 only.
    bool ok = want < 100 ? r->code / 10 == want : r->code == want;
    if (!ok) return Fail("smtp: " + r->Text());
    return r;
  }

  Status Write(std::string_view data) {
    error_code ec = run([&](auto done) {
      // Before StartTLS this writes to the raw socket, afterwards through TLS.
      withStream([&](auto& s) { asio::async_write(s, asio::buffer(data), done); });
    });
    if (ec) return Fail("smtp: write: " + ec.message());
    return {};
  }

  // Sends one command line and checks the reply code.
  Result<Reply> Cmd(std::string_view line, int want) {
    // Callers pass the line without its end; CR or LF inside it would split the command, which is
    // why SendMail checks from and to.
    if (auto st = Write(std::string(line) + "\r\n"); !st) return Fail(st.error());
    return Expect(want);
  }

  // Switches the connection to TLS, verifying the certificate for host.
  Status StartTLS(const std::string& host) {
    if (auto r = Cmd("STARTTLS", 220); !r) return Fail(r.error());
    // Anything the server sent after its reply arrived unprotected; it must
    // not be read as if it came over TLS.
    if (!buf_.empty()) return Fail("smtp: unexpected data after STARTTLS reply");
    error_code ec;
    // With verify_peer and host name verification the handshake fails unless the certificate
    // chains to the loaded trust store and names host.
    stream_.set_verify_mode(ssl::verify_peer, ec);
    if (!ec) stream_.set_verify_callback(ssl::host_name_verification(host), ec);
    if (ec) return Fail("smtp: tls setup: " + ec.message());
    // The server name indication is only set for host names, not for address literals.
    if (!isIPAddress(host) && !SSL_set_tlsext_host_name(stream_.native_handle(), host.c_str()))
      return Fail("smtp: tls setup: cannot set server name");
    ec = run([&](auto done) { stream_.async_handshake(ssl::stream_base::client, done); });
    if (ec) return Fail("smtp: tls handshake: " + ec.message());
    // From here on withStream routes reads and writes through TLS.
    tls_ = true;
    return {};
  }

 private:
  template <typename F>
  void withStream(F f) {
    if (tls_) f(stream_);
    else f(stream_.next_layer());
  }

  // Starts an operation through start(done) and runs it until done is
  // called or the timeout passes.
  template <typename Start>
  error_code run(Start start) {
    // Stays would_block only if the operation never completes, which the finished flag covers.
    error_code result = asio::error::would_block;
    bool finished = false;
    // The handler ignores any extra arguments such as byte counts; read and resolve pass theirs
    // through their own lambdas.
    start([&result, &finished](error_code ec, auto&&...) {
      result = ec;
      finished = true;
    });
    // A previous run_for leaves the context stopped; without restart the next run_for would return
    // at once.
    ioc_.restart();
    ioc_.run_for(opts_.timeout);
    // On timeout, closing the socket aborts the pending operation, and run() lets its handler fire
    // now, while result and finished, captured by reference, still exist.
    if (!finished) {
      error_code ignored;
      stream_.next_layer().close(ignored);
      ioc_.restart();
      ioc_.run();  // lets the aborted operation complete
      return asio::error::timed_out;
    }
    return result;
  }

  Result<std::string> readLine() {
    error_code ec;
    size_t n = 0;
    ec = run([&](auto done) {
      withStream([&](auto& s) {
        // The dynamic buffer over buf_ keeps bytes read beyond the CR LF for later lines.
        asio::async_read_until(s, asio::dynamic_buffer(buf_, kMaxLine), "\r\n",
                               [&n, done](error_code e, size_t len) {
                                 n = len;
                                 done(e);
                               });
      });
    });
    if (ec) return Fail("smtp: read: " + ec.message());
    // n counts the line with its CR LF, so the text is n - 2 characters; erasing n leaves any
    // following data in buf_.
    std::string line = buf_.substr(0, n - 2);
    buf_.erase(0, n);
    return line;
  }

  const SmtpOptions& opts_;
  asio::io_context ioc_;
  ssl::stream<tcp::socket> stream_;
  std::string buf_;  // bytes read but not yet consumed
  bool tls_ = false;
};

Extensions parseExtensions(const Reply& r) {
  Extensions ext;
  // The first line is the server's greeting text and is skipped. "auth PLAIN LOGIN" gives key
  // "AUTH" and value "PLAIN LOGIN"; a repeated keyword keeps its last value.
  for (size_t i = 1; i < r.lines.size(); ++i) {
    const std::string& l = r.lines[i];
    size_t sp = l.find(' ');
    std::string key = l.substr(0, sp);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ext[key] = sp == std::string::npos ? "" : l.substr(sp + 1);
  }
  return ext;
}

// Greets the server: EHLO, or HELO when EHLO is refused. The extensions are
// nullopt for a server that only speaks HELO.
Result<std::optional<Extensions>> hello(Conn& c) {
  // Any failure of EHLO, a refusing code or a read error, falls back to HELO, whose own failure is
  // returned.
  if (auto r = c.Cmd("EHLO localhost", 250)) return std::optional<Extensions>(parseExtensions(*r));
  if (auto r = c.Cmd("HELO localhost", 250); !r) return Fail(r.error());
  return std::optional<Extensions>();
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

Status exchange(Conn& c, const SmtpServer& server, std::string_view from, std::string_view to,
                std::string_view msg) {
  if (auto st = c.Connect(server.host, server.port); !st) return Fail(st.error());
  if (auto r = c.Expect(220); !r) return Fail(r.error());
  auto ext = hello(c);
  if (!ext) return Fail(ext.error());

  // STARTTLS is used only when advertised after EHLO.
  if (*ext && (*ext)->contains("STARTTLS")) {
    if (auto st = c.StartTLS(server.host); !st) return Fail(st.error());
    // After TLS the extensions are asked again and replace the earlier list, so AUTH below is
    // judged on what the server offers over TLS.
    auto r = c.Cmd("EHLO localhost", 250);
    if (!r) return Fail(r.error());
    *ext = parseExtensions(*r);
  }

  if (*ext && !server.user.empty()) {
    if (!(*ext)->contains("AUTH")) return Fail("smtp: server doesn't support AUTH");
    if (!plainAuthAllowed(c.encrypted(), server.host))
      return Fail("smtp: unencrypted connection");
    // PLAIN credentials: empty authorization identity, NUL, user, NUL, password; user "u" with
    // password "p" encodes as "AHUAcA==".
    std::string cred = std::string(1, '\0') + server.user + '\0' + server.pass;
    if (auto r = c.Cmd("AUTH PLAIN " + base64(cred), 235); !r) return Fail(r.error());
  }

  if (auto r = c.Cmd("MAIL FROM:<" + std::string(from) + ">", 250); !r)
    return Fail(r.error());
  // Want 25 accepts both 250 and 251.
  if (auto r = c.Cmd("RCPT TO:<" + std::string(to) + ">", 25); !r)
    return Fail(r.error());
  if (auto r = c.Cmd("DATA", 354); !r) return Fail(r.error());
  // encodeData always ends the payload with CR LF, so ".\r\n" forms the terminating line on its
  // own.
  if (auto st = c.Write(encodeData(msg) + ".\r\n"); !st) return Fail(st.error());
  if (auto r = c.Expect(250); !r) return Fail(r.error());
  if (auto r = c.Cmd("QUIT", 221); !r) return Fail(r.error());
  return {};
}

}  // namespace

bool plainAuthAllowed(bool encrypted, std::string_view host) {
  return encrypted || AsciiEqualFold(host, "localhost") || host == "127.0.0.1" || host == "::1";
}

std::string encodeData(std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + msg.size() / 16 + 2);
  bool lineStart = true;
  for (size_t i = 0; i < msg.size(); ++i) {
    char ch = msg[i];
    // Dot stuffing: ".x" is sent as "..x", so the server does not read a leading dot as the end of
    // data.
    if (lineStart && ch == '.') out.push_back('.');
    // An LF without a CR before it gets one: "a\nb" becomes "a\r\nb"; an existing CR LF stays as
    // it is.
    if (ch == '\n' && (i == 0 || msg[i - 1] != '\r')) out.push_back('\r');
    out.push_back(ch);
    lineStart = ch == '\n';
  }
  // Adds the final line end: "a\nb" ends up as "a\r\nb\r\n".
  if (!lineStart) out += "\r\n";
  return out;
}

Status SendMail(const SmtpServer& server, const SmtpOptions& opts, std::string_view from,
                std::string_view to, std::string_view msg) {
  // from and to are written into command lines, where a CR or LF would end the command early.
  if (hasLineBreak(from) || hasLineBreak(to))
    return Fail("smtp: a line must not contain CR or LF");
  // The recipient goes between angle brackets in RCPT TO.
  if (to.find_first_of("<>") != std::string_view::npos) return Fail("smtp: invalid recipient address");
  try {
    ssl::context ctx(ssl::context::tls_client);
    error_code ec;
    // An empty ca_file uses the system's default trust store.
    if (opts.ca_file.empty()) ctx.set_default_verify_paths(ec);
    else ctx.load_verify_file(opts.ca_file, ec);
    if (ec) return Fail("smtp: load trust store: " + ec.message());
    // ctx and opts are referenced by Conn and both outlive it within this scope.
    Conn c(opts, ctx);
    return exchange(c, server, from, to, msg);
  } catch (const std::exception& e) {
    return Fail(std::string("smtp: ") + e.what());
  }
}

}  // namespace quorvin::email
