#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "base/Errors.h"

#include "mail/MailTransport.h"
#include "mail/MessageFormatting.h"
#include "mail/tests/MimeTree.h"
#include <cstring>

#include "text/Mime.h"

namespace tarnwick {
namespace {

MailTransport Transport() {
    Profile p;
    p.Address = "alice@example.test";
    p.Incoming = Endpoint{"imap.example.test", 993, false, "alice@example.test"};
    p.Outgoing = Endpoint{"smtp.example.test", 465, false, "alice@example.test"};
    return MailTransport(p, AccountSecret{});
}

// The message as a receiver sees it: written with CRLF, then parsed again.
MimeMessagePtr Reparse(GMimeMessage* message, bool forSending = true) {
    Bytes bytes = MessageComposer::Serialize(message, forSending);
    return testing::ParseMessage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

using testing::Tree;

std::string TextOf(GMimeObject* object, const char* subtype) {
    if (GMIME_IS_MULTIPART(object)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i) {
            auto text = TextOf(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), subtype);
            if (!text.empty()) return text;
        }
        return {};
    }
    if (!GMIME_IS_TEXT_PART(object) ||
        std::string(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(object))) != subtype)
        return {};
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
    std::string out(text);
    g_free(text);
    return out;
}

std::string Addresses(GMimeMessage* m, GMimeAddressType type) {
    char* text = internet_address_list_to_string(g_mime_message_get_addresses(m, type), nullptr, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

const std::string kMarker = "\xEE\x80\x81";  // U+E001
InlinePhoto Photo(char16_t marker = 0xE001) { return {marker, {"chat.png", Bytes{0x89, 'P', 'N', 'G', 0, 1, 2}}, 320}; }

TEST(MailTransportCompose, TheTreeFollowsWhatTheMessageHolds) {
    auto transport = Transport();
    const Bytes bold(3, MessageFormatting::Bold);
    struct Case {
        const char* name;
        std::string body;
        std::optional<Bytes> styles;
        std::vector<Upload> files;
        std::optional<std::vector<InlinePhoto>> photos;
        const char* tree;
    } cases[] = {
        {"plain", "Bonjour", std::nullopt, {}, std::nullopt, "text/plain"},
        {"styled", "Oui", bold, {}, std::nullopt, "multipart/alternative(text/plain,text/html)"},
        {"photo", "A" + kMarker + "B", std::nullopt, {}, std::vector{Photo()},
         "multipart/alternative(text/plain,multipart/related(text/html,image/png))"},
        {"deleted photo", "AB", std::nullopt, {}, std::vector{Photo()}, "text/plain"},
        {"attachment", "Ci-joint", std::nullopt, {{"devis.pdf", Bytes{'%', 'P', 'D', 'F'}}}, std::nullopt,
         "multipart/mixed(text/plain,application/pdf)"},
        {"everything", "A" + kMarker + "B", Bytes(3, MessageFormatting::Italic),
         {{"a.txt", Bytes{'x'}}, {"b.bin", Bytes{0, 255}}}, std::vector{Photo()},
         "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),text/plain,"
         "application/octet-stream)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = transport.Compose("bob@example.test", "", "", "Sujet", c.body, c.files, "", false,
                                         std::nullopt, c.styles, c.photos);
        auto parsed = Reparse(message.get());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(Tree(g_mime_message_get_mime_part(parsed.get())), c.tree);
    }
}

TEST(MailTransportCompose, HeadersAndHiddenBcc) {
    auto transport = Transport();
    auto message = transport.Compose("Bob <bob@example.test>, carol@example.test", " ", "dave@example.test",
                                     "Réunion", "Texte", {}, "abc@example.test", false, std::nullopt, std::nullopt,
                                     std::nullopt);
    auto sent = Reparse(message.get(), true);
    EXPECT_EQ(Addresses(sent.get(), GMIME_ADDRESS_TYPE_FROM), "alice@example.test");
    EXPECT_EQ(internet_address_list_length(g_mime_message_get_addresses(sent.get(), GMIME_ADDRESS_TYPE_TO)), 2);
    EXPECT_EQ(g_mime_object_get_header(GMIME_OBJECT(sent.get()), "Cc"), nullptr);
    EXPECT_EQ(g_mime_object_get_header(GMIME_OBJECT(sent.get()), "Bcc"), nullptr);
    EXPECT_EQ(g_mime_object_get_header(GMIME_OBJECT(sent.get()), "Sender"), nullptr);
    EXPECT_EQ(g_mime_object_get_header(GMIME_OBJECT(sent.get()), "Reply-To"), nullptr);
    EXPECT_STREQ(g_mime_object_get_header(GMIME_OBJECT(sent.get()), "In-Reply-To"), "<abc@example.test>");
    EXPECT_EQ(g_mime_object_get_header(GMIME_OBJECT(sent.get()), "References"), nullptr);
    EXPECT_STREQ(g_mime_message_get_subject(sent.get()), "Réunion");
    EXPECT_NE(g_mime_message_get_date(sent.get()), nullptr);
    auto kept = Reparse(message.get(), false);  // a draft copy keeps its blind copies
    EXPECT_EQ(Addresses(kept.get(), GMIME_ADDRESS_TYPE_BCC), "dave@example.test");

    // Every line ends with CRLF, and only 7-bit bytes go out.
    Bytes bytes = MessageComposer::Serialize(message.get(), true);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_LT(bytes[i], 0x80) << i;
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << i;
        }
    }

    auto again = transport.Compose("bob@example.test", "", "", "Réunion", "Texte", {}, "", false, std::nullopt,
                                   std::nullopt, std::nullopt);
    EXPECT_STRNE(g_mime_message_get_message_id(message.get()), g_mime_message_get_message_id(again.get()));
}

