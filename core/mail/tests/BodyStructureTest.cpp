// The one reader of BODYSTRUCTURE: the part tree, and the attachment list derived from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/BodyStructure.h"
#include "mail/ImapAnswer.h"

namespace tarnwick {
namespace {

// The BODYSTRUCTURE item of a one-message FETCH answer.
struct Structure {
    explicit Structure(const std::string& body)
        : answer("* 1 FETCH (UID 1 BODYSTRUCTURE " + body + ")\r\n"),
          node(answer.At(answer.Fetches().at(0).items)[3]) {}
    ImapAnswer answer;
    ImapAnswer::Node node;
};

// Names come from the disposition's filename, else the type's name, with RFC 2047 words and RFC 2231
// pieces decoded and unsafe paths cut to their leaf; inline parts are not listed, an attached message is
// one file (its extension data sits after its envelope, body and lines).
TEST(BodyStructure, AttachmentsFollowTheTreeInStructureOrder) {
    const Structure s(R"(((("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 3 1 NIL NIL NIL NIL))"
                      R"(("text" "html" ("charset" "utf-8") "<h@x>" NIL "quoted-printable" 30 1 NIL ("inline" NIL) NIL "page.html"))"
                      R"( "alternative" ("boundary" "b") NIL NIL NIL))"
                      R"(("application" "PDF" ("name" "type-name.pdf") NIL NIL "base64" 10 NIL)"
                      R"( ("ATTACHMENT" ("filename" "=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?=")) NIL NIL))"
                      R"(("image" "png" ("name" "..\\..\\photo.png") NIL NIL "base64" 10 NIL ("attachment" NIL) NIL NIL))"
                      R"(("image" "jpeg" ("name" "inline.jpg") NIL NIL "base64" 10 NIL ("inline" NIL) NIL NIL))"
                      R"(("application" "octet-stream" NIL NIL NIL "base64" 10 NIL)"
                      R"( ("attachment" ("filename*0*" "UTF-8''%C3%A9t%C3%A9" "filename*1" " 2024.txt")) NIL NIL))"
                      R"(("application" "zip" NIL NIL NIL "base64" 10 NIL ("attachment" NIL) NIL NIL))"
                      R"(("text" "calendar" ("charset" "utf-8") NIL NIL "base64" 10 3 NIL ("attachment" NIL) NIL NIL))"
                      R"(("message" "rfc822" NIL NIL NIL "7bit" 200 (NIL "inner" NIL NIL NIL NIL NIL NIL NIL NIL))"
                      R"( ("text" "plain" NIL NIL NIL "7bit" 1 1) 5 NIL ("attachment" ("filename" "fwd.eml")) NIL NIL))"
                      R"( "mixed" ("boundary" "a") NIL NIL NIL))");
    const ImapBodyPart root = ReadBodyStructure(s.node);
    const std::vector<FilePart> expected = {
        {"résumé.pdf", "application/pdf"},      {"photo.png", "image/png"},
        {"été 2024.txt", "application/octet-stream"}, {"attachment.bin", "application/zip"},
        {"attachment.bin", "text/calendar"},    {"fwd.eml", "message/rfc822"},
    };
    EXPECT_EQ(AttachmentsOf(root), expected);

    ASSERT_TRUE(root.Multipart());
    EXPECT_EQ(root.Subtype, "mixed");
    ASSERT_EQ(root.Children.size(), 8u);
    const ImapBodyPart& html = root.Children[0].Children.at(1);
    EXPECT_EQ(html.Section, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(html.MediaType(), "text/html");
    EXPECT_EQ(html.Encoding, "quoted-printable");
    EXPECT_EQ(html.ContentId, "<h@x>");
    EXPECT_EQ(html.Location, "page.html");
    EXPECT_EQ(html.Parameter("CHARSET"), "utf-8");
    EXPECT_FALSE(html.Attachment);
    const ImapBodyPart& pdf = root.Children[1];
    EXPECT_EQ(pdf.Section, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(pdf.MediaType(), "application/pdf");
    EXPECT_TRUE(pdf.Attachment);
    EXPECT_EQ(pdf.Size, 10u);
    const ImapBodyPart& message = root.Children[7];
    EXPECT_TRUE(message.Children.empty());  // an attached message is not entered
    EXPECT_TRUE(message.Attachment);
}

// A message that is not multipart has its body as part 1; servers that leave out trailing fields give
// parts without them, and a structure that is no list gives an empty tree.
TEST(BodyStructure, SinglePartsAndShortStructures) {
    const Structure single(R"(("TEXT" "PLAIN" NIL NIL NIL "BASE64" 12 1))");
    const ImapBodyPart body = ReadBodyStructure(single.node);
    EXPECT_EQ(body.Section, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(body.MediaType(), "text/plain");
    EXPECT_EQ(body.Encoding, "base64");
    EXPECT_FALSE(body.Attachment);
    EXPECT_TRUE(AttachmentsOf(body).empty());

    // A type without a subtype, as Dovecot passes a Content-Type it cannot read, is text/plain.
    const Structure shortest(R"(("TEXT"))");
    EXPECT_EQ(ReadBodyStructure(shortest.node).MediaType(), "text/plain");
    const Structure unreadable(R"(("PLAIN" NIL ("CHARSET" "utf-8") NIL NIL "7BIT" 11 1))");
    EXPECT_EQ(ReadBodyStructure(unreadable.node).MediaType(), "text/plain");
    EXPECT_TRUE(AttachmentsOf(ReadBodyStructure(shortest.node)).empty());

    const Structure nil("NIL");
    EXPECT_TRUE(ReadBodyStructure(nil.node).Type.empty());
    EXPECT_TRUE(AttachmentsOf(ReadBodyStructure(nil.node)).empty());
}

}  // namespace
}  // namespace tarnwick
