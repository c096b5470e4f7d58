// A server draft taken apart for editing again: a draft written by the composer comes back field for
// field, and the refusals (the budget, an attached message, a photo marker twice) are their own kinds.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stop_token>
#include <fstream>
#include <sstream>

#include "base/Errors.h"
#include "mail/MessageComposer.h"
#include "mail/ReopenedDraft.h"
#include "mail/SentRecord.h"
#include "mail/tests/MimeTree.h"
#include "support/PythonMail.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

MimeMessagePtr Parse(const std::string& bytes) { return testing::ParseMessage(bytes); }

// Reads a sample message from the source tree, found through TARNWICK_SOURCE_DIR or, when that is
// unset, three directories above the working directory. Binary mode leaves the line endings of the
// message as they are stored.
std::string Seed(const char* name) {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : "../../..") + "/core/mail/tests/fuzz/reopened/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(ReopenedDraft, AComposedDraftComesBackFieldForField) {
    const MessageComposer composer("dora@example.test");
    // The bytes EE 80 81 are U+E001 in UTF-8, the same character the photo below carries as its
    // marker. It holds the photo's place in the text, so comparing the body later also shows that
    // the image turned back into its marker at the same spot.
    const std::string body = "Photo : \xEE\x80\x81\nFin";
    const Bytes png{0x89, 'P', 'N', 'G'};
    const auto message = composer.Compose(
        "Léa <lea@example.test>", "max@example.test", "eve@example.test", "Réunion", body,
        {Upload{"plan été.pdf", Bytes{'%', 'P'}}}, "<p@example.test>", true, std::nullopt, std::nullopt,
        std::vector<InlinePhoto>{{u'\uE001', Upload{"lac.png", png}, 320}});
    // The draft goes through its serialised bytes and a fresh parse, so what is compared below was
    // really carried by the written message and not by the composer's objects.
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
    // The size is asserted first because the next line indexes the list.
    ASSERT_EQ(draft.Photos.size(), 1u);
    EXPECT_EQ(draft.Photos[0], (InlinePhoto{u'\uE001', Upload{"lac.png", png}, 320}));
}

