// Writes and verified copies against a real Radicale behind TLS, with a second client that edits
// resources between the listing and the write.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "DavRadicaleSuite.h"
#include "DavTestSupport.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

using testing::DavClient;
using testing::Event;

// A vCard 3.0 card as address books of other programs write it: a photo, grouped lines, X- lines.
std::string Card(const std::string& uid, const std::string& tel) {
    // Only the UID and the telephone vary, so two cards with one UID differ in the TEL line alone,
    // and a comparison that fails between them can be put down to that line. The photo's second
    // line begins with a space, which makes it a folded continuation of the PHOTO property.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:Anne Martin\r\nN:Martin;Anne;;;\r\n"
           "EMAIL;TYPE=INTERNET,WORK:anne@example.test\r\nTEL;TYPE=CELL:" + tel + "\r\n"
           "X-TWK-ROLE:trésorière\r\nitem1.URL:https://example.test/anne\r\nitem1.X-ABLabel:Site\r\n"
           "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9aw\r\n"
           " AAAABJRU5ErkJggg==\r\nEND:VCARD\r\n";
}

// The card has no TEL line, so the telephone merged into it further down is new to it. The comma
// in NOTE is escaped in the vCard text, and the copy test reads the note back without the
// backslash.
const std::string kCopied =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bruno-petit\r\nFN:Bruno Petit\r\nN:Petit;Bruno;;;\r\nEMAIL;TYPE=HOME:bruno@example.test\r\n"
    "EMAIL;TYPE=WORK:b.petit@example.test\r\nNOTE:Vu au salon\\, stand 4\r\nitem1.ADR:;;1 rue Haute;Lyon;;69001;France\r\n"
    "item1.X-ABLabel:Atelier\r\nX-TWK-TEAM:ventes\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAf\r\n"
    " FcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\nEND:VCARD\r\n";

// One server serves all the tests of this class and nothing is reset between them. Tests that
// share a user therefore share a book: erin's cards are u1 to u3, while gus holds k1, k2 and the
// copies. A new test needs its own resource names and must not count on an empty book.
class DavWriteRadicale : public testing::DavRadicaleSuite {
  protected:
    static void SetUpTestSuite() {
        StartRadicale({{"dave", "secret"}, {"erin", "secret"}, {"fay", "secret"}, {"gus", "secret"}});
        MakeCalendar("dave", "cal", {"VEVENT"});
        MakeBook("erin", "book");
        MakeBook("fay", "a");
        // fay alone has two address books, which the last test needs for its refusal; gus, with
        // one, gets a URL from the same check.
        MakeBook("fay", "b");
        MakeBook("gus", "book");
    }
    static void TearDownTestSuite() { StopRadicale(); }

    // The entry of the resource at that URL in a fresh read.
    static std::optional<DavEntry> Listed(DavSync& sync, const std::string& user, const std::string& url) {
        for (DavEntry& entry : sync.Read(user, "secret", {}, false, true)) {
            // An entry holds either an event or a contact, so the contact is reached only when
            // there is no event. The address is a copy and stays valid when the entry is moved out
            // below.
            const auto at = entry.Event ? entry.Event->Url() : entry.Contact->Url;
            if (at == url) return std::move(entry);
        }
        return std::nullopt;
    }
    // The path under the user's root of the other client's requests.
    static std::string PathOf(const std::string& user, const std::string& url) { return url.substr(Url("/" + user + "/").size()); }
    // Gives 0 when the work throws nothing, so a write that wrongly succeeds shows up as 0 against
    // the expected 412. Exceptions other than HttpRequestException pass through and fail the test.
    static int StatusOf(const std::function<void()>& work) {
        try {
            work();
        } catch (const HttpRequestException& e) {
            return e.StatusCode();
        }
        return 0;
    }
};

TEST_F(DavWriteRadicale, EventsAreWrittenUnderTheirTags) {
    DavSync sync = DavClient(DavSync::kCalendars);
    // With neither URL nor tag this creates a resource, and its address is known only from the
    // return value, which every later step uses.
    const auto created = sync.SaveResource(std::nullopt, std::nullopt, Event("w1", "Réunion"), "dave", "secret", {});
    ASSERT_TRUE(created);
    EXPECT_TRUE(std::regex_match(*created, std::regex(Url("/dave/cal/[0-9a-f]{32}\\.ics")))) << *created;
    auto listed = Listed(sync, "dave", *created);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->Title, "Réunion");

    // The listed tag replaces; the old one afterwards is stale.
    const auto stale = listed->Event->ETag();
    // The same tag serves both calls: it is current for the first, whose write changes the tag on
    // the server, and outdated for the second, which ends in 412.
    EXPECT_EQ(sync.SaveResource(*created, stale, Event("w1", "Réunion déplacée"), "dave", "secret", {}), created);
    EXPECT_EQ(StatusOf([&] { sync.SaveResource(*created, stale, Event("w1", "Écrasé"), "dave", "secret", {}); }), 412);
    // Reading again shows that the refused title was not stored, and also fetches the tag that the
    // next steps hold while the other client writes.
    listed = Listed(sync, "dave", *created);
    EXPECT_EQ(listed->Title, "Réunion déplacée");

    // Another client's edit between the listing and the write or the delete.
    Put("dave", PathOf("dave", *created), Event("w1", "Changé ailleurs"));
    EXPECT_EQ(StatusOf([&] { sync.SaveResource(*created, listed->Event->ETag(), Event("w1", "Écrasé"), "dave", "secret",
                                               {}); }),
              412);
    EXPECT_EQ(StatusOf([&] { sync.DeleteEvent(*listed->Event, "dave", "secret", {}); }), 412);
    // The refused write and delete left the other client's version in place. This read brings its
    // tag, with which the delete then goes through.
    listed = Listed(sync, "dave", *created);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->Title, "Changé ailleurs");
    EXPECT_NO_THROW(sync.DeleteEvent(*listed->Event, "dave", "secret", {}));
    EXPECT_FALSE(Listed(sync, "dave", *created));
}

