#include <gtest/gtest.h>

#include "contacts/ContactIndex.h"

namespace tarnwick {
namespace {

ContactCard Fields(ContactFields fields) { return ContactCard(std::move(fields)); }
ContactCard Text(const std::string& body) { return ContactCard::Parse("BEGIN:VCARD\r\n" + body + "END:VCARD\r\n"); }

TEST(ContactIndex, PhoneNormalisation) {
    const std::pair<const char*, const char*> cases[] = {
        {" +33 (0)6 12.34/56-78 ", "+33061234" "5678"},
        {"0033 6 12 34 56 78", "+33612345678"},
        {"06\t12\u00a034 56 78", "0612345678"},
        {"ext. 12a", "ext12a"},
        {"--", ""},
    };
    for (const auto& [value, phone] : cases) EXPECT_EQ(ContactIndex::Phone(value), phone) << value;
}

TEST(ContactIndex, KeysAndNames) {
    const ContactCard card = Text("FN:  Jean   Dupont \r\nEMAIL: J@X.test \r\nTEL;TYPE=CELL:06 12\r\nTEL:--\r\n"
                                  "uid: abc \r\nUID:second\r\n");
    EXPECT_EQ(ContactIndex::Keys(card), (std::vector<std::string>{"email:J@X.test", "tel:0612", "uid:abc"}));
    EXPECT_EQ(ContactIndex::Keys(Text("FN:  Jean   Dupont \r\n")), (std::vector<std::string>{"name:Jean Dupont"}));
    EXPECT_EQ(ContactIndex::Keys(Text("item1.UID:x\r\nUID;X=1:y\r\nNOTE:n\r\n")), std::vector<std::string>{});
    // A blank UID is no key: it would make every such card the same contact.
    EXPECT_EQ(ContactIndex::Keys(Text("UID: \r\n")), std::vector<std::string>{});

    EXPECT_EQ(ContactIndex::Name(Fields({{"N.1", "jean"}, {"N.0", "dupont"}, {"FN", "X"}})), "JEAN DUPONT");
    EXPECT_EQ(ContactIndex::Name(Fields({{"FN", " élodie  martin "}})), "ÉLODIE MARTIN");
    EXPECT_EQ(ContactIndex::Name(Fields({{"FN", "  "}, {"ORG.0", "acme"}})), "ACME");
}

TEST(ContactIndex, Matching) {
    struct Case {
        const char* what;
        ContactCard existing;
        ContactCard candidate;
        bool matches;
    };
    const std::string shared = "BEGIN:VCARD\r\nFN:Anne\r\nORG:ACME\r\nEND:VCARD\r\n";
    const Case cases[] = {
        {"e-mail in other case, no names", Fields({{"EMAIL", "a@x.test"}}), Fields({{"EMAIL", "A@X.TEST"}}), true},
        {"e-mail, different names", Fields({{"EMAIL", "a@x"}, {"FN", "Anne"}}), Fields({{"EMAIL", "a@x"}, {"FN", "Bob"}}),
         false},
        {"e-mail, one name", Fields({{"EMAIL", "a@x"}, {"FN", "Anne"}}), Fields({{"EMAIL", "a@x"}}), true},
        {"phone with separators and 00", Fields({{"TEL", "0033 1 23"}, {"FN", "Anne"}}),
         Fields({{"TEL", "+33 (1) 2-3"}, {"FN", " anne"}}), true},
        {"phone with separators, no names", Fields({{"TEL", "0033 1 23"}}), Fields({{"TEL", "+33 (1) 2-3"}}), false},
        {"office number, same name, other e-mails", Fields({{"FN", "Anne"}, {"TEL", "1"}, {"EMAIL", "a@x"}}),
         Fields({{"FN", "Anne"}, {"TEL", "1"}, {"EMAIL", "b@x"}}), false},
        {"office number, same name, shared e-mail", Fields({{"FN", "Anne"}, {"TEL", "1"}, {"EMAIL", "a@x"}}),
         Fields({{"FN", "Anne"}, {"TEL", "1"}, {"EMAIL#1", "b@x"}, {"EMAIL", "A@x"}}), true},
        {"office number, same name, no e-mail on one side", Fields({{"FN", "Anne"}, {"TEL", "1"}, {"EMAIL", "a@x"}}),
         Fields({{"FN", "Anne"}, {"TEL", "1"}}), true},
        {"number without names, other fields", Fields({{"TEL", "1"}}), Fields({{"TEL", "1"}, {"NOTE", "n"}}), false},
        {"number without names, same fields", Fields({{"TEL", "1"}}), Fields({{"TEL", "1"}}), true},
        {"name only, same text", ContactCard::Parse(shared), ContactCard::Parse(shared), true},
        {"name only, new text adds a UID", ContactCard::Parse(shared),
         ContactCard::Parse("BEGIN:VCARD\r\nUID:1\r\nFN:Anne\r\nORG:ACME\r\nEND:VCARD\r\n"), true},
        {"name only, old text has the UID", ContactCard::Parse("BEGIN:VCARD\r\nUID:1\r\nFN:Anne\r\nORG:ACME\r\nEND:VCARD\r\n"),
         ContactCard::Parse(shared), false},
        {"name only, text without a card text", ContactCard::Parse(shared), Fields({{"FN", "Anne"}, {"ORG.0", "ACME"}}),
         false},
        {"name only, other fields", Fields({{"FN", "Anne"}}), Fields({{"FN", "Anne"}, {"TITLE", "x"}}), false},
        {"no key at all", Fields({{"NOTE", "n"}}), Fields({{"NOTE", "n"}}), false},
        {"same UID, other names", Text("UID:u\r\nFN:Anne\r\n"), Text("UID:u\r\nFN:Bob\r\n"), true},
    };
    for (const auto& c : cases) {
        ContactIndex index;
        index.Add(Fields({{"EMAIL", "other@x"}}));
        index.Add(c.existing);
        EXPECT_EQ(index.Matches(c.candidate), c.matches ? std::vector<std::size_t>{1} : std::vector<std::size_t>{})
            << c.what;
        EXPECT_EQ(index.TryAdd(c.candidate), !c.matches) << c.what;
    }
}

TEST(ContactIndex, RepeatedKeysRecordAPositionOnce) {
    ContactIndex index;
    index.Add(Fields({{"EMAIL", "a@x"}, {"EMAIL#1", "A@X"}, {"TEL", "1"}}));
    index.Add(Fields({{"TEL", "1"}}));
    // Found by both keys, reported once; the second card holds other fields and has no name.
    EXPECT_EQ(index.Matches(Fields({{"EMAIL", "a@x"}, {"TEL", "1"}})), (std::vector<std::size_t>{0}));
    EXPECT_EQ(index.Matches(Fields({{"TEL", "1"}})), (std::vector<std::size_t>{1}));
    EXPECT_EQ(index.Cards().size(), 2u);
}

}  // namespace
}  // namespace tarnwick
