#include <gtest/gtest.h>

#include "base/Errors.h"
#include "contacts/ContactCard.h"
#include "contacts/tests/ContactFixtures.h"

namespace tarnwick {
namespace {

using testing::Fixture;

std::string Card(const std::string& body) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n"; }

TEST(ContactMerge, ContainmentNormalisesLines) {
    struct Case {
        const char* inner;
        const char* outer;
        bool exact;
        bool contained;
    };
    const Case cases[] = {
        // TYPE lists against repeated TYPE parameters, parameter case and order.
        {"TEL;type=work,voice;X-A=1:+33 1\r\n", "tel;X-A=1;TYPE=VOICE;TYPE=WORK:+33 1\r\n", false, true},
        {"TEL;type=work,voice:+33 1\r\n", "TEL;TYPE=VOICE;TYPE=WORK:+331\r\n", false, false},
        // Servers that add REV, PRODID or an empty label, or reorder lines.
        {"FN:A\r\nEMAIL:a@x\r\n", "EMAIL:a@x\r\nREV:2024\r\nPRODID:-//S//EN\r\nX-ABLABEL:\r\nFN:A\r\n", true, true},
        {"EMAIL;TYPE=HOME:a@x\r\n", "EMAIL:a@x\r\n", false, false},
        {"FN:Anne\r\n", "FN:ANNE\r\n", false, false},
        {"N:Martin;Anne;;;\r\n", "N:Martin;Anne\r\n", true, true},
        {"NOTE:a\\:b\r\nURL:http\\://x\r\n", "NOTE:a:b\r\nURL:http://x\r\n", true, true},
        {"FN:A\r\n", "FN:A\r\nUID:1\r\n", true, true},
        {"FN:A\r\n", "FN:A\r\nNOTE:n\r\n", true, false},
        {"FN:A\r\n", "FN:A\r\nNOTE:n\r\n", false, true},
        {"item1.EMAIL:a@x\r\n", "item2.EMAIL:a@x\r\n", false, false},
        {"EMAIL:a@x\r\nEMAIL:a@x\r\n", "EMAIL:a@x\r\n", false, false},
        {"FN:A\r\n FOLDED\r\n", "FN:AFOLDED\r\n", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContactCard::ContainsCard(Card(c.inner), Card(c.outer), c.exact), c.contained)
            << c.inner << " in " << c.outer;
}

TEST(ContactMerge, PublicDetails) {
    const auto details = [](const std::string& body) { return ContactCard::PublicDetails(ContactCard::Parse(Card(body))); };
    EXPECT_FALSE(details("CLASS:PRIVATE\r\nEMAIL:a@x\r\n"));
    EXPECT_FALSE(details("EMAIL;X-CONFIDENTIAL=1:a@x\r\n"));
    EXPECT_FALSE(details("X-PRIVATE-NOTE:1\r\nEMAIL:a@x\r\n"));
    EXPECT_FALSE(details("FN:Nobody\r\nEMAIL: \r\nORG:ACME\r\n"));
    ASSERT_TRUE(details("CLASS: public \r\nEMAIL:a@x\r\n"));

    const auto renumbered = details("FN: Anne \r\nEMAIL:\r\nEMAIL:b@x\r\nNOTE:n\r\nEMAIL:\r\nEMAIL:d@x\r\nTEL:1\r\n");
    ASSERT_TRUE(renumbered);
    EXPECT_EQ(*renumbered->Fields,
              (ContactFields{{"EMAIL", "b@x"}, {"EMAIL#1", "d@x"}, {"TEL", "1"}, {"FN", "Anne"}}));
    EXPECT_FALSE(renumbered->Original || renumbered->Url || renumbered->ETag);

    EXPECT_EQ(details("N:Martin;Anne\r\nTEL:1\r\n")->Get("FN"), "Anne Martin");
    EXPECT_EQ(details("TEL:1\r\nEMAIL:first@x\r\n")->Get("FN"), "first@x");
}

TEST(ContactMerge, HasChangesIgnoresLineEndsAndTypeKeys) {
    const ContactCard card(ContactFields{{"NOTE", "a\r\nb"}, {"TEL", "1"}, {"TEL:type", "TEL"}, {"FN", "A"}});
    EXPECT_FALSE(ContactCard::HasChanges(card, ContactCard(ContactFields{{"NOTE", "a\nb"}, {"TEL:type", "X"}})));
    EXPECT_TRUE(ContactCard::HasChanges(card, ContactCard(ContactFields{{"TEL", "2"}})));
    EXPECT_TRUE(ContactCard::HasChanges(card, ContactCard(ContactFields{{"EMAIL", "x"}})));
    EXPECT_FALSE(ContactCard::HasChanges(card, ContactCard(ContactFields{{"EMAIL", ""}})));
}

TEST(ContactMerge, ExportWithoutNotesDropsEveryNoteLine) {
    const ContactCard card = ContactCard::Parse("BEGIN:VCARD\nFN:A\nNOTE:one\n two\nitem1.note:x\nEND:VCARD\n");
    EXPECT_EQ(ContactCard::ExportWithoutNotes(card), "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n");
}

TEST(ContactMerge, MergesTheFixtures) {
    EXPECT_EQ(ContactCard::Merge(Fixture("merge-first.vcf"), Fixture("merge-second.vcf")),
              Fixture("merge-first+second.vcf"));
}

TEST(ContactMerge, MergeOfTheSameCard) {
    const std::string first = "BEGIN:VCARD\nUID:1\nFN:A\nEND:VCARD";
    EXPECT_EQ(ContactCard::Merge(first, first), first);
    EXPECT_EQ(ContactCard::Merge(first, "BEGIN:VCARD\nPRODID:x\nFN:A\nREV:1\nUID:1\nEND:VCARD"), first);
    EXPECT_EQ(ContactCard::Merge(first, "BEGIN:VCARD\nUID:2\nFN:A\nEND:VCARD"),
              "BEGIN:VCARD\r\nUID:1\r\nFN:A\r\nEND:VCARD\r\n");
}

TEST(ContactMerge, MergeNotesPhotosAndFailures) {
    EXPECT_EQ(ContactCard::Merge(Card("FN:Anne\r\n"), Card("FN:Annie\r\nTITLE:Chef\\, adj.\r\n")),
              Card("FN:Anne\r\nTITLE:Chef\\, adj.\r\n"
                   "NOTE:Autre nom : Annie\r\n"));
    EXPECT_EQ(ContactCard::Merge(Card("FN:A\r\nTITLE:X\r\n"), Card("FN:A\r\nTITLE:Y\\nZ\r\n")),
              Card("FN:A\r\nTITLE:X\r\nNOTE:Fonction : Y\\nZ\r\n"));
    EXPECT_EQ(ContactCard::Merge(Card("FN:A\r\n"), Card("PHOTO;VALUE=uri:http://p\r\n")),
              Card("FN:A\r\nPHOTO;VALUE=uri:http://p\r\n"));
    try {
        ContactCard::Merge(Card("PHOTO;VALUE=uri:http://a\r\n"), Card("PHOTO;VALUE=uri:http://b\r\n"));
        ADD_FAILURE() << "merged two photos";
    } catch (const NotSupportedException& e) {
        EXPECT_EQ(e.Message(), "Deux images différentes. Choisissez la photo à garder dans les fiches avant la fusion.");
    }
    EXPECT_THROW(ContactCard::Merge(Card("FN:A\r\n"), Card("FN;ENCODING=QUOTED-PRINTABLE:B\r\n")),
                 NotSupportedException);
    EXPECT_THROW(ContactCard::Merge(Card("FN:A\r\nNOTE;ENCODING=b:AA\r\n"), Card("FN:B\r\n")), NotSupportedException);
    for (const char* bad : {"\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n", "BEGIN:VCARD\r\nFN:B\r\n",
                            "BEGIN:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\n"}) {
        EXPECT_THROW(ContactCard::Merge(Card("FN:A\r\n"), bad), InvalidDataException) << bad;
        EXPECT_THROW(ContactCard::Merge(bad, Card("FN:A\r\n")), InvalidDataException) << bad;
    }
    // Only the second card's lines must carry a usable colon; the first card's lines stay as written.
    for (const char* bad : {"BEGIN:VCARD\r\nFN B\r\nEND:VCARD\r\n", "BEGIN:VCARD\r\n:B\r\nEND:VCARD\r\n"}) {
        EXPECT_THROW(ContactCard::Merge(Card("FN:A\r\n"), bad), InvalidDataException) << bad;
        EXPECT_NO_THROW(ContactCard::Merge(bad, Card("FN:A\r\n"))) << bad;
    }
}

}  // namespace
}  // namespace tarnwick
