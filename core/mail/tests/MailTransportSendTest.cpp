// Sending through the SMTP sink (envelope, hidden Bcc, refusals, a cut connection, the warm client) and
// the sent copy in Dovecot's Sent folder.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <thread>

#include "mail/DeliveryErrors.h"
#include "mail/ImapUpload.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MimeTree.h"
#include "store/MailFolder.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

using testing::MailPeers;
using testing::AliceTransport;
using testing::PeerPasswords;
using testing::PeerProfile;



MimeMessagePtr Letter(const MailTransport& transport, const std::string& to, const std::string& subject,
                      const std::string& cc = "", const std::string& bcc = "") {
    return transport.Compose(to, cc, bcc, subject, "Bonjour", {}, "", false, std::nullopt, std::nullopt, std::nullopt);
}

// The message the sink received with this subject.
std::optional<testing::SmtpSink::Message> Received(const std::string& subject) {
    for (auto& message : MailPeers::Get().Sink.Received())
        if (message.Data.find("Subject: " + subject + "\r\n") != std::string::npos) return message;
    return std::nullopt;
}

long Occurrences(const std::string& text, const std::string& what) {
    long n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::size_t LoginCount() { return MailPeers::Get().Sink.Logins().size(); }

TEST(MailTransportSend, EnvelopeHoldsEveryRecipientOnceAndTheDataNoBcc) {
    auto transport = AliceTransport();
    const std::string photoMarker = "\xEE\x80\x81";
    auto message = transport.Compose("bob@example.test, Carol@example.test", "carol@example.test",
                                     "bob@example.test, Team: dave@example.test;", "Envelope", "Photo " + photoMarker + "\n.a line that starts with a dot",
                                     {}, "", false, std::nullopt, std::nullopt,
                                     std::vector<InlinePhoto>{{0xE001, {"chat.png", Bytes{0x89, 'P', 'N', 'G'}}, 64}});
    transport.Send(message.get(), {});
    auto received = Received("Envelope");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->From, "alice@example.test");
    // Letter case makes two recipients; the Bcc copy of bob is the To one; group members count.
    EXPECT_EQ(received->To, (std::vector<std::string>{"bob@example.test", "Carol@example.test", "carol@example.test",
                                                      "dave@example.test"}));
    EXPECT_EQ(received->Data.find("\nBcc:"), std::string::npos);
    const Bytes sent = MessageComposer::Serialize(message.get(), true);
    EXPECT_EQ(received->Data, std::string(sent.begin(), sent.end()));
    EXPECT_EQ(received->Data.find("dave@"), std::string::npos);
    EXPECT_EQ(std::count(received->Data.begin(), received->Data.end(), '\n'), Occurrences(received->Data, "\r\n"));
    auto parsed = testing::ParseMessage(received->Data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(testing::Tree(g_mime_message_get_mime_part(parsed.get())),
              "multipart/alternative(text/plain,multipart/related(text/html,image/png))");
    EXPECT_EQ(std::string(g_mime_message_get_message_id(parsed.get())), g_mime_message_get_message_id(message.get()));
}

TEST(MailTransportSend, TheSenderMustBeTheAccountAddressExactly) {
    Profile other = PeerProfile(MailPeers::Get().Dovecot.ImapsPort(), false);
    other.Address = "Alice@example.test";
    MailTransport shouting(other, PeerPasswords());
    auto message = Letter(shouting, "bob@example.test", "Shouting");
    const auto logins = LoginCount();
    EXPECT_THROW(AliceTransport().Send(message.get(), {}), InvalidOperationException);
    EXPECT_EQ(LoginCount(), logins);  // refused before connecting

    // A recipient that would end the RCPT TO line early is refused too.
    auto smuggled = Letter(AliceTransport(), "bob@example.test", "Smuggled");
    InternetAddress* forged = internet_address_mailbox_new("", "\"bob\r\nRCPT TO:<eve@example.test>\"@example.test");
    internet_address_list_add(g_mime_message_get_addresses(smuggled.get(), GMIME_ADDRESS_TYPE_TO), forged);
    g_object_unref(forged);
    EXPECT_THROW(AliceTransport().Send(smuggled.get(), {}), FormatException);
    EXPECT_EQ(LoginCount(), logins);
}

TEST(MailTransportSend, RefusalIsCertainAndACutConnectionIsUnknown) {
    auto transport = AliceTransport();
    auto refused = Letter(transport, "bob@example.test, refused@example.test", "Refused");
    try {
        transport.Send(refused.get(), {});
        ADD_FAILURE() << "a refused recipient went through";
    } catch (const DeliveryUnknownException&) {
        ADD_FAILURE() << "a refusal counted as unknown";
    } catch (const SmtpCommandException& e) {
        EXPECT_EQ(e.code(), 550);
    }
    EXPECT_FALSE(Received("Refused"));

    auto dropped = Letter(transport, "drop@example.test", "Dropped");
    try {
        transport.Send(dropped.get(), {});
        ADD_FAILURE() << "a cut connection counted as sent";
    } catch (const DeliveryUnknownException& e) {
        EXPECT_EQ(e.Message(), "Envoi sans confirmation. Vérifiez le courrier envoyé avant de réessayer.");
    }
    // The server did get the whole message: the outcome really is unknown.
    EXPECT_NE(MailPeers::Get().Sink.Dropped().find("Subject: Dropped\r\n"), std::string::npos);
}

TEST(MailTransportSend, CancelledDuringTheTransactionIsUnknown) {
    auto transport = AliceTransport();
    auto message = Letter(transport, "slow@example.test", "Slow");
    std::stop_source stop;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.request_stop();
    });
    EXPECT_THROW(transport.Send(message.get(), stop.get_token()), DeliveryUnknownException);
}

