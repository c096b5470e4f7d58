#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "mail/MailTransport.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

TEST(MailTransportKind, SpecialUseFirstThenTheWholeNameInAnyCase) {
    struct Case {
        std::string name;
        std::vector<std::string> attributes;
        std::optional<FolderSlot> kind;
    } cases[] = {
        {"INBOX", {}, FolderSlot::Inbox},
        {"inbox", {}, FolderSlot::Inbox},
        {"Boîte", {"\\Inbox"}, FolderSlot::Inbox},
        {"Gesendet", {"\\Sent"}, FolderSlot::Sent},
        {"Sent Items", {}, FolderSlot::Sent},
        {"SENT ITEMS", {}, FolderSlot::Sent},
        {"ENVOYÉS", {}, FolderSlot::Sent},
        {"INBOX.Sent", {}, std::nullopt},
        {"INBOX/Sent", {}, std::nullopt},
        {"Both", {"\\Junk", "\\Trash"}, FolderSlot::Trash},
        {"x", {"\\drafts"}, FolderSlot::Drafts},
        {"Archives", {}, FolderSlot::Archive},
        {"Deleted Items", {}, FolderSlot::Trash},
        {"Pourriel", {}, FolderSlot::Junk},
        {"Modèles", {}, FolderSlot::Templates},
        {"Templates", {"\\HasNoChildren"}, FolderSlot::Templates},
        {"Travail", {"\\HasChildren"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MailTransport::Kind({c.name, c.attributes, '/'}), c.kind) << c.name;
    // Listed under the personal namespace "INBOX." (servers without SPECIAL-USE that keep every folder
    // below the INBOX): the known names are matched without the prefix.
    EXPECT_EQ(MailTransport::Kind({"INBOX.Sent", {}, '.', "INBOX."}), FolderSlot::Sent);
    EXPECT_EQ(MailTransport::Kind({"INBOX.Trash", {}, '.', "INBOX."}), FolderSlot::Trash);
    EXPECT_EQ(MailTransport::Kind({"INBOX.Work.Sent", {}, '.', "INBOX."}), std::nullopt);
    EXPECT_EQ(MailTransport::Kind({"INBOX.Sent", {}, '.', ""}), std::nullopt);
}

TEST(MailTransportDisplay, TextWinsUnlessBlankThenTrimmedHtml) {
    EXPECT_EQ(MailTransport::Display("  texte  ", "<p>html</p>"), "  texte  ");
    EXPECT_EQ(MailTransport::Display(" \t\r\n", "<p>  mot  </p>"), "mot");
    EXPECT_EQ(MailTransport::Display("\xC2\xA0", "<p>\xC2\xA0mot\xC2\xA0</p>"), "mot");  // no-break spaces
    EXPECT_EQ(MailTransport::Display(std::nullopt, "<div>Un</div><div>Deux</div>"), "Un\nDeux");
    EXPECT_EQ(MailTransport::Display("", std::nullopt), "");
    EXPECT_EQ(MailTransport::Display(std::nullopt, ""), "");
}

GMimeMessage* Parse(const std::string& text) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

TEST(MailTransportFingerprint, SameContentSameDigestWhateverTheLineEnds) {
    const std::string lf = "From: a@example.test\nSubject: Essai\n\nCorps\nligne 2\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    GMimeMessage* a = Parse(lf);
    GMimeMessage* b = Parse(crlf);
    GMimeMessage* other = Parse("From: a@example.test\nSubject: Essai\n\nCorps\nligne 3\n");
    ASSERT_TRUE(a && b && other);
    EXPECT_EQ(MailTransport::Fingerprint(a), MailTransport::Fingerprint(b));
    EXPECT_NE(MailTransport::Fingerprint(a), MailTransport::Fingerprint(other));
    g_object_unref(a);
    g_object_unref(b);
    g_object_unref(other);
}

}  // namespace
}  // namespace tarnwick
