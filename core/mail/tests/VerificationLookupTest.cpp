// The verification mail look-up against Dovecot: IMAP's header search and its last three hits, POP3's
// last eight messages under the size limit, and the rules that make a message the verification mail.
#include <gtest/gtest.h>

#include <string>

#include "mail/MailTransport.h"
#include "mail/VerificationLookup.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MimeTree.h"
#include "support/DovecotPeer.h"

namespace tarnwick {
namespace {

using testing::MailPeers;

constexpr const char* kMarker = "0123456789abcdefABCDEF0123456789";

std::string Mail(const std::string& to, const std::string& marker, const std::string& body,
                 const std::string& cc = "") {
    return "From: Tarnwick <verify@tarnwick.example>\r\nTo: " + to + "\r\n" + (cc.empty() ? "" : "Cc: " + cc + "\r\n") +
           "Subject: Code\r\nX-Tarnwick-Verification: " + marker +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

std::optional<std::string> Extract(const std::string& source, const std::string& address = "vera@example.test") {
    const auto message = testing::ParseMessage(source);
    return MailTransport::ExtractVerification(message.get(), kMarker, address);
}

TEST(VerificationLookup, ReadsTheCodeOnlyFromTheVerificationMailForThisAddress) {
    const std::string code = "Votre code Tarnwick : 482913\r\nMerci.\r\n";
    EXPECT_EQ(Extract(Mail("Vera <VERA@Example.Test>", kMarker, code)), "482913");
    EXPECT_EQ(Extract(Mail("vera@example.test", kMarker, "Votre code Tarnwick : 482913\n")), "482913");
    EXPECT_FALSE(Extract(Mail("someone@example.test", kMarker, code, "vera@example.test"))) << "in Cc only";
    EXPECT_FALSE(Extract(Mail("vera@example.test", kMarker, "\r\n" + code))) << "an empty line first";
    EXPECT_FALSE(Extract(Mail("vera@example.test", std::string(kMarker).substr(1) + "0", code)));
    EXPECT_FALSE(Extract(Mail("vera@example.test", kMarker, "Votre code Tarnwick : 48291\r\n")));
    EXPECT_FALSE(Extract(Mail("vera@example.test", kMarker, "votre code Tarnwick : 482913\r\n")));
    EXPECT_FALSE(Extract(Mail("vera@example.test", kMarker, "Votre code Tarnwick : 4829130\r\n")));
    EXPECT_FALSE(VerificationLookup::ValidMarker(std::string(kMarker).substr(1)));
    EXPECT_FALSE(VerificationLookup::ValidMarker(std::string(kMarker).substr(1) + "g"));
}

struct Server {
    testing::DovecotPeer dovecot{MailPeers::Get().Certificate,
                                 {{"vera@example.test", "secret"}, {"paul@example.test", "secret"}}};
    static Server& Get() {
        static Server server;
        return server;
    }
};

TEST(VerificationLookup, ImapReadsOnlyTheLastThreeHits) {
    const auto& dovecot = Server::Get().dovecot;
    const MailTransport transport(testing::UserProfile(dovecot, "vera@example.test"), testing::PeerPasswords());
    EXPECT_FALSE(transport.FindVerification(kMarker, {}));
    // Four hits: the oldest carries the only code, so reading it would find one.
    dovecot.Deliver("vera@example.test", "INBOX", Mail("vera@example.test", kMarker, "Votre code Tarnwick : 111111\r\n"));
    for (int i = 0; i < 3; ++i)
        dovecot.Deliver("vera@example.test", "INBOX", Mail("vera@example.test", kMarker, "Pas de code ici.\r\n"));
    EXPECT_FALSE(transport.FindVerification(kMarker, {}));
    dovecot.Deliver("vera@example.test", "INBOX", Mail("vera@example.test", kMarker, "Votre code Tarnwick : 222222\r\n"));
    EXPECT_EQ(transport.FindVerification(kMarker, {}), "222222");
    // A malformed marker answers none without connecting, even with a wrong password.
    const MailTransport refused(testing::UserProfile(dovecot, "vera@example.test"),
                                AccountSecret(nullptr, nullptr, "wrong", "wrong"));
    EXPECT_FALSE(refused.FindVerification("0123", {}));
    EXPECT_THROW(refused.FindVerification(kMarker, {}), Exception);
}

TEST(VerificationLookup, Pop3ExaminesTheLastEightMessagesUnderTheSizeLimit) {
    const auto& dovecot = Server::Get().dovecot;
    const MailTransport transport(testing::UserProfile(dovecot, "paul@example.test", true), testing::PeerPasswords());
    dovecot.Deliver("paul@example.test", "INBOX", Mail("paul@example.test", kMarker, "Votre code Tarnwick : 333333\r\n"));
    for (int i = 0; i < 8; ++i)
        dovecot.Deliver("paul@example.test", "INBOX", Mail("paul@example.test", "other", "Bonjour.\r\n"));
    EXPECT_FALSE(transport.FindVerification(kMarker, {})) << "the ninth from the end";
    dovecot.Deliver("paul@example.test", "INBOX",
                    Mail("paul@example.test", kMarker, "Votre code Tarnwick : 444444\r\n" + std::string(70'000, 'x') + "\r\n"));
    EXPECT_FALSE(transport.FindVerification(kMarker, {})) << "70,000 bytes are passed over";
    dovecot.Deliver("paul@example.test", "INBOX", Mail("paul@example.test", kMarker, "Votre code Tarnwick : 555555\r\n"));
    EXPECT_EQ(transport.FindVerification(kMarker, {}), "555555");
}

}  // namespace
}  // namespace tarnwick
