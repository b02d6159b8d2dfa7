/*
 * Tests the welcome email. It checks the exact body and message text, taking the bare address from
 * a From header, and the notice written when no host is set. It also checks delivery bytes through
 * the fake SMTP server and the refusal of a sender with a line break before any connection.
 */
#include "email/sender.h"

#include <gtest/gtest.h>

#include <sstream>

#include "email/fake_smtp.h"
#include "email/message.h"

namespace quorvin::email {
namespace {

constexpr const char* kKey = "k3yK3yk3yK3yk3yK3yk3yK3yk3yK3y12";

TEST(WelcomeBody, ExactText) {
  // The URL is the base, then "/d/", then the dashboard id.
  EXPECT_EQ(welcomeBody("https://dash.example.com", "AbC123xyz789", kKey),
            "Your dashboard URL:\n"
            "https://dash.example.com/d/AbC123xyz789\n"
            "\n"
            "Your API Key:\n"
            "k3yK3yk3yK3yk3yK3yk3yK3yk3yK3y12\n"
            "\n"
            "Your API key protects write operations (creating / updating / deleting dashboards "
            "and cards).\n"
            "Keep it safe. If you lose it, you can regenerate it from the dashboard settings.\n"
            "\n"
            "Bookmark this link. It is your private access to your dashboards.");
  // The base address is used as given: no slash is added or removed.
  EXPECT_NE(welcomeBody("http://h/", "N", "K").find("\nhttp://h//d/N\n"), std::string::npos);
  // Headers end in CRLF, then a blank line, then the body exactly as given.
  EXPECT_EQ(welcomeMessage("bob@example.com", "B"),
            "To: bob@example.com\r\nSubject: Your Quorvin Dashboard is Ready\r\n\r\nB");
}

TEST(BareAddress, Forms) {
  // The part inside angle brackets is taken; without a closing bracket the input comes back
  // unchanged.
  struct Case { const char* in; const char* want; } cases[] = {
      {"Quorvin Dashboard <noreply@quorvin.test>", "noreply@quorvin.test"},
      {"\"Doe, Jane\" <jane@example.com>", "jane@example.com"},
      {"<only@example.com>", "only@example.com"},
      {"plain@example.com", "plain@example.com"},
      {"Broken <x@example.com", "Broken <x@example.com"},
  };
  for (auto& c : cases) EXPECT_EQ(bareAddress(c.in), c.want) << c.in;
}

TEST(SendWelcome, DevelopmentNoticeWithoutKey) {
  // With Host empty, SendWelcome writes a notice to devOut and succeeds without connecting.
  Sender s = Sender{.Host = "", .Port = 587, .User = "user", .Pass = "pass", .From = "Quorvin Dashboard <noreply@quorvin.test>"};
  std::ostringstream out;
  s.devOut = &out;
  auto st = s.SendWelcome("bob@example.com", "AbC123xyz789", kKey, "http://localhost:8080");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out.str(),
            "[DEV EMAIL] To: bob@example.com\n"
            "Subject: Your Quorvin Dashboard is Ready\n"
            "\n"
            "Your dashboard URL: http://localhost:8080/d/AbC123xyz789\n"
            "\n"
            "Bookmark this link. It is your private access to your dashboards.\n");
  // The notice leaves the API key out.
  EXPECT_EQ(out.str().find(kKey), std::string::npos);
}

TEST(SendWelcome, DeliversWelcomeMessage) {
  testing::FakeSmtp f(testing::FakeSmtpConfig{});
  // No User is set, so no AUTH command appears in the transcript.
  Sender s = Sender{.Host = "127.0.0.1", .Port = f.port(), .From = "Quorvin Dashboard <noreply@quorvin.test>"};
  // A base address starting with "." puts a dot at the start of a body line.
  auto st = s.SendWelcome("bob@example.com", "AbC123xyz789", kKey, ".local");
  ASSERT_TRUE(st) << st.error().message();
  // Body LFs become CRLF, the line starting with "." gets a second dot, and the message ends with
  // ".\r\n". MAIL FROM carries only the bare address.
  EXPECT_EQ(f.plain(),
            "EHLO localhost\r\n"
            "MAIL FROM:<noreply@quorvin.test>\r\n"
            "RCPT TO:<bob@example.com>\r\n"
            "DATA\r\n"
            "To: bob@example.com\r\n"
            "Subject: Your Quorvin Dashboard is Ready\r\n"
            "\r\n"
            "Your dashboard URL:\r\n"
            "..local/d/AbC123xyz789\r\n"
            "\r\n"
            "Your API Key:\r\n"
            "k3yK3yk3yK3yk3yK3yk3yK3yk3yK3y12\r\n"
            "\r\n"
            "Your API key protects write operations (creating / updating / deleting dashboards "
            "and cards).\r\n"
            "Keep it safe. If you lose it, you can regenerate it from the dashboard settings.\r\n"
            "\r\n"
            "Bookmark this link. It is your private access to your dashboards.\r\n"
            ".\r\n"
            "QUIT\r\n");
}

TEST(SendWelcome, LineBreakInSenderFails) {
  testing::FakeSmtp f(testing::FakeSmtpConfig{});
  Sender s = Sender{.Host = "127.0.0.1", .Port = f.port(), .From = "Quorvin\r\nBcc: eve@example.com <a@b.test>"};
  auto st = s.SendWelcome("bob@example.com", "N", kKey, "http://x");
  ASSERT_FALSE(st);
  // The sender is refused before connecting, so the server saw no connection.
  EXPECT_EQ(f.connections(), 0);
}

}  // namespace
}  // namespace quorvin::email
