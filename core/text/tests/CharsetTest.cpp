#include "text/Charset.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

TEST(Charset, BodiesReadInTheirCharsetWithEveryInvalidSequenceReplaced) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"utf-8", "Fr\xF6sche", "Fr\uFFFDsche"},
        {"UTF-8", "caf\xC3\xA9 \xF0\x9F\x98", "caf\u00E9 \uFFFD\uFFFD\uFFFD"},
        // No charset, or one nobody knows: UTF-8 when it is, else windows-1252.
        {"", "caf\xC3\xA9", "caf\u00E9"},
        {"", "caf\xE9 \x93ok\x94", "caf\u00E9 \u201Cok\u201D"},
        {"x-unknown-8bit", "D\xE9j\xE0", "D\u00E9j\u00E0"},
        // Latin-1 and ASCII labels carry windows-1252's letters; its five holes are C1 controls.
        {"iso-8859-1", "\x93q\x94 \x80", "\u201Cq\u201D \u20AC"},
        {" \"ISO-8859-1\" ", "\xE9", "\u00E9"},
        {"latin1", "\x81\x8D", "\u0081\u008D"},
        {"us-ascii", "na\xEFve \x85", "na\u00EFve \u2026"},
        {"us-ascii", "caf\xC3\xA9", "caf\u00E9"},
        // Other charsets through the converter: an unassigned byte is U+FFFD, not U+001A.
        {"iso-8859-2", "\xB1", "\u0105"},
        {"iso-8859-3", "a\xA5z", "a\uFFFDz"},
        {"ISO-2022-JP", "\x1B$BF|K\\8l\x1B(B", "\u65E5\u672C\u8A9E"},
        {"ISO-2022-JP", "Nihon \xC6\xFC", "Nihon \uFFFD\uFFFD"},  // EUC-JP under the wrong label
        {"gb2312", "\x81\x40", "\u4E02"},                         // GBK beyond GB2312, as senders write it
        {"utf-16le", std::string("a\0b\0", 4), "ab"},
    };
    for (const auto& c : cases) {
        const std::string text = DecodeCharset(c.bytes, c.label);
        EXPECT_EQ(text, c.text) << c.label << ": " << c.bytes;
        EXPECT_TRUE(IsValidUtf8(text)) << c.label;
    }
}

TEST(Charset, HeaderWordsJoinAndEveryRunIsRead) {
    struct Case {
        const char* raw;
        const char* text;
    } cases[] = {
        {"=?iso-8859-1?Q?=93quoted=94?=", "\u201Cquoted\u201D"},
        {"=?utf-8?q?Fr=F6sche?=", "Fr\uFFFDsche"},
        {"=?utf-8?b?w6k=?= =?utf-8?q?=C3?=\r\n =?UTF-8?Q?=A9t=C3=A9?= fin", "\u00E9\u00E9t\u00E9 fin"},
        {"=?utf-8*fr?q?d=C3=A9j=C3=A0?= vu", "d\u00E9j\u00E0 vu"},
        {"Re: =?iso-8859-1?q?caf=E9?= =?utf-8?q?_=E2=82=AC?=", "Re: caf\u00E9 \u20AC"},
        // Words of one charset, the first ending in Base64 padding: each word is decoded on its own.
        {"=?utf-8?b?VHLDqHMgbG9uZyBzdWpldCwgw6k=?= =?utf-8?b?w6nDqSBhdSBtaWxpZXUgZHUgc3VqZXQgcXVpIGTDqXBhc3Nl?=\r\n"
         " =?utf-8?b?IHRyw6hzIGxvaW4sIA==?= #1903",
         "Tr\u00E8s long sujet, \u00E9\u00E9\u00E9 au milieu du sujet qui d\u00E9passe tr\u00E8s loin,  #1903"},
        {"R\xE9union \x96 salle B", "R\u00E9union \u2013 salle B"},
        {"d\xC3\xA9j\xC3\xA0", "d\u00E9j\u00E0"},
        // Not encoded words: kept as written.
        {"=?utf-8?q?open", "=?utf-8?q?open"},
        {"=?utf-8?x?abc?= 1 + 1 =?", "=?utf-8?x?abc?= 1 + 1 =?"},
        {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeHeaderText(c.raw), c.text) << c.raw;
}

// The address parser finds the names as DecodeHeaderText reads them, and a comma inside an encoded
// word stays part of the name.
TEST(Charset, AddressHeadersKeepTheirSyntax) {
    EnsureMimeLibrary();
    const std::string value =
        WithUtf8Words(" =?iso-8859-1?q?Dupr=E9,_=93Ren=E9=94?= <rene@example.test>, Andr\xE9 <andre@example.test>");
    InternetAddressList* list = internet_address_list_parse(nullptr, value.c_str());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(internet_address_list_length(list), 2);
    EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(list, 0)),
                 "Dupr\u00E9, \u201CRen\u00E9\u201D");
    EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(list, 1)), "Andr\u00E9");
    g_object_unref(list);
}

}  // namespace
}  // namespace tarnwick
