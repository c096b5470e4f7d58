// Server drafts in Dovecot's Drafts folder (upload, replacement by APPEND + STORE + UID EXPUNGE,
// recovery, removal) and, on a scripted server, the replacement by UID REPLACE.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/Encoding.h"
#include "mail/DeliveryErrors.h"
#include "mail/ImapUpload.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "store/MailFolder.h"
#include "support/ScriptedServer.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

using testing::MailPeers;
using testing::AliceTransport;
using testing::PeerPasswords;
using testing::PeerProfile;

MailFolder Drafts() { return MailFolder{.Path = "Drafts", .View = FolderSlot::Drafts}; }

MimeMessagePtr Draft(const MailTransport& transport, const std::string& subject) {
    return transport.Compose("", "", "", subject, "Brouillon", {}, "", true, std::nullopt, std::nullopt, std::nullopt);
}

std::string IdOf(GMimeMessage* message) { return g_mime_message_get_message_id(message); }

std::uint32_t UidOf(const std::string& key) {
    return static_cast<std::uint32_t>(std::stoul(key.substr(key.find(':') + 1)));
}

// A look at alice's Drafts folder from another client.
struct DraftsView {
    MailTransport transport = AliceTransport();
    ImapClient client;
    ImapMailbox folder;
    explicit DraftsView(bool readOnly = true) {
        transport.Login(client, false, {});
        folder = client.Open("Drafts", readOnly, {});
    }
    std::vector<std::uint32_t> WithId(const std::string& id) {
        return SearchUids(client, {.NotDeleted = true, .Draft = true, .Header = std::pair{std::string("Message-ID"), id}}, {});
    }
    bool Has(std::uint32_t uid) { return !SearchUids(client, {.Uid = uid, .NotDeleted = true}, {}).empty(); }
};

TEST(MailTransportDrafts, FirstUploadGivesItsKeyAndTheNextSaveReplacesIt) {
    auto transport = AliceTransport();
    auto first = Draft(transport, "Draft one");
    std::optional<DraftUpload> recorded;
    const std::string k1 = transport.SaveDraft(first.get(), Drafts(), {}, std::nullopt,
                                               [&](const DraftUpload& upload) { recorded = upload; });
    DraftsView before;
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, (DraftUpload{"Drafts", before.folder.UidValidity, IdOf(first.get()),
                                      HexUpper(MailTransport::Fingerprint(first.get()))}));
    EXPECT_EQ(before.WithId(IdOf(first.get())), std::vector<std::uint32_t>{UidOf(k1)});
    EXPECT_EQ(k1, (MessageKey{before.folder.UidValidity, UidOf(k1), Drafts().Path}.Text()));
    EXPECT_FALSE(before.client.Has("REPLACE"));  // this Dovecot replaces by APPEND + STORE + UID EXPUNGE

    auto second = Draft(transport, "Draft two");
    const std::string k2 = transport.SaveDraft(second.get(), Drafts(), {}, k1, {});
    EXPECT_NE(k2, k1);
    DraftsView after;
    EXPECT_EQ(after.WithId(IdOf(second.get())), std::vector<std::uint32_t>{UidOf(k2)});
    EXPECT_FALSE(after.Has(UidOf(k1)));
    auto read = transport.ReadDraft(k2, {});
    EXPECT_EQ(IdOf(read.get()), IdOf(second.get()));
    EXPECT_EQ(MailTransport::Fingerprint(read.get()), MailTransport::Fingerprint(second.get()));
}

