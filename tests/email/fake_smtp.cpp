/*
 * Builds the throwaway certificate and runs the one-shot fake SMTP server. TestCert makes a P-256
 * key and a self-signed CA certificate, writes it to a temporary PEM file, and the destructor
 * removes that file. FakeSmtp listens on the configured address at a port the kernel picks, then
 * starts a thread that serves the first connection it accepts. The transcript accessors call
 * finish, which sets stop_ and joins that thread, so the strings are read only after the session
 * ends. The session answers one CRLF line at a time according to the config, recording bytes in
 * plain_ before a TLS handshake and in tls_ after it.
 */
#include "email/fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvin::email::testing {

namespace {

// Turns a failed OpenSSL step into an exception naming the step, so a test fails where the
// certificate is built.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test cert: ") + what);
}

// Adds one v3 extension from OpenSSL config text; x is both issuer and subject because the
// certificate signs itself.
void addExt(X509* x, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TestCert::TestCert(const std::string& cn, const std::string& subjectAltName) {
  key_ = EVP_EC_gen("P-256");
  check(key_ != nullptr, "key");
  cert_ = X509_new();
  // Version value 2 means X.509 v3, which the extensions need.
  X509_set_version(cert_, 2);
  static std::atomic<long> serial{1000};
  // The counter and the pid keep serials apart, so two certificates with the same name get
  // different serials.
  ASN1_INTEGER_set(X509_get_serialNumber(cert_), serial++ + long(getpid()) * 100);
  // Valid from an hour ago to a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
  X509_set_pubkey(cert_, key_);
  X509_NAME* name = X509_get_subject_name(cert_);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert_, name);
  // CA:TRUE lets the client use this same certificate as its trust anchor.
  addExt(cert_, NID_basic_constraints, "critical,CA:TRUE");
  addExt(cert_, NID_subject_alt_name, subjectAltName);
  check(X509_sign(cert_, key_, EVP_sha256()) > 0, "sign");

  char path[] = "/tmp/quorvin-test-ca-XXXXXX";
  int fd = mkstemp(path);
  check(fd >= 0, "temp file");
  FILE* f = fdopen(fd, "w");
  check(f && PEM_write_X509(f, cert_) == 1, "write pem");
  fclose(f);
  path_ = path;
}

TestCert::~TestCert() {
  if (!path_.empty()) unlink(path_.c_str());
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

FakeSmtp::FakeSmtp(FakeSmtpConfig cfg) : cfg_(std::move(cfg)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) throw std::runtime_error("fake smtp: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, cfg_.bindAddr.c_str(), &addr.sin_addr);
  // The address was zeroed, so port 0 asks the kernel for a free port; getsockname reads it back.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 4) != 0)
    throw std::runtime_error("fake smtp: bind");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, after port_ is set.
  thread_ = std::thread([this] { serve(); });
}

FakeSmtp::~FakeSmtp() {
  finish();
  close(listenFd_);
}

void FakeSmtp::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Each accessor first waits for the session to end. Called before a client connects, it stops the
// server from waiting.
const std::string& FakeSmtp::plain() { finish(); return plain_; }
const std::string& FakeSmtp::tls() { finish(); return tls_; }
int FakeSmtp::connections() { finish(); return connections_; }

void FakeSmtp::serve() {
  // Accepts one connection; stop_ ends the wait when none comes.
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms timeout lets the loop check stop_ regularly.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    connections_++;
    session(fd);
    close(fd);
    return;
  }
}

void FakeSmtp::session(int fd) {
  // A 5 s receive timeout keeps a stalled client from blocking the join for good.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Silent mode never greets; it reads and drops bytes until the peer closes, a read fails or
  // stop_ is set.
  if (cfg_.silent) {
    char c;
    while (!stop_ && recv(fd, &c, 1, 0) > 0) {
    }
    return;
  }

  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  auto send = [&](const std::string& s) {
    if (ssl) SSL_write(ssl, s.data(), int(s.size()));
    else ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  };
  std::string buf;
  // Reads more bytes into buf and the transcript; false at end or error.
  auto fill = [&]() {
    char chunk[4096];
    int n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : int(recv(fd, chunk, sizeof chunk, 0));
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
    (ssl ? tls_ : plain_).append(chunk, size_t(n));
    return true;
  };

  send("220 fake.test ESMTP ready\r\n");
  bool open = true;
  while (open) {
    size_t eol;
    while ((eol = buf.find("\r\n")) == std::string::npos)
      if (!fill()) goto done;
    std::string line = buf.substr(0, eol);
    buf.erase(0, eol + 2);
    // The verb is the text before the first space or colon, so "MAIL FROM:<x>" gives "MAIL".
    std::string verb = line.substr(0, line.find_first_of(" :"));
    // Checked first, so any verb, EHLO included, can be refused.
    if (!cfg_.reject.empty() && verb == cfg_.reject) {
      send("550 5.7.1 " + verb + " refused\r\n");
    } else if (verb == "EHLO") {
      if (!cfg_.ehlo) {
        send("502 5.5.2 command not recognized\r\n");
        continue;
      }
      std::string r = "250-fake.test greets localhost\r\n";
      if (cfg_.tls && !ssl) r += "250-STARTTLS\r\n";
      if (cfg_.auth) r += "250-AUTH LOGIN PLAIN\r\n";
      r += "250 8BITMIME\r\n";
      send(r);
    } else if (verb == "HELO") {
      send("250 fake.test\r\n");
    } else if (verb == "STARTTLS" && cfg_.tls && !ssl) {
      // afterStartTLS goes out in plain text, in the same write as the 220 and before the
      // handshake.
      send("220 2.0.0 ready to start TLS\r\n" + cfg_.afterStartTLS);
      ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(ctx, cfg_.tls->cert());
      SSL_CTX_use_PrivateKey(ctx, cfg_.tls->key());
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      // If the client refuses the handshake, the session ends and tls_ stays empty.
      if (SSL_accept(ssl) != 1) break;
    } else if (verb == "AUTH") {
      send("235 2.7.0 authenticated\r\n");
    } else if (verb == "MAIL" || verb == "RCPT") {
      send("250 2.1.0 ok\r\n");
    } else if (verb == "DATA") {
      send("354 end with <CRLF>.<CRLF>\r\n");
      // The end marker's leading CRLF may be the DATA line's own.
      buf.insert(0, "\r\n");
      size_t end;
      while ((end = buf.find("\r\n.\r\n")) == std::string::npos)
        if (!fill()) goto done;
      buf.erase(0, end + 5);
      send("250 2.0.0 queued\r\n");
    } else if (verb == "QUIT") {
      send("221 2.0.0 bye\r\n");
      open = false;
    } else {
      send("502 5.5.2 unknown command\r\n");
    }
  }
// Frees the TLS objects; serve closes the socket.
done:
  if (ssl) SSL_free(ssl);
  if (ctx) SSL_CTX_free(ctx);
}

}  // namespace quorvin::email::testing