// A long subject in five scripts goes out as many encoded words: GMime, which stops reading a run of
// words at the first padded one, Python, the reopened draft and the sent copy's row all read it whole.
TEST(ReopenedDraft, ALongSubjectInFiveScriptsComesBackWhole) {
    const std::string subject =
        "Re: Réunion d’équipe à Genève — Встреча команды в понедельник, Συνάντηση της ομάδας, "
        "チームの定例会議について、اجتماع الفريق الأسبوعي 🎉 Re: Réunion d’équipe à Genève — Встреча "
        "команды в понедельник, Συνάντηση της🎉";
    ASSERT_EQ(ToUtf16(subject).size(), 202u);  // 200 characters, the two emoji as two units each
    const MessageComposer composer("dora@example.test");
    std::vector<std::string> sent;
    // "Re: " is four bytes and each character after it takes three in UTF-8. A first word that
    // holds the prefix and whole characters therefore has 4 + 3k bytes, never a multiple of three,
    // which is what Base64 needs to end without padding. This makes the text a hard case for the
    // padding check below.
    const std::string japanese = "Re: チームの定例会議について、チームの定例会議について、チームの定例会議について";
    for (const std::string& text : {subject, japanese}) {
        const auto message = composer.Compose("max@example.test", "", "", text, "Corps", {}, "", true, std::nullopt,
                                              std::nullopt, std::nullopt);
        const auto bytes = MessageComposer::Serialize(message.get(), false);
        sent.emplace_back(bytes.begin(), bytes.end());
        const auto parsed = Parse(sent.back());
        // GMime returns null when there is no subject. The next line turns that into an empty
        // string, so the comparison fails normally instead of building a string from null.
        const char* library = g_mime_message_get_subject(parsed.get());
        EXPECT_EQ(library != nullptr ? std::string(library) : "", text);
        EXPECT_EQ(ReopenedDraft::Read(parsed.get(), 15'000'000, "Fichier").Subject, text);
        EXPECT_EQ(SentRecord(parsed.get(), "dora@example.test", "Corps", false).Subject, text);
        // Only the last word of the subject may end in padding.
        const std::string& wire = sent.back();
        const std::size_t from = wire.find("Subject:");
        // A line break followed by a space is only a fold inside the header. The loop steps over
        // such breaks until it meets one that ends the header, so every encoded word of the
        // subject is in the slice.
        std::size_t to = wire.find("\r\n", from);
        while (to + 2 < wire.size() && wire[to + 2] == ' ') to = wire.find("\r\n", to + 2);
        const std::string header = wire.substr(from, to - from);
        std::vector<std::string> payloads;
        // The marker "=?utf-8?" has 8 characters, so the payload taken from at + 8 starts with the
        // encoding letter, as in "b?...". The search for the closing "?=" starts at at + 10, past
        // the question mark after that letter. Starting earlier, a q payload that begins with an
        // escape, "q?=C3", would be cut off right there.
        for (std::size_t at = header.find("=?utf-8?"); at != std::string::npos; at = header.find("=?utf-8?", at + 1))
            payloads.push_back(header.substr(at + 8, header.find("?=", at + 10) - at - 8));
        const std::size_t words = payloads.size();
        std::size_t padded = 0;
        // The bound i + 1 leaves out the last word, which may be padded, and also holds for an
        // empty list. Only b words are looked at, since "=" introduces an escape in the q
        // encoding.
        for (std::size_t i = 0; i + 1 < payloads.size(); ++i)
            if (payloads[i].front() == 'b' && payloads[i].back() == '=') ++padded;
        // With a single word the padding check would have nothing to look at and would pass
        // without proving anything.
        EXPECT_GT(words, 1u) << text;
        EXPECT_EQ(padded, 0u) << header;
    }
    const std::vector<testing::PythonReading> python = testing::ReadWithPython(sent);
    ASSERT_EQ(python.size(), 2u);
    EXPECT_EQ(python[0].Subject, subject);
    EXPECT_EQ(python[1].Subject, japanese);
    // The streamed front() is evaluated only when the expectation fails, that is, when the list
    // has an entry.
    for (const auto& reading : python) EXPECT_TRUE(reading.Defects.empty()) << reading.Defects.front();
}

TEST(ReopenedDraft, RefusalsAndTheTextOfAnHtmlOnlyDraft) {
    const auto mixed = Parse(Seed("mixed.eml"));
    const ReopenedDraft draft = ReopenedDraft::Read(mixed.get(), 15'000'000, "Fichier");
    EXPECT_EQ(draft.Subject, "Réunion");
    EXPECT_EQ(draft.Files.size(), 1u);
    EXPECT_EQ(draft.Photos.size(), 1u);
    // The photo (8 bytes) and the file (4 bytes) against what is left of the budget.
    EXPECT_NO_THROW(ReopenedDraft::Read(mixed.get(), 12, "Fichier"));
    // The budget is inclusive and shared: 8 + 4 = 12 just fits. With 11 either part would fit
    // alone but not both, and with 7 the photo alone is already too large.
    EXPECT_THROW(ReopenedDraft::Read(mixed.get(), 11, "Fichier"), NotSupportedException);
    EXPECT_THROW(ReopenedDraft::Read(mixed.get(), 7, "Fichier"), NotSupportedException);

    const auto attached = Parse(Seed("attached-message.eml"));
    // The budget is ample here, so the refusal comes from the attached message itself and not from
    // its size.
    EXPECT_THROW(ReopenedDraft::Read(attached.get(), 15'000'000, "Fichier"), NotSupportedException);

    // A second part with the same marker is not a second photo.
    std::string twice = Seed("mixed.eml");
    // The number 57345 is U+E001 in decimal, followed by the width 320 and 32 hexadecimal digits.
    const std::string id = "twk-photo-57345-320-ffffffffffffffffffffffffffffffff@photo.tarnwick.invalid";
    // The new part goes in just before the closing boundary, so it becomes one more sibling in
    // that multipart.
    twice.insert(twice.find("--b3--"), "--b3\r\nContent-Type: image/png\r\nContent-ID: <" + id + ">\r\n\r\nAAAA\r\n");
    // The added part must also be referenced from the HTML. An unreferenced photo is not restored
    // in any case, and the count of 1 would then say nothing about the repeated marker.
    twice.insert(twice.find("</p>"), "<img src=\"cid:" + id + "\">");
    EXPECT_EQ(ReopenedDraft::Read(Parse(twice).get(), 15'000'000, "Fichier").Photos.size(), 1u);

    const std::string html = "Subject: x\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Bonjour</p><p>Fin</p>\r\n";
    const ReopenedDraft fromHtml = ReopenedDraft::Read(Parse(html).get(), 15'000'000, "Fichier");
    EXPECT_NE(fromHtml.Body.find("Bonjour"), std::string::npos);
    // The source has CRLF line endings, and the body made from it must hold no carriage return.
    EXPECT_EQ(fromHtml.Body.find('\r'), std::string::npos);
}

