// Recipient texts: the part around a caret with quotes and angle brackets, the parse that makes chips
// (groups and addresses without "@" refused), and the standard form read back by the parser.
#include <gtest/gtest.h>

#include "mail/RecipientText.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

TEST(RecipientText, ThePartAroundTheCaret) {
    struct Case {
        std::u16string text;
        std::size_t caret;
        std::u16string normalised;
        std::size_t start, end;
    };
    const Case cases[] = {
        {u"a@b.c, lé", 9, u"a@b.c, lé", 7, 9},
        {u"a@b.c; d@e.f", 2, u"a@b.c, d@e.f", 0, 5},
        {u"a@b.c; d@e.f", 5, u"a@b.c, d@e.f", 0, 5},
        {u"a@b.c; d@e.f", 6, u"a@b.c, d@e.f", 7, 12},
        {u"\"Doe, Jane\" <j@d.e>, x", 5, u"\"Doe, Jane\" <j@d.e>, x", 0, 19},
        {u"\"a\\\"; b\" <q@r.s>;t", 18, u"\"a\\\"; b\" <q@r.s>,t", 17, 18},
        {u"<a,b@c.d>, e", 3, u"<a,b@c.d>, e", 0, 9},
        {u"   x", 4, u"   x", 3, 4},
        {u"", 0, u"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        const RecipientSpan span = RecipientPart(c.text, c.caret);
        EXPECT_EQ(span.Normalised, c.normalised);
        EXPECT_EQ(span.Start, c.start);
        EXPECT_EQ(span.End, c.end);
    }
}

TEST(RecipientText, ParseKeepsSingleMailboxesWithAnAtSign) {
    using M = std::vector<Mailbox>;
    const std::pair<const char*, std::optional<M>> cases[] = {
        {"a@b.c", M{{"", "a@b.c"}}},
        {"a@b.c; d@e.f", M{{"", "a@b.c"}, {"", "d@e.f"}}},
        {"\"Doe, Jane\" <jane@doe.test>", M{{"Doe, Jane", "jane@doe.test"}}},
        {"Léa <lea@example.test>, max@example.test", M{{"Léa", "lea@example.test"}, {"", "max@example.test"}}},
        {"", std::nullopt},
        {"bob", std::nullopt},
        {"a@b.c, bob", std::nullopt},
        {"Team: a@b.c, d@e.f;", std::nullopt},
        {" , ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseRecipients(text), expected);
    }
    // The standard form comes back through the parse unchanged.
    for (const Mailbox& m : {Mailbox{"Doe, Jane", "jane@doe.test"}, Mailbox{"", "a@b.c"}, Mailbox{"Martin, Léa", "l@e.a"},
                             Mailbox{"L\"a\" Martin", "l@m.a"}, Mailbox{"back\\slash; semi", "b@s.l"},
                             Mailbox{"J. Doe", "j@d.e"}, Mailbox{"Émile  Zola", "e@z.o"}, Mailbox{"O'Neil", "o@n.e"},
                             // names the parser would decode once more if written as they are
                             Mailbox{"=?utf-8?q?Boss?=", "b@o.ss"}, Mailbox{"Le \"=?x?b?QQ==?=\" d'été", "l@e.te"},
                             Mailbox{"=?" + std::string(42, 'a') + "éééééééééééééééééééééééééé", "l@o.ng"}}) {
        const auto back = ParseRecipients(m.Standard());
        // The next line dereferences the result, so a refused parse has to end the test here.
        ASSERT_TRUE(back) << m.Standard();
        EXPECT_EQ(*back, std::vector<Mailbox>{m}) << m.Standard();
    }
    // Without a name the address stands bare. An accented name stays readable and unquoted, while
    // a quote character in the name forces the quoted form with backslash escapes.
    EXPECT_EQ((Mailbox{"", "a@b.c"}).Standard(), "a@b.c");
    EXPECT_EQ((Mailbox{"Léa Martin", "l@m.a"}).Standard(), "Léa Martin <l@m.a>");
    EXPECT_EQ((Mailbox{"L\"a\"", "l@m.a"}).Standard(), "\"L\\\"a\\\"\" <l@m.a>");
}

}  // namespace
}  // namespace tarnwick
