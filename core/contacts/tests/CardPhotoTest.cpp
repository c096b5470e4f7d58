#include <gtest/gtest.h>

#include "contacts/CardPhoto.h"

namespace tarnwick {
namespace {

TEST(CardPhoto, TakesTheFirstPhotoValueWithItsFoldedLines) {
    struct Case {
        const char* what;
        std::optional<std::string> card;
        std::optional<std::string> value;
    } cases[] = {
        {"folded vCard 3.0 Base64",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nPHOTO;ENCODING=b;TYPE=JPEG:iVBO\r\n Rw0K\r\n\tGgo=\r\nNOTE:x\r\nEND:VCARD\r\n",
         "iVBO\r\n Rw0K\r\n\tGgo="},
        {"item prefix, lower case", "BEGIN:VCARD\nitem1.photo;type=png:  QUJD  \nEND:VCARD\n", "QUJD"},
        {"first of two", "PHOTO:AAAA\r\nPHOTO:BBBB\r\n", "AAAA"},
        {"a URL value is only text", "PHOTO;VALUE=uri:https://img.test/p.jpg\r\n", "https://img.test/p.jpg"},
        {"photo only in a note", "NOTE:a photo of me\r\nEND:VCARD\r\n", std::nullopt},
        {"not at a line start", "X-PHOTO:AAAA\r\n", std::nullopt},
        {"no text", std::nullopt, std::nullopt},
        {"too long", "PHOTO:" + std::string(2'000'000, 'A'), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CardPhoto(c.card), c.value) << c.what;
}

}  // namespace
}  // namespace tarnwick
