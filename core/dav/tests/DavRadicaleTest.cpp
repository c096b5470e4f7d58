// Discovery and full reads against a real Radicale behind TLS: port 443 of the account's incoming host
// is routed to it, and its certificate comes from the test authority. The users' collections are made
// over the wire as a client of the server would (MKCALENDAR, MKCOL, PUT).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "DavRadicaleSuite.h"
#include "DavTestSupport.h"
#include "base/Errors.h"
#include "signin/HttpsTransport.h"
#include "signin/ProviderHttp.h"
#include "support/RadicalePeer.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using testing::DavClient;
using testing::Event;

// Reads, lists and verifies calendars and address books on one Radicale that is filled once for
// the whole suite. The three users differ in shape: alice has several calendars and a book, bob a
// calendar that accepts events but holds just a task, and carol a single calendar with two events.
// The tests send reads and no changes, so they can share the server and run in any order. A test
// that wrote to these collections would break the exact titles, addresses and counts expected by
// the others.
std::string Task(const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Tâche\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

std::string Card(const std::string& uid, const std::string& name) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nEMAIL:" + uid +
           "@example.test\r\nEND:VCARD\r\n";
}

class DavRadicale : public testing::DavRadicaleSuite {
  protected:
    // Runs once, before the first test. Each collection is made before the items put into it,
    // since the server needs the parent to exist.
    static void SetUpTestSuite() {
        StartRadicale({{"alice", "secret"}, {"bob", "secret"}, {"carol", "secret"}});
        MakeCalendar("alice", "work", {"VEVENT", "VTODO"});
        Put("alice", "work/e1.ics", Event("e1", "Réunion"));
        Put("alice", "work/e2.ics", Event("e2", "Déjeuner"));
        Put("alice", "work/t1.ics", Task("t1"));
        // Takes tasks alone, so an event client must leave it out of its known collections.
        MakeCalendar("alice", "tasks", {"VTODO"});
        Put("alice", "tasks/t2.ics", Task("t2"));
        // Accepts events but has none, so it must be listed while adding no entry.
        MakeCalendar("alice", "empty", {"VEVENT"});
        MakeBook("alice", "book");
        Put("alice", "book/c1.vcf", Card("c1", "Anne Martin"));
        Put("alice", "book/c2.vcf", Card("c2", "Bruno Petit"));
        // Accepts events, yet its listing holds nothing but a task: not an empty collection, but
        // one without events.
        MakeCalendar("bob", "todo", {"VEVENT", "VTODO"});
        Put("bob", "todo/t3.ics", Task("t3"));
        MakeCalendar("carol", "home", {"VEVENT"});
        Put("carol", "home/h1.ics", Event("h1", "Piscine"));
        Put("carol", "home/h2.ics", Event("h2", "Marché"));
    }
    static void TearDownTestSuite() { StopRadicale(); }
};

TEST_F(DavRadicale, DiscoveryFindsBothServices) {
    // The well-known addresses redirect to "/", where OPTIONS carries the DAV header (HEAD would be
    // sent on to "/.web" without one).
    EXPECT_EQ(DavClient(DavSync::kCalendars).Discover({}), Url("/"));
    EXPECT_EQ(DavClient(DavSync::kAddressBooks).Discover({}), Url("/"));
}

