// What really leaves: messages sent to the SMTP sink, filed as sent copy and uploaded as draft on
// Dovecot, each read back by Python's email package (a parser independent of ours) and compared with
// what the composer was given: text, subject, names, attachment bytes, line lengths and 8-bit bytes.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "mail/HeaderText.h"
#include "mail/ImapUpload.h"
#include "mail/MailTransport.h"
#include "mail/MessageFormatting.h"
#include "mail/tests/MailPeers.h"
#include "store/MailFolder.h"
#include "support/PythonMail.h"

namespace tarnwick {
namespace {

using testing::MailPeers;
using testing::PythonReading;

const MailFolder& SentFolder() {
    static const MailFolder folder = [] {
        MailPeers::Get().Dovecot.Doveadm({"mailbox", "create", "-u", "alice@example.test", "Outgoing Sent"});
        return MailFolder{.Path = "Outgoing Sent", .View = FolderSlot::Sent};
    }();
    return folder;
}

const MailFolder& DraftsFolder() {
    static const MailFolder folder = [] {
        MailPeers::Get().Dovecot.Doveadm(
            {"mailbox", "create", "-u", "alice@example.test", "Outgoing Drafts"});
        return MailFolder{.Path = "Outgoing Drafts", .View = FolderSlot::Drafts};
    }();
    return folder;
}

MailTransport Transport(bool sevenBitServer) {
    auto profile = testing::PeerProfile(MailPeers::Get().Dovecot.ImapsPort(), false);
    if (sevenBitServer) profile.Outgoing.Port = MailPeers::Get().Sink.SevenBitPort();
    return MailTransport(profile, testing::PeerPasswords());
}

Bytes B(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
std::string S(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The bytes the server holds for the message of this Message-Id in a folder.
std::string Stored(const std::string& folder, const std::string& id) {
    auto transport = Transport(false);
    ImapClient client;
    transport.Login(client, false, {});
    client.Open(folder, true, {});
    const auto uids = SearchUids(client, {.Header = std::pair{std::string("Message-Id"), id}}, {});
    EXPECT_EQ(uids.size(), 1u) << folder << " " << id;
    std::optional<Bytes> bytes = uids.empty() ? std::nullopt : FetchMessage(client, uids.front(), {});
    client.Disconnect({});
    return bytes ? S(*bytes) : "";
}

std::string Wire(const std::string& id, std::vector<std::string>* options) {
    for (auto& message : MailPeers::Get().Sink.Received())
        if (message.Data.find("Message-Id: <" + id + ">") != std::string::npos) {
            *options = message.MailOptions;
            return message.Data;
        }
    ADD_FAILURE() << "not received: " << id;
    return {};
}

std::string UnixLines(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            out += '\n';
    }
    return out;
}

// The GLib criticals (a library refusing an argument, such as a null buffer) logged while it lives.
class CriticalsSeen {
  public:
    CriticalsSeen() : previous_(g_log_set_default_handler(&CriticalsSeen::Note, this)) {}
    ~CriticalsSeen() { g_log_set_default_handler(previous_, nullptr); }
    const std::vector<std::string>& Messages() const { return messages_; }

  private:
    static void Note(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
        if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0)
            static_cast<CriticalsSeen*>(self)->messages_.push_back(std::string(domain ? domain : "") + ": " +
                                                                   message);
    }
    GLogFunc previous_;
    std::vector<std::string> messages_;
};

const std::string kMarker = "\xEE\x80\x81";  // U+E001

struct Case {
    const char* name;
    std::string subject;
    std::string body;
    std::vector<Upload> files = {};
    std::optional<std::vector<InlinePhoto>> photos = std::nullopt;
    bool styled = false;  // the whole (ASCII) body bold: an HTML alternative
    std::string inReplyTo = "";
    bool sevenBitServer = false;    // a server without 8BITMIME
    std::string attachedText = "";  // the body of an attached message
};

std::string Repeat(const std::string& text, int times) {
    std::string out;
    while (times-- > 0) out += text;
    return out;
}

std::vector<Case> Cases() {
    const std::string paragraph =
        Repeat("Une phrase assez longue pour remplir la ligne. ", 26).substr(0, 1253);
    const std::string eml =
        "From: carol@example.test\r\nSubject: Transfert\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "Corps en 8 bits : été, naïve, 日本.\r\n";
    Bytes every(256);
    for (int i = 0; i < 256; ++i) every[i] = static_cast<std::uint8_t>(i);
    const InlinePhoto sunset{
        0xE001, {"sunset été.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0xFF}}, 480};
    return {
        {"ascii", "Weekly meeting", "Hello Bob,\nsee you at ten.\n"},
        {"latin-1 letters", "Réunion à l'école", "Réunion à 10 h, café crème.\nÀ bientôt, Noël.\n"},
        {"mixed scripts and emoji", "Привет 世界 مرحبا 👋🏽",
         "Привет, 世界! مرحبا 👋🏽 🇫🇷\n"},
        {"long paragraph", "Long", paragraph},
        {"long html", "Gras", paragraph, {}, std::nullopt, true},
        {"html with a cid photo",
         "Photo",
         "Voici " + kMarker + " le coucher de soleil",
         {},
         std::vector{sunset}},
        // 108 characters; the leading "« " puts the 3-byte characters off the encoded words' byte cuts.
        {"cjk subject", "« " + Repeat("来年度の予算案について", 9) + "です", "本文"},
        {"emoji subject", Repeat("👋🏽 ", 12), "z"},
        {"long run without spaces", Repeat("Rapport_final_", 6) + "v2", "x"},
        {"subject that looks encoded", "=?utf-8?q?not_encoded?= and more", "y"},
        {"lone carriage returns", "CR", "one\rtwo\r\nthree\n\rfour"},
        {"attachments byte for byte",
         "Pièces jointes",
         "Ci-joint.",
         {{"devis.pdf", B("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\r<<>>\rendobj\n%%EOF\n")},
          {"data.json", B("{\"a\": 1,\n\"b\": 2}\n\n")},
          {"blob", B("ab\ncd\re")},
          {"binary.bin", every},
          {"vide.bin", {}},
          {"vide.txt", {}},
          {"notes.txt", B("Première ligne\r\nDeuxième ligne\r\n")},
          {"unix.txt", B("line\nline\n")}}},
        {"long and non-ascii names",
         "Noms",
         "Fichiers.",
         {{"Compte rendu de la réunion du comité — décembre 2026 — version définitive signée par tous.pdf",
           B("%PDF")},
          {"会議の議事録と来年度の予算案についての資料です.pdf", B("%PDF")}}},
        {"reply", "Re: Weekly meeting", "Yes.\n", {}, std::nullopt, false, "abc.123@example.test"},
        {"attached 8-bit message",
         "Transfert",
         "Voir le message joint.",
         {{"transfert.eml", B(eml)}},
         std::nullopt,
         false,
         "",
         false,
         "Corps en 8 bits : été, naïve, 日本.\n"},
        {"attached 8-bit message, 7-bit server",
         "Transfert 7 bits",
         "Voir le message joint.",
         {{"transfert.eml", B(eml)}},
         std::nullopt,
         false,
         "",
         true,
         "Corps en 8 bits : été, naïve, 日本.\n"},
    };
}

// Everything a reader must find in one copy of the case's message.
void ExpectReadsBack(const PythonReading& r, const Case& c, bool draft, bool eightBitAllowed) {
    EXPECT_TRUE(r.Defects.empty()) << ::testing::PrintToString(r.Defects);
    EXPECT_EQ(r.Subject, c.subject);
    std::string text = c.body;
    if (!draft && c.photos)
        for (std::size_t at; (at = text.find(kMarker)) != std::string::npos;)
            text.replace(at, kMarker.size(), "[Photo]");
    // A message ends with a line end: the one after a single part's last line is the writer's.
    auto body = [](std::optional<std::string> t) {
        if (t && t->ends_with('\n')) t->pop_back();
        return t;
    };
    EXPECT_EQ(body(r.Text), body(UnixLines(text)));
    EXPECT_EQ(r.Html.has_value(), c.styled || c.photos.has_value());
    if (c.styled && r.Html) {
        EXPECT_NE(r.Html->find(c.body.substr(0, 40)), std::string::npos);
    }
    if (!c.inReplyTo.empty()) {
        EXPECT_EQ(r.InReplyTo, "<" + c.inReplyTo + ">");
    }
    auto leaf = [&](const std::string& name) -> const PythonReading::Leaf* {
        for (const auto& l : r.Leaves)
            if (l.FileName == name) return &l;
        ADD_FAILURE() << "no part named " << name;
        return nullptr;
    };
    for (const auto& file : c.files) {
        const auto* found = leaf(file.Name);
        if (found == nullptr) continue;
        if (MediaTypeOf(file.Name) == "message/rfc822") {
            EXPECT_EQ(found->Type, "message/rfc822");
            EXPECT_EQ(found->Disposition, "attachment");
            EXPECT_TRUE(std::any_of(r.Leaves.begin(), r.Leaves.end(), [&](const auto& l) {
                return l.Text == c.attachedText;
            })) << "the attached message's text";
            continue;
        }
        EXPECT_EQ(found->Data, S(file.Data)) << file.Name;
        EXPECT_EQ(found->Disposition, "attachment") << file.Name;
        if (!MediaTypeOf(file.Name).starts_with("text/")) {
            EXPECT_EQ(found->Encoding, "base64") << file.Name;
        }
    }
    for (const auto& photo : c.photos ? *c.photos : std::vector<InlinePhoto>{}) {
        const auto* found = leaf(photo.File.Name);
        if (found == nullptr) continue;
        EXPECT_EQ(found->Data, S(photo.File.Data));
        EXPECT_EQ(found->Location, RelativeUri(photo.File.Name));
        EXPECT_EQ(found->Location, "sunset%20%C3%A9t%C3%A9.png");
        EXPECT_TRUE(found->ContentId.starts_with("<twk-photo-57345-480-")) << found->ContentId;
    }
    EXPECT_LE(r.LongestLine, 998u);
    EXPECT_FALSE(r.BareLineEnd);
    if (!eightBitAllowed) {
        EXPECT_FALSE(r.EightBit);
    }
}

void SendFileAndReadBack(const Case& c) {
    CriticalsSeen criticals;
    auto transport = Transport(c.sevenBitServer);
    const Bytes styles(c.body.size(), MessageFormatting::Bold);
    auto compose = [&](bool draft) {
        return transport.Compose("Bob <bob@example.test>", "", "", c.subject, c.body, c.files, c.inReplyTo,
                                 draft, std::nullopt, c.styled ? std::optional(styles) : std::nullopt,
                                 c.photos);
    };
    auto message = compose(false);
    auto draft = compose(true);
    EXPECT_TRUE(criticals.Messages().empty()) << ::testing::PrintToString(criticals.Messages());
    const std::string id = g_mime_message_get_message_id(message.get());
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    transport.Send(message.get(), {},
                   [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    transport.SaveSent(message.get(), SentFolder(), {});
    const std::string draftId = g_mime_message_get_message_id(draft.get());
    transport.SaveDraft(draft.get(), DraftsFolder(), {}, std::nullopt, {});

    std::vector<std::string> options;
    const std::string wire = Wire(id, &options);
    const std::string sent = Stored(SentFolder().Path, id);
    const auto readings = testing::ReadWithPython({wire, sent, Stored(DraftsFolder().Path, draftId)});
    ASSERT_EQ(readings.size(), 3u);
    // 8-bit content only under BODY=8BITMIME, and only where an attached message brought it.
    const bool eightBitMime = std::find(options.begin(), options.end(), "BODY=8BITMIME") != options.end();
    EXPECT_EQ(eightBitMime, !c.attachedText.empty() && !c.sevenBitServer);
    EXPECT_EQ(readings[0].EightBit, eightBitMime);
    // The sent copy is what went out, byte for byte (the message has no Bcc to hide).
    EXPECT_EQ(sent, wire);
    {
        SCOPED_TRACE("wire");
        ExpectReadsBack(readings[0], c, false, eightBitMime);
    }
    {
        SCOPED_TRACE("sent copy");
        ExpectReadsBack(readings[1], c, false, eightBitMime);
    }
    {
        SCOPED_TRACE("draft");
        ExpectReadsBack(readings[2], c, true, !c.attachedText.empty());
    }
}

TEST(OutgoingMail, WireSentCopyAndDraftReadBackAsComposed) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        try {
            SendFileAndReadBack(c);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

}  // namespace
}  // namespace tarnwick
