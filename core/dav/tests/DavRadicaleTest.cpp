// Discovery and full reads against a real Radicale behind TLS: port 443 of the account's incoming host
// is routed to it, and its certificate comes from the test authority. The users' collections are made
// over the wire as a client of the server would (MKCALENDAR, MKCOL, PUT).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "DavTestSupport.h"
#include "base/Errors.h"
#include "signin/HttpsTransport.h"
#include "signin/ProviderHttp.h"
#include "support/RadicalePeer.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using testing::DavClient;

std::string Event(const std::string& uid, const std::string& title) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260105T100000Z\r\nDTEND:20260105T110000Z\r\nSUMMARY:" + title +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string Task(const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Tâche\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

std::string Card(const std::string& uid, const std::string& name) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nEMAIL:" + uid +
           "@example.test\r\nEND:VCARD\r\n";
}

class DavRadicale : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = std::make_unique<testing::TestCa>();
        radicale_ = std::make_unique<testing::RadicalePeer>(
            std::vector<testing::RadicalePeer::User>{{"alice", "secret"}, {"bob", "secret"}, {"carol", "secret"}},
            ca_->Issue("radicale", {std::string("DNS:") + testing::kDavHost}));
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(testing::kDavHost, 443, radicale_->Port());

        MakeCalendar("alice", "work", {"VEVENT", "VTODO"});
        Put("alice", "work/e1.ics", Event("e1", "Réunion"));
        Put("alice", "work/e2.ics", Event("e2", "Déjeuner"));
        Put("alice", "work/t1.ics", Task("t1"));
        MakeCalendar("alice", "tasks", {"VTODO"});
        Put("alice", "tasks/t2.ics", Task("t2"));
        MakeCalendar("alice", "empty", {"VEVENT"});
        MakeBook("alice", "book");
        Put("alice", "book/c1.vcf", Card("c1", "Anne Martin"));
        Put("alice", "book/c2.vcf", Card("c2", "Bruno Petit"));
        MakeCalendar("bob", "todo", {"VEVENT", "VTODO"});
        Put("bob", "todo/t3.ics", Task("t3"));
        MakeCalendar("carol", "home", {"VEVENT"});
        Put("carol", "home/h1.ics", Event("h1", "Piscine"));
        Put("carol", "home/h2.ics", Event("h2", "Marché"));
    }
    static void TearDownTestSuite() {
        ProviderHttp::RouteForTests(testing::kDavHost, 443, 0);
        ProviderHttp::TrustForTests({});
        radicale_.reset();
        ca_.reset();
    }

    static HttpsAnswer Send(const std::string& user, const std::string& method, const std::string& path,
                            const std::string& body, const std::string& type) {
        HttpsRequest request;
        request.Method = method;
        request.Url = std::string("https://") + testing::kDavHost + "/" + user + "/" + path;
        request.Headers = {{"Authorization", DavClient(DavSync::kCalendars).Authorization(user, "secret", {})},
                           {"Content-Type", type}};
        request.Body = body;
        request.Limit = 1'000'000;
        request.TimeLimit = std::chrono::seconds(30);
        request.ConnectTo = ProviderHttp::TestRoutes();
        request.Direct = true;
        return HttpsTransport::Send(request);
    }
    static void MakeCalendar(const std::string& user, const std::string& name, const std::vector<std::string>& kinds) {
        std::string components;
        for (const auto& kind : kinds) components += "<c:comp name=\"" + kind + "\"/>";
        const auto answer = Send(user, "MKCALENDAR", name + "/",
                                 "<c:mkcalendar xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop>"
                                 "<c:supported-calendar-component-set>" + components +
                                     "</c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>",
                                 "application/xml");
        ASSERT_EQ(answer.Status, 201) << answer.Body;
    }
    static void MakeBook(const std::string& user, const std::string& name) {
        const auto answer = Send(user, "MKCOL", name + "/",
                                 "<d:mkcol xmlns:d=\"DAV:\" xmlns:r=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop>"
                                 "<d:resourcetype><d:collection/><r:addressbook/></d:resourcetype></d:prop></d:set></d:mkcol>",
                                 "application/xml");
        ASSERT_EQ(answer.Status, 201) << answer.Body;
    }
    static void Put(const std::string& user, const std::string& path, const std::string& text) {
        const auto answer = Send(user, "PUT", path, text, path.ends_with(".vcf") ? "text/vcard" : "text/calendar");
        ASSERT_EQ(answer.Status, 201) << answer.Body;
    }
    static std::string Url(const std::string& path) { return std::string("https://") + testing::kDavHost + path; }

    static std::unique_ptr<testing::TestCa> ca_;
    static std::unique_ptr<testing::RadicalePeer> radicale_;
};

std::unique_ptr<testing::TestCa> DavRadicale::ca_;
std::unique_ptr<testing::RadicalePeer> DavRadicale::radicale_;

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
        EXPECT_TRUE(entry.Event->ETag() && entry.Event->ETag()->starts_with('"'))
            << entry.Event->ETag().value_or("none") << " " << entry.Event->Url().value_or("none");
        titles.push_back(entry.Title);
    }
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Déjeuner", "Réunion"}));  // the task left out
    // The VTODO-only calendar is skipped; the empty one passes its proof.
    EXPECT_EQ(calendars.KnownCollections(), (std::vector<std::string>{Url("/alice/empty/"), Url("/alice/work/")}));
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
        EXPECT_FALSE(card.Event);
        EXPECT_EQ(card.Detail, card.Contact->Summary());
    }
    EXPECT_EQ(books.KnownCollections(), (std::vector<std::string>{Url("/alice/book/")}));

    // Listing only: the collections, no entries.
    EXPECT_TRUE(calendars.Read("alice", "secret", {}, true, false).empty());
    EXPECT_EQ(calendars.KnownCollections().size(), 2u);
}

TEST_F(DavRadicale, ACalendarOfOnlyTasksPassesTheEmptyProof) {
    DavSync sync = DavClient(DavSync::kCalendars);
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
    for (const CalendarFile& event : events) listed.emplace_back(event.Url(), event.ETag());
    EXPECT_NO_THROW(sync.VerifyListing(collection, listed, "carol", "secret", {}));

    auto extra = listed;
    extra.emplace_back(Url("/carol/home/h3.ics"), "\"x\"");
    auto fewer = listed;
    fewer.pop_back();
    auto changed = listed;
    changed.back().second = "\"changed\"";
    for (const auto* expected : {&extra, &fewer, &changed})
        EXPECT_THROW(sync.VerifyListing(collection, *expected, "carol", "secret", {}), InvalidDataException);
    auto weak = listed;
    weak.back().second = "W/" + *weak.back().second;
    EXPECT_THROW(sync.VerifyListing(collection, weak, "carol", "secret", {}), InvalidDataException);
    EXPECT_THROW(sync.VerifyListing(collection + "?x", listed, "carol", "secret", {}), NotSupportedException);
}

TEST_F(DavRadicale, WrongPasswordIsTheServersStatus) {
    DavSync sync = DavClient(DavSync::kCalendars);
    try {
        sync.Read("alice", "wrong", {}, false, false);
        ADD_FAILURE() << "read";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 401);
    }
}

}  // namespace
}  // namespace tarnwick