TEST(MailTransportCompose, AddressFieldsAreCheckedBeforeAnythingIsMade) {
    auto transport = Transport();
    auto compose = [&](std::string to, bool draft) {
        return transport.Compose(to, "", "", "s", "b", {}, "", draft, std::nullopt, std::nullopt, std::nullopt);
    };
    for (const char* bad : {"bob@example.test\r\ncarol@example.test", "bob@example.test\nBcc: x@example.test",
                            "bob@example.test\t", "Group:;", "<>"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(compose(bad, true), FormatException);
    }
    EXPECT_THROW(compose("", false), FormatException);  // a message to send needs a recipient
    EXPECT_NO_THROW(compose("", true));                 // a draft does not
    EXPECT_NO_THROW(compose("Team: bob@example.test, carol@example.test;", false));
}

TEST(MailTransportCompose, PhotosAreRelatedPartsWithTheirContentIdShape) {
    auto transport = Transport();
    const std::string body = "Voici " + kMarker + " !";
    for (bool draft : {false, true}) {
        SCOPED_TRACE(draft);
        auto message = transport.Compose("bob@example.test", "", "", "s", body, {}, "", draft, std::nullopt,
                                         std::nullopt, std::vector{Photo()});
        auto parsed = Reparse(message.get());
        GMimeObject* root = g_mime_message_get_mime_part(parsed.get());
        EXPECT_EQ(TextOf(root, "plain"), draft ? body : "Voici [Photo] !");
        GMimeObject* related = g_mime_multipart_get_part(GMIME_MULTIPART(root), 1);
        GMimeObject* photo = g_mime_multipart_get_part(GMIME_MULTIPART(related), 1);
        const std::string cid = g_mime_object_get_content_id(photo);
        EXPECT_TRUE(cid.starts_with("twk-photo-57345-320-")) << cid;
        EXPECT_TRUE(cid.ends_with(std::string("@") + MessageComposer::PhotoDomain)) << cid;
        EXPECT_EQ(cid.size(),
                  std::string("twk-photo-57345-320-").size() + 32 + 1 + std::strlen(MessageComposer::PhotoDomain));
        EXPECT_STREQ(g_mime_object_get_disposition(photo), "inline");
        EXPECT_EQ(g_mime_object_get_content_disposition_parameter(photo, "filename"), nullptr);
        EXPECT_STREQ(g_mime_object_get_content_type_parameter(photo, "name"), "chat.png");
        EXPECT_NE(TextOf(root, "html").find("src=\"cid:" + cid + "\" width=\"320\""), std::string::npos);
        EXPECT_EQ(TextOf(root, "html").find("<!--tarnwick-format:") != std::string::npos, draft);
    }
    EXPECT_THROW(transport.Compose("bob@example.test", "", "", "s", body, {}, "", false, std::nullopt, std::nullopt,
                                   std::vector{Photo(), Photo()}),
                 ArgumentException);
}

}  // namespace
}  // namespace tarnwick