TEST(MailTransportDrafts, RecoveryFindsTheUploadOnlyWhenItsBytesAreThere) {
    auto transport = AliceTransport();
    auto earlier = Draft(transport, "Recovered earlier");
    const std::string previous = transport.SaveDraft(earlier.get(), Drafts(), {}, std::nullopt, {});
    auto draft = Draft(transport, "Recovered");
    std::optional<DraftUpload> upload;
    // The upload's answer is lost: only the record written beforehand is left.
    const std::string uploaded =
        transport.SaveDraft(draft.get(), Drafts(), {}, previous, [&](const DraftUpload& u) { upload = u; });
    ASSERT_TRUE(upload);
    EXPECT_EQ(transport.RecoverDraftUpload(Drafts(), *upload, previous, {}), uploaded);
    EXPECT_EQ(transport.RecoverDraftUpload(Drafts(), *upload, std::nullopt, {}), uploaded);

    DraftUpload otherDigest = *upload;
    otherDigest.Digest = HexUpper(MailTransport::Fingerprint(earlier.get()));
    EXPECT_THROW(transport.RecoverDraftUpload(Drafts(), otherDigest, std::nullopt, {}), DraftUploadUnknownException);
    DraftUpload recreated = *upload;
    recreated.Validity += 1;
    EXPECT_THROW(transport.RecoverDraftUpload(Drafts(), recreated, std::nullopt, {}), DraftConflictException);
    EXPECT_THROW(transport.RecoverDraftUpload(Drafts(), *upload, uploaded, {}), DraftUploadUnknownException);

    // An upload that never reached the server (its process died between the record and the APPEND):
    // none, so that the draft is uploaded again, as long as the copy it was to replace still stands.
    auto never = Draft(transport, "Never uploaded");
    std::optional<DraftUpload> cut;
    EXPECT_THROW(transport.SaveDraft(never.get(), Drafts(), {}, uploaded,
                                     [&](const DraftUpload& u) {
                                         cut = u;
                                         throw IOException();
                                     }),
                 IOException);
    ASSERT_TRUE(cut);
    EXPECT_EQ(transport.RecoverDraftUpload(Drafts(), *cut, uploaded, {}), std::nullopt);
    EXPECT_EQ(transport.RecoverDraftUpload(Drafts(), *cut, std::nullopt, {}), std::nullopt);
    EXPECT_THROW(transport.RecoverDraftUpload(Drafts(), *cut, previous, {}), DraftUploadUnknownException)
        << "the copy it replaced went elsewhere: not proved absent";

    // A second copy with the same Message-Id: which one is the upload cannot be told.
    DraftsView view(false);
    const Bytes twin = MessageComposer::Serialize(draft.get(), false);
    Append(view.client, "Drafts", ByteSource(twin), UploadKind::Draft, std::nullopt, {});
    EXPECT_THROW(transport.RecoverDraftUpload(Drafts(), *upload, std::nullopt, {}), DraftUploadUnknownException);
}

TEST(MailTransportDrafts, APreviousCopyDeletedElsewhereIsAConflictAndNothingIsUploaded) {
    auto transport = AliceTransport();
    auto first = Draft(transport, "Deleted elsewhere");
    const std::string key = transport.SaveDraft(first.get(), Drafts(), {}, std::nullopt, {});
    {
        DraftsView other(false);
        MarkDeleted(other.client, UidOf(key), {});
    }
    auto second = Draft(transport, "Never uploaded");
    bool called = false;
    EXPECT_THROW(transport.SaveDraft(second.get(), Drafts(), {}, key, [&](const DraftUpload&) { called = true; }),
                 DraftConflictException);
    EXPECT_FALSE(called);
    EXPECT_TRUE(DraftsView().WithId(IdOf(second.get())).empty());

    // A key of an older UIDVALIDITY is a conflict too.
    const std::string stale = MessageKey{DraftsView().folder.UidValidity + 1, UidOf(key), Drafts().Path}.Text();
    EXPECT_THROW(transport.SaveDraft(second.get(), Drafts(), {}, stale, {}), DraftConflictException);
}

TEST(MailTransportDrafts, RemovalIsProvedAndRemovingTwiceIsDone) {
    auto transport = AliceTransport();
    auto draft = Draft(transport, "Removed");
    const std::string key = transport.SaveDraft(draft.get(), Drafts(), {}, std::nullopt, {});
    transport.RemoveDraft(key, {});
    EXPECT_FALSE(DraftsView().Has(UidOf(key)));
    transport.RemoveDraft(key, {});
    const std::string validity = std::to_string(DraftsView().folder.UidValidity);
    const std::string path = ":" + Base64Encode(ToBytes(std::string("Drafts")));
    EXPECT_THROW(transport.RemoveDraft(validity + ":0" + path, {}), ArgumentOutOfRangeException);
    EXPECT_THROW(transport.RemoveDraft(validity + ":x" + path, {}), FormatException);
    EXPECT_THROW(transport.RemoveDraft(validity + ":4294967296" + path, {}), OverflowException);
    transport.RemoveDraft(validity + ": +" + std::to_string(UidOf(key)) + " " + path, {});  // gone: nothing to do
}

TEST(MailTransportDrafts, WrongAccountFolderSenderOrKeyIsRefusedBeforeConnecting) {
    auto alice = AliceTransport();
    auto draft = Draft(alice, "Refused");
    // Port 1 refuses connections: each refusal below comes before any.
    MailTransport offline(PeerProfile(1, false), PeerPasswords());
    MailTransport pop(PeerProfile(1, false, true), PeerPasswords());
    Profile otherProfile = PeerProfile(1, false);
    otherProfile.Address = "bob@example.test";
    MailTransport bob(otherProfile, PeerPasswords());
    const std::string inboxKey = "7:3";
    EXPECT_THROW(pop.SaveDraft(draft.get(), Drafts(), {}, std::nullopt, {}), InvalidOperationException);
    EXPECT_THROW(offline.SaveDraft(draft.get(), MailFolder{.Path = "Sent", .View = FolderSlot::Sent}, {}, std::nullopt, {}),
                 InvalidOperationException);
    EXPECT_THROW(bob.SaveDraft(draft.get(), Drafts(), {}, std::nullopt, {}), InvalidOperationException);
    EXPECT_THROW(offline.SaveDraft(draft.get(), Drafts(), {}, inboxKey, {}), InvalidOperationException);
    DraftUpload upload{"Drafts", 7, IdOf(draft.get()), std::string(64, 'A')};
    EXPECT_THROW(offline.RecoverDraftUpload(MailFolder{.Path = "Brouillons", .View = FolderSlot::Drafts}, upload,
                                            std::nullopt, {}),
                 InvalidDataException);
    EXPECT_THROW(offline.RecoverDraftUpload(Drafts(), upload, MessageKey{8, 3, Drafts().Path}.Text(), {}), InvalidDataException);
}

