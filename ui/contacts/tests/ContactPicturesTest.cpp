// Contact pictures: the circle's initials and colours, the picture decoder's formats, sizes and limits,
// the photo cache that decodes a card once and forgets it with its card, and the rows' photos of a
// painted list.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include "contacts/ContactPictures.h"
#include "layout/SenderBadge.h"
#include "shell/tests/TestApp.h"

namespace tarnwick {
namespace {

std::string Base64Image(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The save is checked so that a refusal in a test means the decoder turned down a real image,
    // not that Qt had no writer for the format and left the text empty.
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes.toBase64().toStdString();
}

// A PNG of a few bytes whose header declares 30,000 × 30,000 pixels.
constexpr const char* kHugePng =
    "iVBORw0KGgoAAAANSUhEUgAAdTAAAHUwCAIAAADpRW/tAAAADElEQVR4nGNgoAwAAABAAAG3NHzvAAAAAElFTkSuQmCC";

TEST(ContactPictures, InitialsAndPaletteVariants) {
    // Initials come from the first two words, not the first and last: "claire de lune" gives CD.
    // Runs of spaces count as one break, while a hyphen or a tab starts no new word, so "a\tb"
    // gives A alone. Accented letters are capitalised too.
    struct Case {
        const char* name;
        const char* initials;
    } cases[] = {{"  claire   de  lune ", "CD"}, {"élodie", "É"}, {"", ""}, {"Jean-Paul Ôtis", "JÔ"},
                 {"a\tb", "A"}};
    for (const Case& c : cases) EXPECT_EQ(ContactInitials(c.name), QString::fromUtf8(c.initials)) << c.name;
    // Variants from 5 upwards share one background, so an out-of-range number such as 99 still
    // gets a colour.
    struct Variant {
        int variant;
        const char* background;
    } variants[] = {{0, "#FCE2D5"}, {1, "#DFE7FF"}, {2, "#FCE1E9"}, {3, "#FAEACA"},
                    {4, "#FFE3E5"}, {5, "#E4EAF1"}, {6, "#E4EAF1"}, {99, "#E4EAF1"}};
    for (const Variant& v : variants) EXPECT_STREQ(CircleColoursOf(v.variant).Background, v.background) << v.variant;
    // A sender's circle (the search results) takes the palette's entries as they stand, entry 3 among them.
    EXPECT_STREQ(SenderCircleColours(3).Background, "#E6E0F9");
    EXPECT_STREQ(SenderCircleColours(3).Ink, "#68509A");
    EXPECT_STREQ(SenderCircleColours(7).Background, "#E4EAF1");

    // The checks above need no widget, but a QWidget can't be built before the application object
    // exists.
    App();
    std::unique_ptr<QWidget> circle(PersonCircle("", 3, 40));
    // The cast gives null for any other widget type, hence the ASSERT before it is used. An empty
    // name leaves the circle without text but keeps the colour of variant 3.
    auto* badge = qobject_cast<SenderBadge*>(circle.get());
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "");
    EXPECT_EQ(badge->Background(), QColor("#FAEACA"));
    EXPECT_EQ(circle->size(), QSize(40, 40));
}

TEST(ContactPictures, DecodesBase64AndDataUris) {
    App();
    const std::string square = Base64Image(100, 100);
    struct Case {
        const char* what;
        std::optional<std::string> text;
        bool decodes;
    } cases[] = {
        {"plain Base64", square, true},
        {"folded with spaces and breaks", square.substr(0, 10) + "\r\n " + square.substr(10), true},
        {"data URI with ;base64", "data:image/png;base64," + square, true},
        {"data URI in capitals", "DATA:image/png;BASE64," + square, true},
        {"data URI without ;base64", "data:image/png," + square, false},
        {"data URI without a comma", "data:image/png;base64" + square, false},
        {"not Base64", "not*base64!", false},
        {"Base64 of no image", QByteArray("hello world").toBase64().toStdString(), false},
        {"blank", "  \r\n", false},
        {"none", std::nullopt, false},
        {"too long", std::string(1'500'001, 'A'), false},
        {"a web address", "https://img.test/p.png", false},
    };
    for (const Case& c : cases) {
        const auto picture = DecodePicture(c.text, true);
        EXPECT_EQ(picture.has_value(), c.decodes) << c.what;
        // An accepted form must also give the right picture: the 100 × 100 source comes out 80
        // wide, so 80 high. Refused forms have no size to check.
        if (picture) {
            EXPECT_EQ(picture->size(), QSize(80, 80)) << c.what;
        }
    }
}

TEST(ContactPictures, LogosKeepOnlyRoughlySquareHeights) {
    App();
    // Pictures are scaled to 80 wide, small ones upwards too: 20 × 10 becomes 80 × 40. The logo
    // rule looks at the scaled height, not the source's: 160 × 111 gives 55.5, rounded to 56, and
    // passes, while 80 × 111 stays 111 high and fails, one above the accepted 110.
    struct Case {
        int width, height;
        bool logo;
        int scaledHeight;
    } cases[] = {{200, 100, false, 40}, {100, 100, true, 80}, {80, 110, true, 110},
                 {160, 111, true, 56}, {80, 111, false, 111}, {20, 10, false, 40}};
    for (const Case& c : cases) {
        const std::string text = Base64Image(c.width, c.height);
        const auto logo = DecodePicture(text, false);
        EXPECT_EQ(logo.has_value(), c.logo) << c.width << "x" << c.height;
        // With true as the second argument the same image decodes whatever its height, so a logo
        // refused above failed for its shape and not for its data.
        const auto photo = DecodePicture(text, true);
        ASSERT_TRUE(photo) << c.width << "x" << c.height;
        EXPECT_EQ(photo->size(), QSize(80, c.scaledHeight)) << c.width << "x" << c.height;
    }
}

TEST(ContactPictures, RefusesHugeDeclaredSizesAndOtherFormats) {
    App();
    EXPECT_FALSE(DecodePicture(kHugePng, true)) << "30,000 × 30,000 declared";
    // Each case breaks one limit only: 8193 × 2 is just 16,386 pixels, and 4001 × 4000 is
    // 16,004,000 pixels with both sides under 8,192. The 4000 × 4000 case shows that the pixel
    // limit itself is still allowed.
    EXPECT_FALSE(DecodePicture(Base64Image(8193, 2), true)) << "one side over 8,192";
    EXPECT_FALSE(DecodePicture(Base64Image(4001, 4000), true)) << "over 16,000,000 pixels";
    EXPECT_TRUE(DecodePicture(Base64Image(4000, 4000), true)) << "exactly 16,000,000 pixels";
    for (const char* format : {"JPEG", "BMP", "WEBP"})
        EXPECT_TRUE(DecodePicture(Base64Image(60, 60, format), true)) << format;
    // Qt can write these formats, as Base64Image checks, so the refusal comes from the decoder's
    // own choice of formats.
    for (const char* format : {"TIFF", "XPM", "ICO"})
        EXPECT_FALSE(DecodePicture(Base64Image(60, 60, format), true)) << format;
}

TEST(ContactPictures, APhotoDecodesOncePerCardAndGoesWithIt) {
    App();
    ContactPhotos photos;
    auto card = std::make_unique<ContactCard>(
        ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nPHOTO;ENCODING=b;TYPE=PNG:" + Base64Image(100, 50) +
                           "\r\nEND:VCARD\r\n"));
    std::optional<ContactCard> copy = *card;  // shares the field table: the same photo
    std::vector<std::optional<QImage>> got;
    // The middle call asks through the copy. All three calls are made before the wait, share one
    // entry, and still get an answer each.
    for (int i = 0; i < 3; ++i) photos.ContactPhoto(i == 1 ? *copy : *card, [&](std::optional<QImage> p) { got.push_back(p); });
    EXPECT_EQ(photos.Entries(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 3; }));
    // 100 × 50 scaled to 80 wide is 40 high.
    for (const auto& p : got) ASSERT_TRUE(p && p->size() == QSize(80, 40));
    EXPECT_EQ(photos.Limiter().Available(), 4);
    // Finished: answered at once from the cache.
    bool again = false;
    // No wait follows, so the callback has to run inside this call for the next check to hold.
    photos.ContactPhoto(*card, [&](std::optional<QImage> p) { again = p.has_value(); });
    EXPECT_TRUE(again);
    card.reset();
    EXPECT_EQ(photos.Entries(), 1u) << "the copy still holds the table";
    // The entry goes with the last card holding the table, so the cache must not keep that table
    // alive itself.
    copy.reset();
    EXPECT_EQ(photos.Entries(), 0u);
}