// One leaf of a message: the given headers and body under a fixed From and Subject.
MimeMessagePtr Leaf(const std::string& headers, const std::string& body) {
    // The caller gives the headers without a final line break; the blank line that ends them is
    // added here. The body also gets a CRLF, which becomes part of the content where the transfer
    // encoding keeps it.
    return Parse("From: a@example.test\r\nSubject: x\r\nMIME-Version: 1.0\r\n" + headers + "\r\n\r\n" + body + "\r\n");
}

TEST(ReopenedDraft, UploadDecodeReadsOnePartWithinItsLimit) {
    struct Case {
        const char* headers;
        const char* body;
        std::int64_t limit;
        const char* name;  // expected name, or null for a refusal
        std::string data;
    };
    // The limit counts decoded bytes and is inclusive: "JVBERg==" is 8 characters but decodes to 4
    // bytes, so 4 passes and 3 is refused. The quoted-printable case keeps the CRLF that Leaf
    // adds, and its missing file name is replaced by "Fichier". An empty attachment passes with a
    // limit of 0. The limits -1 and 15,000,001 are refused for their own value, as "abc" would fit
    // the larger one.
    const Case cases[] = {
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
         "Content-Transfer-Encoding: base64",
         "JVBERg==", 4, "a.pdf", "%PDF"},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
         "Content-Transfer-Encoding: base64",
         "JVBERg==", 3, nullptr, ""},
        {"Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable", "caf=C3=A9", 100, "Fichier", "café\r\n"},
        {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"vide.bin\"\r\n"
         "Content-Transfer-Encoding: base64",
         "", 0,
         "vide.bin", ""},
        {"Content-Type: text/plain", "abc", -1, nullptr, ""},
        {"Content-Type: text/plain", "abc", 15'000'001, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers + std::string(" limit ") + std::to_string(c.limit));
        const auto message = Leaf(c.headers, c.body);
        // The part is borrowed from the message, which must stay alive until the decoding is done.
        GMimeObject* part = g_mime_message_get_mime_part(message.get());
        if (!c.name) {
            EXPECT_THROW(Upload::Decode(part, "Fichier", c.limit), NotSupportedException);
            continue;
        }
        const Upload upload = Upload::Decode(part, "Fichier", c.limit);
        EXPECT_EQ(upload.Name, c.name);
        EXPECT_EQ(std::string(upload.Data.begin(), upload.Data.end()), c.data);
    }
    std::stop_source stop;
    // The stop is requested before the call, and the small body fits its limit of 10, so
    // cancellation is the only reason to throw.
    stop.request_stop();
    const auto message = Leaf("Content-Type: text/plain", "abc");
    EXPECT_THROW(Upload::Decode(g_mime_message_get_mime_part(message.get()), "Fichier", 10, stop.get_token()),
                 OperationCanceledException);
    const auto multipart = Parse(Seed("mixed.eml"));
    // A multipart is a container without content of its own, so it is refused where a leaf would
    // be decoded.
    EXPECT_THROW(Upload::Decode(g_mime_message_get_mime_part(multipart.get()), "Fichier", 10), NotSupportedException);
}

