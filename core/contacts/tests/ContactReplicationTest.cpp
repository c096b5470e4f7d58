#include <gtest/gtest.h>

#include "base/Errors.h"
#include "contacts/BookAdditions.h"
#include "contacts/ContactBookPlan.h"
#include "contacts/ContactReplication.h"
#include "contacts/ContactText.h"
#include "contacts/DeletedContact.h"

namespace tarnwick {
namespace {

ContactCard Card(const std::string& url, const std::string& etag, const std::string& body) {
    return ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n", url, etag);
}

const std::string kAnne = "FN:Anne Martin\r\nEMAIL:anne@x.test\r\nTEL:0612345678\r\n";

TEST(ContactReplication, WhichCardsCanBeFollowed) {
    EXPECT_EQ(ContactReplication::Uid(Card("/a.vcf", "\"1\"", "UID: u-1 \r\n" + kAnne)), "u-1");
    EXPECT_EQ(ContactReplication::Uid(Card("/a.vcf", "\"1\"", "UID:u-\r\n 2\r\n")), "u-2");
    const std::pair<ContactCard, const char*> refused[] = {
        {Card("/a.vcf", "W/\"1\"", "UID:u\r\n"), "weak tag"},
        {Card("/a.vcf", "1", "UID:u\r\n"), "unquoted tag"},
        {Card("/a.vcf", "*", "UID:u\r\n"), "any tag"},
        {Card("/a.vcf", "\"1\"", kAnne), "no UID"},
        {Card("/a.vcf", "\"1\"", "UID:u\r\nuid:v\r\n"), "two UIDs"},
        {Card("/a.vcf", "\"1\"", "UID: \r\n"), "blank UID"},
        {Card("/a.vcf", "\"1\"", "item1.UID:u\r\nUID;X=1:v\r\n"), "group or parameters"},
        {Card("", "\"1\"", "UID:u\r\n"), "no address"},
        {ContactCard(ContactFields{{"FN", "A"}}, "/a.vcf", "\"1\""), "no text"},
    };
    for (const auto& [card, what] : refused) EXPECT_FALSE(ContactReplication::Uid(card)) << what;
    EXPECT_TRUE(IsStrongEntityTag(" \"abc\" "));
    EXPECT_FALSE(IsStrongEntityTag("\"a\"b\""));
}

TEST(ContactReplication, Pairs) {
    const ContactCard source = Card("/s.vcf", "\"s1\"", "UID:s\r\n" + kAnne + "NOTE:private\r\n");
    const ContactCard target = Card("/t.vcf", "\"t1\"", "UID:t\r\n" + kAnne);
    const auto pair = ContactReplication::Pair("space", 0, source, 2, target);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->Id.size(), 32u);
    EXPECT_EQ(*pair, (ContactReplication{pair->Id, "space", 0, "/s.vcf", "s", "\"s1\"", 2, "/t.vcf", "t", "\"t1\""}));
    EXPECT_NE(ContactReplication::Pair("space", 0, source, 2, target)->Id, pair->Id);