TEST(ContactPictures, ARowAsksForItsPhotoOnceAndRepaintsWhenItArrives) {
    App();
    ContactPhotos photos;
    QObject owner;
    int changed = 0;
    RowPhotos rows(photos, &owner, [&] { ++changed; });
    // The card has to outlive the checks below, since its cache entry goes when the card does.
    const std::optional<ContactCard> card = ContactCard::Parse(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nPHOTO;ENCODING=b;TYPE=PNG:" + Base64Image(100, 50) + "\r\nEND:VCARD\r\n");
    const std::optional<ContactCard> plain = ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:B\r\nEND:VCARD\r\n");
    EXPECT_TRUE(rows.Photo(card, 2).isNull());
    EXPECT_TRUE(rows.Photo(card, 2).isNull());  // still decoding: not asked again
    // A card without a photo and a row without a card give a null image and add no entry, which is
    // why the count below stays at 1.
    EXPECT_TRUE(rows.Photo(plain, 2).isNull());
    EXPECT_TRUE(rows.Photo(std::nullopt, 2).isNull());
    EXPECT_EQ(photos.Entries(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return changed == 1; }));
    EXPECT_EQ(rows.Photo(card, 2).size(), QSize(80, 40));
    // Leaves time for a surplus repaint call to arrive; without the pause a second one could go
    // unnoticed.
    QTest::qWait(50);
    EXPECT_EQ(changed, 1);
}

TEST(ContactPictures, NoMoreThanFourDecodesAtOnce) {
    App();
    ContactPhotos photos;
    std::vector<ContactCard> cards;
    // Nine separately parsed cards share no field table, so each needs a decode of its own.
    for (int i = 0; i < 9; ++i)
        cards.push_back(ContactCard::Parse("PHOTO:" + Base64Image(300 + i, 300) + "\r\n"));
    int answers = 0;
    // Only answers with a picture are counted, so one failed decode would keep the wait below from
    // reaching 9.
    for (const ContactCard& card : cards) photos.ContactPhoto(card, [&](std::optional<QImage> p) { answers += p.has_value(); });
    // Checked before the wait, while the slots are still taken: of nine requests four hold a slot
    // and five queue. Once all have been answered, the four slots are free again.
    EXPECT_EQ(photos.Limiter().Available(), 0);
    EXPECT_EQ(photos.Limiter().Waiting(), 5);
    ASSERT_TRUE(WaitUntil([&] { return answers == 9; }));
    EXPECT_EQ(photos.Limiter().Available(), 4);
}

}  // namespace
}  // namespace tarnwick
