#include <gtest/gtest.h>

#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

TEST(ContactText, InvariantCaseAndFolding) {
    EXPECT_EQ(ContactText::UpperInvariant("élodie straße ǆ i"), "ÉLODIE STRAßE Ǆ I");
    EXPECT_EQ(ContactText::LowerInvariant("ÉLODIE K"), "élodie k");
    EXPECT_TRUE(ContactText::EqualsIgnoreCase("MARTIN@Example.TEST", "martin@example.test"));
    EXPECT_TRUE(ContactText::EqualsIgnoreCase("Ωmega", "ωMEGA"));
    EXPECT_FALSE(ContactText::EqualsIgnoreCase("é", "e"));
    EXPECT_TRUE(ContactText::StartsWithIgnoreCase("uid:x", "UID:"));
    EXPECT_TRUE(ContactText::ContainsIgnoreCase("PHOTO;encoding=b", "ENCODING="));
    // Malformed bytes never pass through as they are.
    EXPECT_EQ(ContactText::UpperInvariant("a\xFF"), "A\xEF\xBF\xBD");
}

TEST(ContactText, WhiteSpaceAndLineEnds) {
    struct Trimmed {
        const char* text;
        const char* trimmed;
    } trims[] = {
        {"\u00a0\t a b \u2003", "a b"},
        {"a\u3000\u2003\u00a0", "a"},
        {" \xE2\x80", "\xE2\x80"},          // a cut sequence at the end is no white space
        {"a\x80\x80\x80\x80 ", "a\x80\x80\x80\x80"},  // nor are stray continuation bytes
        {"\xE2\x80\x83x\xC2\xA0", "x"},
        {" \t\r\n", ""},
        {"", ""},
    };
    for (const Trimmed& t : trims) EXPECT_EQ(ContactText::Trim(t.text), t.trimmed) << t.text;
    EXPECT_EQ(ContactText::TrimStart("\u2003 a "), "a ");
    EXPECT_EQ(ContactText::CollapseWhiteSpace("  Jean \t\u00a0 Dupont  "), "Jean Dupont");
    EXPECT_EQ(ContactText::RemoveWhiteSpace(" 06 12\u00a034 "), "061234");
    EXPECT_TRUE(ContactText::IsBlank(" \u3000 "));
    EXPECT_EQ(ContactText::NormalizeLineEnds("a\r\nb\rc\fd\u0085e\u2028f\u2029g\n"), "a\nb\nc\nd\ne\nf\ng\n");
    EXPECT_EQ(ContactText::ToCrLf("a\n b\n"), "a\r\n b\r\n");
}

TEST(ContactText, SearchIgnoresAccentsAndCaseAndSortingFollowsTheLanguage) {
    EXPECT_EQ(ContactText::SearchKey("Élodie LÉGER"), ContactText::SearchKey("elodie leger"));
    EXPECT_EQ(ContactText::SearchKey("Ça"), "ca");
    EXPECT_NE(ContactText::SearchKey("Lea"), ContactText::SearchKey("Leo"));
    EXPECT_LT(ContactText::Compare("Émile", "Eva", "fr"), 0);
    EXPECT_GT(ContactText::Compare("eva", "Émile", "en"), 0);
    EXPECT_GT(ContactText::Compare("Zoé", "émile", "fr"), 0);
    EXPECT_LT(ContactText::Compare("Öl", "Zebra", "de"), 0);
    EXPECT_EQ(ContactText::Compare("a", "a", "es"), 0);
    // Without case, only letter case makes no order; accents still do.
    EXPECT_EQ(ContactText::Compare("émile", "Émile", "fr", false), 0);
    EXPECT_NE(ContactText::Compare("emile", "Émile", "fr", false), 0);
}

TEST(ContactText, CultureSearchIgnoresCaseAndAccentsInContainmentAndPrefixes) {
    struct Case {
        const char *query, *text, *language;
        bool contains, starts;
    };
    const Case cases[] = {
        {"zoe", "Zoé Martin", "fr", true, true},
        {"ZOÉ", "zoe@martin.test", "fr", true, true},
        {"mar", "Zoé Martin", "fr", true, false},
        {"lea", "Léa Marchand", "en", true, true},
        {"strasse", "Hauptstraße 1", "de", true, false},
        {"ça", "Çava", "fr", true, true},
        {"eo", "Léo", "fr", true, false},
        {"leo", "Lea", "fr", false, false},
        {"martin", "", "fr", false, false},
        {"", "anything", "fr", true, true},
        {"mar", "Zoé Martin", "xx-unknown", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " in " + c.text + " (" + c.language + ")");
        CultureSearch search(c.query, c.language);
        EXPECT_EQ(search.Contains(c.text), c.contains);
        EXPECT_EQ(search.StartsWith(c.text), c.starts);
    }
    // One search moves from text to text.
    CultureSearch search("amar", "fr");
    EXPECT_TRUE(search.Contains("Bob Amar"));
    EXPECT_FALSE(search.Contains("Ana Mar"));
    EXPECT_TRUE(search.StartsWith("amar@example.test"));
}

}  // namespace
}  // namespace tarnwick
