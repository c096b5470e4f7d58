// A server draft taken apart for editing again: a draft written by the composer comes back field for
// field, and the refusals (the budget, an attached message, a photo marker twice) are their own kinds.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/Errors.h"
#include "mail/MessageComposer.h"
#include "mail/ReopenedDraft.h"
#include "mail/tests/MimeTree.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

MimeMessagePtr Parse(const std::string& bytes) { return testing::ParseMessage(bytes); }

std::string Seed(const char* name) {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : "../../..") + "/core/mail/tests/fuzz/reopened/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(ReopenedDraft, AComposedDraftComesBackFieldForField) {
    const MessageComposer composer("dora@example.test");
    const std::string body = "Photo : \xEE\x80\x81\nFin";
    const Bytes png{0x89, 'P', 'N', 'G'};
    const auto message = composer.Compose(
        "Léa <lea@example.test>", "max@example.test", "eve@example.test", "Réunion", body,
        {Upload{"plan été.pdf", Bytes{'%', 'P'}}}, "<p@example.test>", true, std::nullopt, std::nullopt,
        std::vector<InlinePhoto>{{u'\uE001', Upload{"lac.png", png}, 320}});
    const auto bytes = MessageComposer::Serialize(message.get(), false);
    const auto parsed = Parse(std::string(bytes.begin(), bytes.end()));
    const ReopenedDraft draft = ReopenedDraft::Read(parsed.get(), 15'000'000, "Fichier");
    EXPECT_EQ(draft.Subject, "Réunion");
    EXPECT_EQ(draft.To, "Léa <lea@example.test>");
    EXPECT_EQ(draft.Cc, "max@example.test");
    EXPECT_EQ(draft.Bcc, "eve@example.test");
    EXPECT_EQ(draft.InReplyTo, "<p@example.test>");
    EXPECT_EQ(draft.Body, body);
    ASSERT_TRUE(draft.Html);
    EXPECT_EQ(draft.Files, (std::vector<Upload>{{"plan été.pdf", Bytes{'%', 'P'}}}));
    ASSERT_EQ(draft.Photos.size(), 1u);
    EXPECT_EQ(draft.Photos[0], (InlinePhoto{u'\uE001', Upload{"lac.png", png}, 320}));
}

TEST(ReopenedDraft, RefusalsAndTheTextOfAnHtmlOnlyDraft) {
    const auto mixed = Parse(Seed("mixed.eml"));
    const ReopenedDraft draft = ReopenedDraft::Read(mixed.get(), 15'000'000, "Fichier");
    EXPECT_EQ(draft.Subject, "Réunion");
    EXPECT_EQ(draft.Files.size(), 1u);
    EXPECT_EQ(draft.Photos.size(), 1u);
    // The photo (8 bytes) and the file (4 bytes) against what is left of the budget.
    EXPECT_NO_THROW(ReopenedDraft::Read(mixed.get(), 12, "Fichier"));
    EXPECT_THROW(ReopenedDraft::Read(mixed.get(), 11, "Fichier"), InvalidDataException);

    const auto attached = Parse(Seed("attached-message.eml"));
    EXPECT_THROW(ReopenedDraft::Read(attached.get(), 15'000'000, "Fichier"), NotSupportedException);

    std::string twice = Seed("mixed.eml");
    const std::string photo = "--b3\r\nContent-Type: image/png\r\nContent-ID: <twk-photo-57345-320-ab@photo.tarnwick.invalid>";
    twice.insert(twice.find("--b3--"), photo.substr(0, photo.size()) + "\r\n\r\nAAAA\r\n");
    EXPECT_THROW(ReopenedDraft::Read(Parse(twice).get(), 15'000'000, "Fichier"), ArgumentException);

    const std::string html = "Subject: x\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Bonjour</p><p>Fin</p>\r\n";
    const ReopenedDraft fromHtml = ReopenedDraft::Read(Parse(html).get(), 15'000'000, "Fichier");
    EXPECT_NE(fromHtml.Body.find("Bonjour"), std::string::npos);
    EXPECT_EQ(fromHtml.Body.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
