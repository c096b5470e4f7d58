// Event copies and contact replicas against a real Radicale behind TLS with two users (two accounts):
// Radicale sorts a VEVENT's properties and rewrites zone definitions, and a copy must still pass; a
// replica links an identical card without writing, writes a new one read back whole, follows the
// source's changes, and stops at a card that changed on the server.
#include <gtest/gtest.h>

#include <regex>

#include "DavRadicaleSuite.h"
#include "DavTestSupport.h"
#include "base/Errors.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/tests/CalendarTesting.h"
#include "contacts/ContactBookPlan.h"

namespace tarnwick {
namespace {

using testing::DavClient;

std::string Card(const std::string& uid, const std::string& email, const std::string& extra = "") {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:Anne Martin\r\nN:Martin;Anne;;;\r\nEMAIL:" + email +
           "\r\nTEL;TYPE=CELL:+33 6 00 00 00 01\r\n" + extra + "END:VCARD\r\n";
}

class DavCopyRadicale : public testing::DavRadicaleSuite {
  protected:
    static void SetUpTestSuite() {
        StartRadicale({{"rita", "secret"}, {"sam", "secret"}, {"vera", "secret"}});
        MakeBook("rita", "src");
        MakeBook("sam", "dst");
        MakeCalendar("vera", "cal", {"VEVENT"});
    }
    static void TearDownTestSuite() { StopRadicale(); }