    EXPECT_FALSE(ContactReplication::Pair(" ", 0, source, 2, target));
    EXPECT_FALSE(ContactReplication::Pair("space", 1, source, 1, target));
    EXPECT_FALSE(ContactReplication::Pair("space", -1, source, 2, target));
    const ContactCard otherName = Card("/t.vcf", "\"t1\"", "UID:t\r\nFN:Anne M.\r\nEMAIL:anne@x.test\r\nTEL:0612345678\r\n");
    EXPECT_FALSE(ContactReplication::Pair("space", 0, source, 2, otherName));
    // Public details renumbered past an empty first e-mail are no longer the card's own fields.
    const ContactCard gap = Card("/s.vcf", "\"s1\"", "UID:s\r\nFN:Anne Martin\r\nEMAIL:\r\nEMAIL:anne@x.test\r\n");
    const ContactCard plain = Card("/t.vcf", "\"t1\"", "UID:t\r\nFN:Anne Martin\r\nEMAIL:anne@x.test\r\n");
    EXPECT_FALSE(ContactReplication::Pair("space", 0, gap, 2, plain));
    EXPECT_FALSE(ContactReplication::Pair("space", 0, Card("/s.vcf", "\"s1\"", "UID:s\r\nCLASS:PRIVATE\r\n" + kAnne), 2,
                                          target));
}

TEST(ContactReplication, ProjectAndAdvance) {
    const ContactCard source = Card("/s.vcf", "\"s1\"", "UID:s\r\n" + kAnne);
    const ContactCard target = Card("/t.vcf", "\"t1\"", "UID:t\r\n" + kAnne);
    const ContactReplication pair = *ContactReplication::Pair("space", 0, source, 1, target);

    // The source changed since the last copy: its new details are what to write.
    const ContactCard edited =
        Card("/s.vcf", "\"s2\"", "UID:s\r\nFN:Anne Martin\r\nEMAIL:anne@new.test\r\nTEL:0612345678\r\n");
    const ContactCard projected = ContactReplication::Project(pair, edited, target);
    EXPECT_EQ(*projected.Fields,
              (ContactFields{{"EMAIL", "anne@new.test"}, {"TEL", "0612345678"}, {"FN", "Anne Martin"}}));
    // The target changed since the last write, another card, or other fields: stop following.
    const ContactCard targetEdited = Card("/t.vcf", "\"t2\"", "UID:t\r\n" + kAnne);
    EXPECT_THROW(ContactReplication::Project(pair, edited, targetEdited), InvalidDataException);
    EXPECT_THROW(ContactReplication::Project(pair, edited, Card("/x.vcf", "\"t1\"", "UID:t\r\n" + kAnne)),
                 InvalidDataException);
    EXPECT_THROW(ContactReplication::Project(pair, Card("/s.vcf", "\"s2\"", "UID:s\r\n" + kAnne + "EMAIL:b@x\r\n"),
                                             target),
                 InvalidDataException);

    const ContactCard written =
        Card("/t.vcf", "\"t3\"", "UID:t\r\nFN:Anne Martin\r\nEMAIL:anne@new.test\r\nTEL:0612345678\r\n");
    const ContactReplication advanced = ContactReplication::Advance(pair, edited, written);
    EXPECT_EQ(advanced.Id, pair.Id);
    EXPECT_EQ(advanced.SourceTag, "\"s2\"");
    EXPECT_EQ(advanced.TargetTag, "\"t3\"");
    EXPECT_THROW(ContactReplication::Advance(
                     pair, edited,
                     Card("/t.vcf", "\"t3\"", "UID:other\r\nFN:Anne Martin\r\nEMAIL:anne@new.test\r\nTEL:0612345678\r\n")),
                 InvalidDataException);
}

std::string Render(const ContactBookPlan& plan) {
    std::string text;
    for (const auto& contact : *plan.Contacts)
        text += contact.Source.Url.value_or("?") + ">" + (contact.Destination ? *contact.Destination->Url : "new") + " ";
    return text + "excluded " + std::to_string(plan.Excluded);
}

TEST(ContactBookPlan, Preview) {
    const auto source = [](const std::string& name, const std::string& body) {
        return Card("/s/" + name, "\"1\"", "UID:" + name + "\r\n" + body);
    };
    const auto target = [](const std::string& name, const std::string& body) {
        return Card("/t/" + name, "\"1\"", "UID:" + name + "\r\n" + body);
    };
    const std::vector<ContactCard> sources = {
        source("new", "FN:Bob\r\nEMAIL:bob@x.test\r\n"),
        source("update", kAnne),
        source("shared-1", "FN:C\r\nEMAIL:c@x.test\r\n"),
        source("shared-2", "FN:C2\r\nEMAIL:C@x.test\r\n"),
        source("two-targets", "FN:D\r\nEMAIL:d@x.test\r\n"),
        source("claim-1", "FN:E\r\nEMAIL:e1@x.test\r\n"),
        source("claim-2", "FN:E\r\nEMAIL:e2@x.test\r\n"),
        source("paired", "FN:F\r\nEMAIL:f@x.test\r\n"),
        source("private", "CLASS:CONFIDENTIAL\r\nFN:G\r\nEMAIL:g@x.test\r\n"),
        source("no-name-field", "N:Martin;Hugo\r\nEMAIL:h@x.test\r\n"),
        Card("/s/weak", "W/\"1\"", "UID:weak\r\nFN:I\r\nEMAIL:i@x.test\r\n"),
        source("other-fields", "FN:J\r\nEMAIL:j@x.test\r\n"),
    };
    const std::vector<ContactCard> targets = {
        target("anne", kAnne),
        target("d1", "FN:D\r\nEMAIL:d@x.test\r\n"),
        target("d2", "FN:D\r\nTEL:0611111111\r\nEMAIL:D@x.test\r\n"),
        target("e", "FN:E\r\nEMAIL:e1@x.test\r\nEMAIL:e2@x.test\r\n"),
        target("j", "FN:J\r\nEMAIL:j@x.test\r\nTEL:0622222222\r\n"),
    };
    const ContactReplication existing{"id", "space", 3, "/s/paired", "paired", "\"1\"", 4, "/t/f", "f", "\"1\""};
    const ContactReplication elsewhere{"id", "other", 3, "/s/new", "new", "\"1\"", 4, "/t/x", "x", "\"1\""};
    const auto plan = ContactBookPlan::Preview("space", 3, 4, sources, targets, {existing, elsewhere});
    EXPECT_EQ(Render(plan), "/s/new>new /s/update>/t/anne excluded 10");
    EXPECT_EQ(*(*plan.Contacts)[1].Details.Fields,
              (ContactFields{{"EMAIL", "anne@x.test"}, {"TEL", "0612345678"}, {"FN", "Anne Martin"}}));

    EXPECT_THROW(ContactBookPlan::Preview("space", 3, 3, sources, targets, {}), ArgumentException);
    EXPECT_THROW(ContactBookPlan::Preview(" ", 3, 4, sources, targets, {}), ArgumentException);
    EXPECT_THROW(ContactBookPlan::Preview("space", -1, 4, sources, targets, {}), ArgumentException);
}

TEST(ContactBookPlan, EntriesMatchOnAddressTagTextAndDetails) {
    const ContactCard crlf = Card("/s", "\"1\"", "UID:s\r\n" + kAnne);
    const ContactCard lf = ContactCard::Parse(ContactText::NormalizeLineEnds(*crlf.Original), "/s", "\"1\"");
    const BookContact entry{crlf, std::nullopt, *ContactCard::PublicDetails(crlf)};
    EXPECT_TRUE(entry.Matches({lf, std::nullopt, *ContactCard::PublicDetails(lf)}));
    EXPECT_FALSE(entry.Matches({ContactCard::Parse(*crlf.Original, "/s", "\"2\""), std::nullopt, entry.Details}));
    EXPECT_FALSE(entry.Matches({crlf, crlf, entry.Details}));
    EXPECT_FALSE(entry.Matches({crlf, std::nullopt, ContactCard(ContactFields{{"FN", "Anne Martin"}})}));
}

TEST(ContactRecords, EqualityAndText) {
    const BookAdditions rule{"1", "space", 0, 1, "HTTPS://Dav.Example.test:443/books/a/#top", "https://x.test/b/"};
    EXPECT_EQ(rule, (BookAdditions{"1", "space", 0, 1, "https://dav.example.test/books/a/", "https://x.test:443/b/"}));
    EXPECT_NE(rule, (BookAdditions{"1", "space", 0, 1, "https://dav.example.test/Books/a/", "https://x.test/b/"}));
    EXPECT_NE(rule, (BookAdditions{"1", "space", 0, 2, "https://dav.example.test/books/a/", "https://x.test/b/"}));
    EXPECT_TRUE(SameAddress("http://h.test", "http://H.test:80/"));
    EXPECT_FALSE(SameAddress("http://h.test:8080/", "http://h.test/"));

    const ContactCard card(ContactFields{{"FN", "A"}});
    const DeletedContact row{7, std::chrono::sys_days{std::chrono::year{2026} / 12 / 31} + std::chrono::milliseconds(1500),
                             std::nullopt, "BEGIN:VCARD", card, true, false};
    EXPECT_EQ(row, row);
    EXPECT_NE(row, (DeletedContact{7, row.Deleted, std::nullopt, "BEGIN:VCARD", ContactCard(*card.Fields), true, false}));
    EXPECT_EQ(row.ToString().substr(0, 59), "DeletedContact { Id = 7, Deleted = 2026-12-31T00:00:01.500Z");
    EXPECT_EQ((ContactDifference{"contacts", card, card}), (ContactDifference{"contacts", card, card}));
}

}  // namespace
}  // namespace tarnwick
