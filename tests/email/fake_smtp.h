// Test helpers: a throwaway certificate made at run time and a one-shot SMTP
// server on a loopback address that records every byte it receives.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvin::email::testing {

// A self-signed certificate (usable as its own CA) with its key, also saved
// as a PEM file for the client's trust store.
class TestCert {
 public:
  // subjectAltName entries are "DNS:..." or "IP:..." as OpenSSL writes them.
  TestCert(const std::string& cn, const std::string& subjectAltName);
  ~TestCert();
  TestCert(const TestCert&) = delete;
  TestCert& operator=(const TestCert&) = delete;

  EVP_PKEY* key() const { return key_; }
  X509* cert() const { return cert_; }
  const std::string& pemPath() const { return path_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::string path_;
};

// How the fake server behaves.
struct FakeSmtpConfig {
  std::string bindAddr = "127.0.0.1";
  bool ehlo = true;                 // false: EHLO is refused with 502
  bool auth = true;                 // advertise AUTH PLAIN
  const TestCert* tls = nullptr;    // advertise STARTTLS with this certificate
  std::string reject;               // command verb answered with 550
  bool silent = false;              // accept, then never say anything
  std::string afterStartTLS;        // plain text sent right behind the 220
};

// Serves one connection on a thread; the transcript accessors wait for it
// to end.
class FakeSmtp {
 public:
  explicit FakeSmtp(FakeSmtpConfig cfg);
  ~FakeSmtp();

  int port() const { return port_; }
  // Bytes received before the TLS handshake.
  const std::string& plain();
  // Bytes received over TLS.
  const std::string& tls();
  // Number of connections accepted (0 or 1).
  int connections();

 private:
  void serve();
  void session(int fd);
  void finish();

  FakeSmtpConfig cfg_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string plain_, tls_;
  int connections_ = 0;
};

}  // namespace quorvin::email::testing