    // The cards of a user's one book as a fresh read lists them.
    static std::vector<ContactCard> Book(DavSync& sync, const std::string& user) {
        std::vector<ContactCard> cards;
        for (const DavEntry& entry : sync.Read(user, "secret", {}, false, true)) cards.push_back(*entry.Contact);
        return cards;
    }
    static ContactCard Listed(DavSync& sync, const std::string& user, const std::string& uid) {
        for (const ContactCard& card : Book(sync, user))
            if (ContactReplication::CardUid(card) == uid) return card;
        ADD_FAILURE() << "no card " << uid;
        return {};
    }
    static BookContact Plan(const ContactCard& source, std::optional<ContactCard> target) {
        return {source, std::move(target), ContactCard::PublicDetails(source).value_or(ContactCard())};
    }
};

TEST_F(DavCopyRadicale, AWeeklySeriesWithAMovedOccurrenceInANamedZoneIsCopied) {
    testing::LocalZone zone("Europe/Paris");
    const CalendarFile weekly(testing::Fixture("weekly-zoned.ics"));
    const auto occurrences = weekly.Between(testing::At(2024, 1, 1), testing::At(2025, 1, 1)).ToVector();
    const CalendarFile moved = CalendarFile::ChangeOccurrence(weekly, *occurrences[2].Start, "Cours déplacé", "Amphi C",
                                                              occurrences[2].Start->AddMinutes(90),
                                                              occurrences[2].End->AddMinutes(90), false);
    DavSync sync = DavClient(DavSync::kCalendars);
    sync.CopyEvent(moved, "vera", "secret", {});
    const auto [url, files] = sync.ReadSingleCalendar("vera", "secret", {});
    ASSERT_EQ(files.size(), 1u);
    // What Radicale keeps is not the text sent, only its meaning.
    EXPECT_NE(CalendarFile::Lines(files[0].Raw()), CalendarFile::Lines(moved.Raw()));
    EXPECT_EQ(CalendarFile::Canonical(files[0].Raw()), CalendarFile::Canonical(moved.Raw()));
}

TEST_F(DavCopyRadicale, AReplicaLinksAnIdenticalCardWritesAMissingOneAndFollowsTheSource) {
    Put("rita", "src/anne.vcf", Card("anne-src", "anne@example.test"));
    Put("sam", "dst/anne.vcf", Card("anne-dst", "anne@example.test", "NOTE:Vue au salon\r\n"));
    Put("rita", "src/bruno.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bruno-src\r\nFN:Bruno\r\nEMAIL:bruno@example.test\r\nEND:VCARD\r\n");
    DavSync source = DavClient(DavSync::kAddressBooks), target = DavClient(DavSync::kAddressBooks);
    const ContactCard anne = Listed(source, "rita", "anne-src");
    const ContactCard anneThere = Listed(target, "sam", "anne-dst");
    int authorized = 0;
    const DavSync::Authorize count = [&] { ++authorized; };

    // The identical card: linked, nothing written.
    const ContactReplication linked = target.StartReplica("espace-1", 0, 1, Plan(anne, anneThere), source, "rita",
                                                          "secret", "sam", "secret", count, {});
    EXPECT_EQ(authorized, 0);
    EXPECT_EQ(linked.TargetUrl, *anneThere.Url);
    EXPECT_EQ(linked.TargetTag, *anneThere.ETag);
    EXPECT_EQ(Listed(target, "sam", "anne-dst").ETag, anneThere.ETag);

    // A missing card: its public details written and read back.
    const ContactCard bruno = Listed(source, "rita", "bruno-src");
    const ContactReplication written = target.StartReplica("espace-1", 0, 1, Plan(bruno, std::nullopt), source, "rita",
                                                           "secret", "sam", "secret", count, {});
    EXPECT_EQ(authorized, 1);
    EXPECT_EQ(Book(target, "sam").size(), 2u);
    EXPECT_NE(written.TargetUrl, linked.TargetUrl);

    // Nothing changed: the same pair, nothing written.
    EXPECT_EQ(target.UpdateReplica(linked, anne, anneThere, "sam", "secret", count, {}), linked);
    EXPECT_EQ(authorized, 1);
    // The source's address changed: the target follows, its note kept.
    Put("rita", "src/anne.vcf", Card("anne-src", "anne.martin@example.test"));
    const ContactCard changed = Listed(source, "rita", "anne-src");
    const ContactReplication advanced = target.UpdateReplica(linked, changed, anneThere, "sam", "secret", count, {});
    EXPECT_EQ(authorized, 2);
    EXPECT_EQ(advanced.Id, linked.Id);
    EXPECT_EQ(advanced.SourceTag, *changed.ETag);
    const ContactCard followed = Listed(target, "sam", "anne-dst");
    EXPECT_EQ(advanced.TargetTag, *followed.ETag);
    EXPECT_EQ(followed.Get("EMAIL"), "anne.martin@example.test");
    EXPECT_EQ(followed.Get("NOTE"), "Vue au salon");

    // The target edited on the server since it was cached: nothing written.
    Put("sam", "dst/anne.vcf", Card("anne-dst", "anne.martin@example.test", "NOTE:Autre\r\n"));
    Put("rita", "src/anne.vcf", Card("anne-src", "anne.m@example.test"));
    const ContactCard again = Listed(source, "rita", "anne-src");
    try {
        target.UpdateReplica(advanced, again, followed, "sam", "secret", count, {});
        ADD_FAILURE();
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Version modifiée.");
    }
    // A pair whose target tag is no longer the card's.
    const ContactCard edited = Listed(target, "sam", "anne-dst");
    EXPECT_THROW(target.UpdateReplica(advanced, again, edited, "sam", "secret", count, {}), InvalidDataException);
    EXPECT_EQ(authorized, 2);
}

TEST_F(DavCopyRadicale, ACardWithoutPublicDetailsIsNotReplicated) {
    Put("rita", "src/carla.vcf", Card("carla-src", "carla@example.test", "CLASS:PRIVATE\r\n"));
    DavSync source = DavClient(DavSync::kAddressBooks), target = DavClient(DavSync::kAddressBooks);
    const std::size_t before = Book(target, "sam").size();
    const ContactCard carla = Listed(source, "rita", "carla-src");
    EXPECT_THROW(target.StartReplica("espace-1", 0, 1, Plan(carla, std::nullopt), source, "rita", "secret", "sam",
                                     "secret", {}, {}),
                 InvalidDataException);
    EXPECT_EQ(Book(target, "sam").size(), before);
    // Preconditions: two address-book clients, two accounts, a space.
    EXPECT_THROW(target.StartReplica("espace-1", 1, 1, Plan(carla, std::nullopt), source, "rita", "secret", "sam",
                                     "secret", {}, {}),
                 InvalidOperationException);
    DavSync calendars = DavClient(DavSync::kCalendars);
    EXPECT_THROW(calendars.StartReplica(" ", 0, 1, Plan(carla, std::nullopt), source, "rita", "secret", "sam", "secret",
                                        {}, {}),
                 InvalidOperationException);
}

}  // namespace
}  // namespace tarnwick
