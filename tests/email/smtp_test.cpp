/*
 * Tests the SMTP client. It checks DATA encoding, when plain-text AUTH is allowed, and SendMail
 * against FakeSmtp set up as a plain loopback server, a STARTTLS server with good or bad
 * certificates, one that sends replies before the handshake, one without EHLO or AUTH, one on a
 * non-loopback address, one that refuses a command, and a silent one. Most cases compare the exact
 * bytes the server recorded, split into plain and TLS parts.
 */
#include "email/smtp.h"

// Designated initialisers name only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <chrono>

#include "email/fake_smtp.h"

namespace quorvin::email {
namespace {

using testing::FakeSmtp;
using testing::FakeSmtpConfig;
using testing::TestCert;

// base64("\0user\0secret")
constexpr const char* kAuthLine = "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n";
// The message uses bare LF and a line starting with "."; kWireData is how it must reach the
// server.
constexpr const char* kMessage = "To: bob@example.com\r\nSubject: Hi\r\n\r\nline one\n.dotted\nend";
constexpr const char* kWireData =
    "DATA\r\nTo: bob@example.com\r\nSubject: Hi\r\n\r\nline one\r\n..dotted\r\nend\r\n.\r\n";

// The password is fixed to "secret" so the AUTH line matches kAuthLine.
SmtpServer Server(const FakeSmtp& f, std::string host = "127.0.0.1", std::string user = "user") {
  return SmtpServer{std::move(host), f.port(), std::move(user), "secret"};
}

TEST(EncodeData, LineEndsAndDots) {
  // Empty stays empty, and any other last line gets CRLF. An existing CRLF is not doubled. A line
  // starting with "." gets one more dot, but "z." does not, since its dot is not first. "\n\n"
  // gives two empty lines.
  struct Case { std::string in, want; } cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {".x\n..y\nz.\n.", "..x\r\n...y\r\nz.\r\n..\r\n"},
      {"h: v\r\n\r\n.body", "h: v\r\n\r\n..body\r\n"},
      {"\n\n", "\r\n\r\n"},
  };
  for (auto& c : cases) EXPECT_EQ(encodeData(c.in), c.want) << c.in;
}

TEST(PlainAuthAllowed, OnlyEncryptedOrLoopback) {
  struct Case { bool tls; const char* host; bool want; } cases[] = {
      {false, "smtp.example.com", false}, {true, "smtp.example.com", true},
      {false, "localhost", true},         {false, "LocalHost", true},
      {false, "127.0.0.1", true},         {false, "::1", true},
      {false, "127.0.0.2", false},        {false, "localhost.example.com", false},
      {false, "192.0.2.1", false},        {true, "192.0.2.1", true},
  };
  for (auto& c : cases) EXPECT_EQ(plainAuthAllowed(c.tls, c.host), c.want) << c.host << c.tls;
}

TEST(SendMail, PlainLoopbackExchange) {
  FakeSmtp f({});
  // The host is loopback, so AUTH goes out without TLS and nothing is recorded as TLS.
  auto st = SendMail(Server(f), {}, "noreply@quorvin.test", "bob@example.com", kMessage);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(f.plain(), std::string("EHLO localhost\r\n") + kAuthLine +
                           "MAIL FROM:<noreply@quorvin.test>\r\n"
                           "RCPT TO:<bob@example.com>\r\n" +
                           kWireData + "QUIT\r\n");
  EXPECT_EQ(f.tls(), "");
}

TEST(SendMail, StartTLSVerifiesAndEncrypts) {
  TestCert cert("localhost", "DNS:localhost,IP:127.0.0.1");
  for (const char* host : {"localhost", "127.0.0.1"}) {
    FakeSmtp f({.tls = &cert});
    auto st = SendMail(Server(f, host), {.ca_file = cert.pemPath()}, "noreply@quorvin.test",
                       "bob@example.com", kMessage);
    ASSERT_TRUE(st) << host << ": " << st.error().message();
    // Only EHLO and STARTTLS travel in plain text; EHLO is repeated over TLS.
    EXPECT_EQ(f.plain(), "EHLO localhost\r\nSTARTTLS\r\n") << host;
    EXPECT_EQ(f.tls(), std::string("EHLO localhost\r\n") + kAuthLine +
                           "MAIL FROM:<noreply@quorvin.test>\r\n"
                           "RCPT TO:<bob@example.com>\r\n" +
                           kWireData + "QUIT\r\n")
        << host;
  }
}

TEST(SendMail, StartTLSRejectsBadCertificates) {
  TestCert served("localhost", "DNS:localhost,IP:127.0.0.1");
  TestCert other("localhost", "DNS:localhost,IP:127.0.0.1");
  TestCert wrongName("mail.example.com", "DNS:mail.example.com");
  struct Case { const char* name; const TestCert* served; const TestCert* trusted; } cases[] = {
      {"untrusted issuer", &served, &other},
      {"name mismatch", &wrongName, &wrongName},
  };
  for (auto& c : cases) {
    FakeSmtp f({.tls = c.served});
    auto st = SendMail(Server(f, "localhost"), {.ca_file = c.trusted->pemPath()},
                       "noreply@quorvin.test", "bob@example.com", kMessage);
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().message().find("tls handshake"), std::string::npos)
        << c.name << ": " << st.error().message();
    EXPECT_EQ(f.plain(), "EHLO localhost\r\nSTARTTLS\r\n") << c.name;
    EXPECT_EQ(f.tls(), "") << c.name;
  }
}