TEST_F(DavWriteRadicale, ACardUpdateWritesOnlyTheChangedLine) {
    const std::string card = Card("u1", "+33 6 00 00 00 01");
    Put("erin", "book/u1.vcf", card);
    DavSync sync = DavClient(DavSync::kAddressBooks);
    const auto stored = Listed(sync, "erin", Url("/erin/book/u1.vcf"));
    ASSERT_TRUE(stored);
    const ContactCard& before = *stored->Contact;
    // The same card as both old and new version stands for an edit that changes nothing, and the
    // result must equal the listed card.
    EXPECT_EQ(sync.UpdateContact(before, before, "erin", "secret", {}).Contact, before);

    ContactFields fields = *before.Fields;
    fields.Set("TEL", "+33 6 00 00 00 02");
    // The edited card keeps the URL, tag and original text of the listing, so it differs from the
    // one before only in its fields.
    const ContactCard edited(fields, before.Url, before.ETag, before.Original);
    const DavEntry updated = sync.UpdateContact(before, edited, "erin", "secret", {});
    EXPECT_EQ(updated.Contact->Get("TEL"), "+33 6 00 00 00 02");
    // Fetched by the second client, so the check rests on what the server stores and not on what
    // UpdateContact returned.
    const auto server = Send("erin", "GET", "book/u1.vcf", {}, "text/vcard");
    ASSERT_EQ(server.Status, 200);
    // Radicale unfolds and reorders; every other line stands as it was, the photo and X- lines too.
    EXPECT_TRUE(ContactCard::ContainsCard(Card("u1", "+33 6 00 00 00 02"), server.Body, false)) << server.Body;
    // The counterpart of the check above: the card with the old number must no longer match, which
    // shows that the comparison does notice a changed telephone.
    EXPECT_FALSE(ContactCard::ContainsCard(card, server.Body, false));

    // The stored card's tag is the listing's; after another client's edit the server's has moved on.
    const auto current = Listed(sync, "erin", Url("/erin/book/u1.vcf"));
    Put("erin", "book/u1.vcf", Card("u1", "+33 6 00 00 00 03"));
    ContactFields again = *current->Contact->Fields;
    again.Set("EMAIL", "anne@example.org");
    try {
        sync.UpdateContact(*current->Contact, ContactCard(again, current->Contact->Url, current->Contact->ETag),
                           "erin", "secret", {});
        ADD_FAILURE() << "written";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 412);
        EXPECT_EQ(e.Message(), "Contact modifié");
    }
    // The status alone would not prove that nothing was written, so the stored text is searched
    // for the refused address.
    EXPECT_TRUE(Send("erin", "GET", "book/u1.vcf", {}, "text/vcard").Body.find("anne@example.org") == std::string::npos);
}

TEST_F(DavWriteRadicale, RestoresAndMovesNeverTakeAnotherCard) {
    const std::string other = Card("u2", "+33 6 11 11 11 11");
    Put("erin", "book/u2.vcf", other);
    DavSync sync = DavClient(DavSync::kAddressBooks);
    // Same URL as the card just stored but another number, and no tag: the place of a deleted card
    // that has since been taken.
    const ContactCard deleted(ContactFields{}, Url("/erin/book/u2.vcf"), std::nullopt, Card("u2", "+33 6 99 99 99 99"));
    EXPECT_EQ(StatusOf([&] { sync.RestoreContact(deleted, "erin", "secret", {}); }), 412);
    EXPECT_TRUE(ContactCard::ContainsCard(other, Send("erin", "GET", "book/u2.vcf", {}, "text/vcard").Body, true));

    const ContactCard free(ContactFields{}, Url("/erin/book/u3.vcf"), std::nullopt, Card("u3", "+33 6 22 22 22 22"));
    EXPECT_EQ(sync.RestoreContact(free, "erin", "secret", {}), Url("/erin/book/u3.vcf"));
    const auto restored = Listed(sync, "erin", Url("/erin/book/u3.vcf"));
    ASSERT_TRUE(restored);

    // A move reads the card under its tag, whole.
    const std::string text = sync.ReadContactForMove(*restored->Contact, "erin", "secret", {});
    EXPECT_TRUE(ContactCard::ContainsCard(*restored->Contact->Original, text, false));
    const ContactCard richer(*restored->Contact->Fields, restored->Contact->Url, restored->Contact->ETag,
                             Card("u3", "+33 6 22 22 22 22").insert(Card("u3", "").find("X-TWK"),
                                                                    "TEL;TYPE=HOME:+33 4 00 00 00 00\r\n"));
    try {
        sync.ReadContactForMove(richer, "erin", "secret", {});
        ADD_FAILURE() << "read";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Fiche incomplète.") << "the server's copy lost a telephone";
    }
    Put("erin", "book/u3.vcf", Card("u3", "+33 6 33 33 33 33"));
    try {
        // This contact was read without complaint before the other client's edit. The refusal must
        // now come as InvalidDataException; the second handler reports an HTTP error with its
        // status instead of letting it escape.
        sync.ReadContactForMove(*restored->Contact, "erin", "secret", {});
        ADD_FAILURE() << "read";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Version modifiée.");
    } catch (const HttpRequestException& e) {
        ADD_FAILURE() << "status " << e.StatusCode();
    }
}