// A Drafts folder of UIDVALIDITY 7 holding UID 5, a copy of 32,000,001 bytes, on a server that announces
// the given capabilities.
testing::ScriptedServer::Script ReplacingServer(const std::string& capabilities) {
    return {.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
            .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                      {"LOGIN", "{tag} OK logged in\r\n"},
                      {"SELECT", "* FLAGS (\\Seen \\Draft \\Deleted)\r\n* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n"
                                 "* OK [UIDNEXT 6] n\r\n{tag} OK [READ-WRITE] selected\r\n"},
                      {"EXAMINE", "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n{tag} OK [READ-ONLY] examined\r\n"},
                      {"UID SEARCH", "* SEARCH 5\r\n{tag} OK searched\r\n"},
                      {"UID FETCH", "* 1 FETCH (UID 5 RFC822.SIZE 32000001)\r\n{tag} OK fetched\r\n"},
                      {"UID REPLACE", "* OK [APPENDUID 7 6] replacement ready\r\n* 1 EXPUNGE\r\n* 1 EXISTS\r\n"
                                      "{tag} OK replaced\r\n"},
                      {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
            .Tagged = true,
            .Unknown = "{tag} BAD what\r\n",
            .Tls = MailPeers::Get().Certificate};
}

bool AnyLine(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(MailTransportDrafts, AServerWithReplaceGetsOneUidReplace) {
    testing::ScriptedServer server(ReplacingServer("IMAP4rev1 UIDPLUS REPLACE"));
    MailTransport transport(PeerProfile(server.Port(), false), PeerPasswords());
    auto draft = Draft(transport, "Replaced");
    const std::string previous = MessageKey{7, 5, Drafts().Path}.Text();
    EXPECT_EQ(transport.SaveDraft(draft.get(), Drafts(), {}, previous, {}), (MessageKey{7, 6, Drafts().Path}.Text()));
    const auto lines = server.Lines();
    EXPECT_TRUE(AnyLine(lines, " UID REPLACE 5 \"Drafts\" (\\Seen \\Draft) \""));
    EXPECT_FALSE(AnyLine(lines, "APPEND") || AnyLine(lines, "EXPUNGE") || AnyLine(lines, "STORE"));
    const Bytes sent = MessageComposer::Serialize(draft.get(), false);
    EXPECT_EQ(server.Literals(), std::vector<std::string>{std::string(sent.begin(), sent.end())});
}

TEST(MailTransportDrafts, ACopyTooLargeForADraftIsNeverConfirmed) {
    testing::ScriptedServer server(ReplacingServer("IMAP4rev1 UIDPLUS"));
    MailTransport transport(PeerProfile(server.Port(), false), PeerPasswords());
    const DraftUpload upload{"Drafts", 7, "big@example.test", std::string(64, 'A')};
    EXPECT_THROW(transport.RecoverDraftUpload(Drafts(), upload, std::nullopt, {}), DraftUploadUnknownException);
    EXPECT_FALSE(AnyLine(server.Lines(), "BODY.PEEK"));  // not even downloaded
}

TEST(MailTransportDrafts, AServerWithoutUidplusGetsNoUpload) {
    testing::ScriptedServer server(ReplacingServer("IMAP4rev1 REPLACE"));
    MailTransport transport(PeerProfile(server.Port(), false), PeerPasswords());
    auto draft = Draft(transport, "Not uploaded");
    const auto operation = [](const std::function<void()>& work) {
        try {
            work();
        } catch (const FeatureMissingException& e) {
            EXPECT_EQ(e.detail(), " imap=Missing capability=UIDPLUS");
            return e.Operation();
        }
        return std::string("none");
    };
    EXPECT_EQ(operation([&] { transport.SaveDraft(draft.get(), Drafts(), {}, std::nullopt, {}); }),
              mailtext::SavingDraft);
    EXPECT_FALSE(AnyLine(server.Lines(), "SELECT") || AnyLine(server.Lines(), "APPEND"));
    EXPECT_EQ(operation([&] { transport.RemoveDraft(MessageKey{7, 5, Drafts().Path}.Text(), {}); }),
              mailtext::RemovingDraft);
    EXPECT_FALSE(AnyLine(server.Lines(), "STORE"));
}

}  // namespace
}  // namespace tarnwick