TEST(SendMail, StartTLSRefusesPlainTextInjection) {
  // Replies smuggled in before the handshake must not pass as encrypted ones.
  TestCert cert("localhost", "DNS:localhost,IP:127.0.0.1");
  // The extra replies arrive in plain text right after the 220; the client must fail rather than
  // treat them as replies after the handshake.
  FakeSmtp f({.tls = &cert, .afterStartTLS = "250-fake.test\r\n250 AUTH PLAIN\r\n"});
  auto st = SendMail(Server(f, "localhost"), {.ca_file = cert.pemPath()},
                     "noreply@quorvin.test", "bob@example.com", kMessage);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "smtp: unexpected data after STARTTLS reply");
  EXPECT_EQ(f.tls(), "");
}

TEST(SendMail, HeloFallbackSkipsAuth) {
  FakeSmtp f({.ehlo = false});
  auto st = SendMail(Server(f), {}, "noreply@quorvin.test", "bob@example.com", kMessage);
  ASSERT_TRUE(st) << st.error().message();
  // The HELO answer lists no extensions, so no AUTH is sent even though a user is set.
  EXPECT_EQ(f.plain(), std::string("EHLO localhost\r\nHELO localhost\r\n"
                                   "MAIL FROM:<noreply@quorvin.test>\r\n"
                                   "RCPT TO:<bob@example.com>\r\n") +
                           kWireData + "QUIT\r\n");
}

TEST(SendMail, ServerWithoutAuth) {
  {
    FakeSmtp f({.auth = false});
    auto st = SendMail(Server(f), {}, "noreply@quorvin.test", "bob@example.com", kMessage);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "smtp: server doesn't support AUTH");
    // A user is set but AUTH is not advertised, so the client stops after EHLO.
    EXPECT_EQ(f.plain(), "EHLO localhost\r\n");
  }
  {
    // Without a configured user no login is needed.
    FakeSmtp f({.auth = false});
    auto st = SendMail(Server(f, "127.0.0.1", ""), {}, "noreply@quorvin.test",
                       "bob@example.com", kMessage);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_NE(f.plain().find("MAIL FROM:<noreply@quorvin.test>\r\n"), std::string::npos);
  }
}

TEST(SendMail, NoCredentialsOverPlainTCPToOtherHosts) {
  // 127.0.0.2 reaches this machine but is not one of the loopback names the
  // client trusts, so it stands in for a remote server without STARTTLS.
  FakeSmtp f({.bindAddr = "127.0.0.2"});
  auto st = SendMail(Server(f, "127.0.0.2"), {}, "noreply@quorvin.test", "bob@example.com",
                     kMessage);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "smtp: unencrypted connection");
  // The client stops after EHLO and sends no credentials.
  EXPECT_EQ(f.plain(), "EHLO localhost\r\n");
}

TEST(SendMail, RefusedCommandEndsExchange) {
  FakeSmtp f({.reject = "RCPT"});
  auto st = SendMail(Server(f), {}, "noreply@quorvin.test", "bob@example.com", kMessage);
  ASSERT_FALSE(st);
  // The 550 reply text becomes the error, prefixed with "smtp: ", and DATA is never sent.
  EXPECT_EQ(st.error().message(), "smtp: 550 5.7.1 RCPT refused");
  EXPECT_EQ(f.plain().find("DATA"), std::string::npos);
}

TEST(SendMail, LineBreaksRejectedBeforeConnecting) {
  struct Case { const char* from; const char* to; } cases[] = {
      {"noreply@quorvin.test", "bob@example.com>\r\nRCPT TO:<eve@example.com"},
      {"noreply@quorvin.test", "bob@example.com\n"},
      {"noreply@quorvin.test\r", "bob@example.com"},
  };
  for (auto& c : cases) {
    FakeSmtp f({});
    auto st = SendMail(Server(f), {}, c.from, c.to, kMessage);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "smtp: a line must not contain CR or LF");
    // CR or LF in either address is caught before connecting.
    EXPECT_EQ(f.connections(), 0);
  }
}

TEST(SendMail, SilentServerTimesOut) {
  FakeSmtp f({.silent = true});
  auto start = std::chrono::steady_clock::now();
  // The client's 300 ms timeout, not the server's 5 s one, must end the read; the 3 s bound shows
  // this.
  auto st = SendMail(Server(f), {.timeout = std::chrono::milliseconds(300)},
                     "noreply@quorvin.test", "bob@example.com", kMessage);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("smtp: read"), std::string::npos) << st.error().message();
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(SendMail, ConnectionRefused) {
  int port;
  { FakeSmtp f({}); port = f.port(); }  // closed again: nothing listens there now
  auto st = SendMail(SmtpServer{"127.0.0.1", port, "", ""}, {}, "a@b", "c@d", kMessage);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("smtp: connect"), std::string::npos) << st.error().message();
}

}  // namespace
}  // namespace quorvin::email