TEST(MailTransportSend, CancelledWhileConnectingIsACancellation) {
    auto transport = AliceTransport();
    auto message = Letter(transport, "bob@example.test", "Cancelled");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(transport.Send(message.get(), stop.get_token()), OperationCanceledException);
    EXPECT_FALSE(Received("Cancelled"));
}

TEST(MailTransportSend, TheWarmClientServesOneSendAndAHungUpOneIsReplaced) {
    auto& sink = MailPeers::Get().Sink;
    auto transport = AliceTransport();
    auto first = Letter(transport, "bob@example.test", "Warm one");
    auto logins = LoginCount();
    transport.PrepareSmtp({});
    transport.Send(first.get(), {});
    EXPECT_EQ(LoginCount(), logins + 1);  // the parked client did the send
    EXPECT_TRUE(Received("Warm one"));

    auto second = Letter(transport, "bob@example.test", "Warm two");
    logins = LoginCount();
    transport.PrepareSmtp({});
    sink.HangUp();
    transport.Send(second.get(), {});
    EXPECT_EQ(LoginCount(), logins + 2);  // parked, found dead, then a fresh login
    EXPECT_TRUE(Received("Warm two"));
}

TEST(MailTransportSend, OneClientStaysParkedAndReleaseEmptiesTheSlot) {
    auto transport = AliceTransport();
    const auto logins = LoginCount();
    std::thread racer([&] { transport.PrepareSmtp({}); });
    transport.PrepareSmtp({});
    racer.join();
    EXPECT_EQ(LoginCount(), logins + 2);
    auto parked = transport.Submission({});
    ASSERT_TRUE(parked);
    EXPECT_TRUE(parked->IsConnected());
    transport.ReleaseSmtp();  // the other client was closed, not parked: nothing to release
    auto fresh = transport.Submission({});
    EXPECT_EQ(LoginCount(), logins + 3);
    transport.ReleaseSmtp();
    transport.ReleaseSmtp();  // an empty slot: nothing happens
}

// Messages of alice's Sent folder whose Message-Id header holds id, and whether one holds these bytes.
std::pair<std::size_t, bool> SentCopies(GMimeMessage* message) {
    auto transport = AliceTransport();
    ImapClient client;
    transport.Login(client, false, {});
    client.Open("Sent", true, {});
    const Bytes bytes = MessageComposer::Serialize(message, false);
    auto uids = SearchUids(client, {.Header = std::pair{std::string("Message-Id"),
                                                        std::string(g_mime_message_get_message_id(message))}}, {});
    bool exact = std::any_of(uids.begin(), uids.end(), [&](std::uint32_t uid) { return HoldsCopy(client, uid, ByteSource(bytes), {}); });
    client.Disconnect({});
    return {uids.size(), exact};
}

MailFolder SentFolder() { return MailFolder{.Path = "Sent", .View = FolderSlot::Sent}; }

TEST(MailTransportSaveSent, TwiceLeavesOneProvedCopy) {
    auto transport = AliceTransport();
    auto message = Letter(transport, "bob@example.test", "Copy twice", "", "eve@example.test");
    transport.SaveSent(message.get(), SentFolder(), {});
    transport.SaveSent(message.get(), SentFolder(), {});
    EXPECT_EQ(SentCopies(message.get()), (std::pair<std::size_t, bool>{1, true}));
}

TEST(MailTransportSaveSent, AnotherMessageWithTheSameIdDoesNotStandInForTheCopy) {
    auto transport = AliceTransport();
    auto message = Letter(transport, "bob@example.test", "Same id");
    const std::string id = g_mime_message_get_message_id(message.get());
    MailPeers::Get().Dovecot.Deliver("alice@example.test", "Sent",
                                     "From: mallory@example.test\r\nMessage-Id: <" + id +
                                         ">\r\nSubject: Not yours\r\n\r\nSomething else\r\n");
    ASSERT_EQ(SentCopies(message.get()), (std::pair<std::size_t, bool>{1, false}));
    transport.SaveSent(message.get(), SentFolder(), {});
    EXPECT_EQ(SentCopies(message.get()), (std::pair<std::size_t, bool>{2, true}));
}

TEST(MailTransportSaveSent, OnlyTheSentFolderOfAnImapAccount) {
    auto imap = AliceTransport();
    auto message = Letter(imap, "bob@example.test", "Nowhere");
    EXPECT_THROW(imap.SaveSent(message.get(), MailFolder{.Path = "Drafts", .View = FolderSlot::Drafts}, {}),
                 InvalidOperationException);
    // Port 1 would refuse a connection: the POP3 account is turned away before any.
    MailTransport pop(PeerProfile(1, false, true), PeerPasswords());
    EXPECT_THROW(pop.SaveSent(message.get(), SentFolder(), {}), InvalidOperationException);
}

}  // namespace
}  // namespace tarnwick