TEST(ReopenedDraft, InlinePhotoRestoreTakesOnlyThePhotosTheComposerWrote) {
    const std::string guid = "0123456789abcdef0123456789abcdef";
    const std::string domain = "@photo.tarnwick.invalid";
    // Each case: the Content-ID of one related photo; whether it comes back (marker U+E001, width 320).
    struct Case {
        std::string id;
        bool referenced;
        bool restored;
        int width;
    };
    // The first number is the marker in decimal and must lie in the private use area U+E000 to
    // U+F8FF: 57343 is just below it and 63744 just above. The width runs from 1 to 1200, so 0 and
    // 1201 fail at the edges. The identifier needs exactly 32 lower-case hexadecimal digits
    // (substr(1) leaves 31) and the composer's own domain. A well-formed id still fails when the
    // HTML does not reference it or its marker is not in the text.
    const Case cases[] = {
        {"twk-photo-57345-320-" + guid + domain, true, true, 320},
        {"twk-photo-57345-1-" + guid + domain, true, true, 1},
        {"twk-photo-57345-1200-" + guid + domain, true, true, 1200},
        {"twk-photo-57345-320-" + guid + domain, false, false, 0},
        {"twk-photo-57345-0-" + guid + domain, true, false, 0},
        {"twk-photo-57345-1201-" + guid + domain, true, false, 0},
        {"twk-photo-57345-12000-" + guid + domain, true, false, 0},
        {"twk-photo-57343-320-" + guid + domain, true, false, 0},
        {"twk-photo-63744-320-" + guid + domain, true, false, 0},
        {"twk-photo-5734-320-" + guid + domain, true, false, 0},
        {"twk-photo-57345-320-" + guid.substr(1) + domain, true, false, 0},
        {"twk-photo-57345-320-0123456789ABCDEF0123456789abcdef" + domain, true, false, 0},
        {"twk-photo-57345-320-" + guid + "@example.test", true, false, 0},
        {"twk-photo-57346-320-" + guid + domain, true, false, 0},  // marker not in the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string html = c.referenced ? "<p><img src=\"cid:" + c.id + "\"></p>" : "<p>rien</p>";
        const std::string bytes =
            "From: a@example.test\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
            html + "\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <" + c.id +
            ">\r\nContent-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n";
        // The second argument is the draft's text, in which U+E001 occurs once. That is why 57346,
        // U+E002, finds no place although it is a valid marker.
        const auto photos = InlinePhoto::Restore(Parse(bytes).get(), "Photo : \xEE\x80\x81");
        if (!c.restored) {
            EXPECT_TRUE(photos.empty());
            continue;
        }
        ASSERT_EQ(photos.size(), 1u);
        EXPECT_EQ(photos[0].Marker, u'\uE001');
        EXPECT_EQ(photos[0].Width, c.width);
        // The part has no file name in its headers, so this name is made up during the restore.
        EXPECT_EQ(photos[0].File.Name, "photo.png");
        // Twelve Base64 characters with one padding sign decode to 8 bytes.
        EXPECT_EQ(photos[0].File.Data.size(), 8u);
    }
    // Without an HTML body nothing is a photo.
    EXPECT_TRUE(InlinePhoto::Restore(Leaf("Content-Type: text/plain", "\xEE\x80\x81").get(), "\xEE\x80\x81").empty());
}

}  // namespace
}  // namespace tarnwick