TEST_F(DavWriteRadicale, CopiesAreReadBackWhole) {
    DavSync sync = DavClient(DavSync::kAddressBooks);
    const ContactCard copy = sync.CopyContactVerified(kCopied, "gus", "secret", {});
    ASSERT_TRUE(copy.Url);
    EXPECT_TRUE(std::regex_match(*copy.Url, std::regex(Url("/gus/book/[0-9a-f]{32}\\.vcf")))) << *copy.Url;
    // A leading quote rules out a weak tag, which would begin with W/.
    EXPECT_TRUE(copy.ETag && copy.ETag->starts_with('"'));
    EXPECT_EQ(copy.Get("NOTE"), "Vu au salon, stand 4");

    // Radicale 3.1.8 cuts a vCard 4.0 data: photo at its comma.
    const std::string four = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:chloe-durand\r\nFN:Chloé Durand\r\nEMAIL:chloe@example.test\r\n"
                             "PHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\r\n"
                             "END:VCARD\r\n";
    // Counted first because the book may already hold other cards. If it holds just the first
    // copy, this is 1 and the count after the failed copy must be 2: the incomplete card was
    // written before it was checked, and it stays.
    const std::size_t before = sync.Read("gus", "secret", {}, false, true).size();
    try {
        sync.CopyContactVerified(four, "gus", "secret", {});
        ADD_FAILURE() << "copied";
    } catch (const IncompleteContactCopyException& e) {
        EXPECT_EQ(e.Message(), "Copie incomplète.");
    }
    EXPECT_EQ(sync.Read("gus", "secret", {}, false, true).size(), before + 1) << "nothing is deleted";

    // A merge written over the card under its tag, read back.
    const auto listed = Listed(sync, "gus", *copy.Url);
    ASSERT_TRUE(listed);
    const std::string merged = ContactCard::Merge(kCopied, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bruno Petit\r\n"
                                                           "TEL;TYPE=WORK:+33 4 72 00 00 00\r\nEND:VCARD\r\n");
    // The first call writes and so changes the card's tag. The second repeats it with the same
    // listed contact, whose tag is now old, and is refused although the text is identical.
    EXPECT_NO_THROW(sync.VerifyMerge(*listed->Contact, merged, "gus", "secret", {}));
    EXPECT_EQ(StatusOf([&] { sync.VerifyMerge(*listed->Contact, merged, "gus", "secret", {}); }), 412)
        << "the tag of the card before the merge";
}

TEST_F(DavWriteRadicale, ABookCheckComparesTheListingWithTheCache) {
    Put("gus", "book/k1.vcf", Card("k1", "+33 6 44 44 44 44"));
    DavSync sync = DavClient(DavSync::kAddressBooks);
    // Read after the card is stored, so cache and server agree, whatever other tests left in the
    // book.
    const auto cached = sync.Read("gus", "secret", {}, false, true);
    EXPECT_EQ(sync.VerifyContactBook(cached, "gus", "secret", {}), Url("/gus/book/"));

    Put("gus", "book/k2.vcf", Card("k2", "+33 6 55 55 55 55"));
    EXPECT_THROW(sync.VerifyContactBook(cached, "gus", "secret", {}), InvalidDataException) << "a card not cached";
    // Taken with k2 present and before k1 changes, so the next check meets the same set of cards
    // and only a tag differs.
    const auto withNew = sync.Read("gus", "secret", {}, false, true);
    Put("gus", "book/k1.vcf", Card("k1", "+33 6 66 66 66 66"));
    EXPECT_THROW(sync.VerifyContactBook(withNew, "gus", "secret", {}), InvalidDataException) << "a changed tag";

    DavSync two = DavClient(DavSync::kAddressBooks);
    two.Read("fay", "secret", {}, true, false);
    // The cache is empty, yet the exception is of another kind than the two mismatches above: with
    // two books the check is refused as unsupported, not as a difference.
    EXPECT_THROW(two.VerifyContactBook({}, "fay", "secret", {}), NotSupportedException);
}

}  // namespace
}  // namespace tarnwick