TEST_F(DavRadicale, ReadsEveryEventAndCard) {
    DavSync calendars = DavClient(DavSync::kCalendars);
    const auto events = calendars.Read("alice", "secret", {}, false, true);
    std::vector<std::string> titles;
    for (const DavEntry& entry : events) {
        ASSERT_TRUE(entry.Event);
        // The tag must be present and begin with a quote; a weak one would begin with W/ and fail
        // here.
        EXPECT_TRUE(entry.Event->ETag() && entry.Event->ETag()->starts_with('"'))
            << entry.Event->ETag().value_or("none") << " " << entry.Event->Url().value_or("none");
        titles.push_back(entry.Title);
    }
    // Sorted because the order in which the server lists items is not part of what is checked.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Déjeuner", "Réunion"}));  // the task left out
    // The VTODO-only calendar is skipped; the empty one passes its proof.
    EXPECT_EQ(calendars.KnownCollections(), (std::vector<std::string>{Url("/alice/empty/"), Url("/alice/work/")}));
    // Two of alice's calendars take events, so there is no single one to return; bob, with one,
    // gets an answer from the same call.
    EXPECT_THROW(calendars.ReadSingleCalendar("alice", "secret", {}), NotSupportedException);

    DavSync books = DavClient(DavSync::kAddressBooks);
    const auto cards = books.Read("alice", "secret", {}, false, true);
    ASSERT_EQ(cards.size(), 2u);
    std::vector<std::string> names{cards[0].Title, cards[1].Title};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Anne Martin", "Bruno Petit"}));
    for (const DavEntry& card : cards) {
        ASSERT_TRUE(card.Contact);
        EXPECT_TRUE(card.Contact->Url->starts_with(Url("/alice/book/")));
        // An entry from an address book carries a contact and leaves the event unset.
        EXPECT_FALSE(card.Event);
        EXPECT_EQ(card.Detail, card.Contact->Summary());
    }
    EXPECT_EQ(books.KnownCollections(), (std::vector<std::string>{Url("/alice/book/")}));

    // Listing only: the collections, no entries.
    EXPECT_TRUE(calendars.Read("alice", "secret", {}, true, false).empty());
    // The same client is used again: listing finds the two calendars anew and does not add them to
    // the earlier two.
    EXPECT_EQ(calendars.KnownCollections().size(), 2u);
}

TEST_F(DavRadicale, ACalendarOfOnlyTasksPassesTheEmptyProof) {
    DavSync sync = DavClient(DavSync::kCalendars);
    // The last argument asks for proof that the result is really empty. The task is there to be
    // found, and the proof must see that it is no event.
    EXPECT_TRUE(sync.Read("bob", "secret", {}, false, true).empty());
    const auto [collection, events] = sync.ReadSingleCalendar("bob", "secret", {});
    EXPECT_EQ(collection, Url("/bob/todo/"));
    EXPECT_TRUE(events.empty());
}

TEST_F(DavRadicale, VerifiedListing) {
    DavSync sync = DavClient(DavSync::kCalendars);
    const auto [collection, events] = sync.ReadVerifiedCalendar("carol", "secret", {});
    EXPECT_EQ(collection, Url("/carol/home/"));
    ASSERT_EQ(events.size(), 2u);
    std::vector<DavSync::ListedResource> listed;
    // A listing is a set of address and tag pairs, built here from what was just read, so it must
    // match the server as it stands.
    for (const CalendarFile& event : events) listed.emplace_back(event.Url(), event.ETag());
    EXPECT_NO_THROW(sync.VerifyListing(collection, listed, "carol", "secret", {}));

    auto extra = listed;
    // The three variants cover the ways to differ: an item expected but absent from the server,
    // one on the server but not expected, and the same address with another tag. Each must fail.
    extra.emplace_back(Url("/carol/home/h3.ics"), "\"x\"");
    auto fewer = listed;
    fewer.pop_back();
    auto changed = listed;
    changed.back().second = "\"changed\"";
    for (const auto* expected : {&extra, &fewer, &changed})
        EXPECT_THROW(sync.VerifyListing(collection, *expected, "carol", "secret", {}), InvalidDataException);
    auto weak = listed;
    // The same tag text with W/ in front is refused as well: a weak tag does not prove that the
    // bytes are equal.
    weak.back().second = "W/" + *weak.back().second;
    EXPECT_THROW(sync.VerifyListing(collection, weak, "carol", "secret", {}), InvalidDataException);
    // The listing itself is right; the query in the collection's address is what gets refused, and
    // with a different exception.
    EXPECT_THROW(sync.VerifyListing(collection + "?x", listed, "carol", "secret", {}), NotSupportedException);
}

TEST_F(DavRadicale, WrongPasswordIsTheServersStatus) {
    DavSync sync = DavClient(DavSync::kCalendars);
    try {
        sync.Read("alice", "wrong", {}, false, false);
        // Reached if the read goes through, which would otherwise let the test pass without
        // checking a status.
        ADD_FAILURE() << "read";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 401);
    }
}

}  // namespace
}  // namespace tarnwick
