// What a real server cannot be made to show, against a scripted HTTPS fake on port 443 of the
// account's host: the discovery rules, redirects, bodies that are not a multistatus, oversized and
// compressed answers, a second server's answers (a 401 under "/dav/", the collection's own REPORT
// response, items listed twice, ns0 prefixes), the empty proof, resource paths after a listing, and
// the servers the TLS policy refuses before a request line.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stop_token>
#include <memory>

#include "DavTestSupport.h"
#include "base/Errors.h"
#include "discovery/XmlDocument.h"
#include "signin/ProviderHttp.h"
#include "support/HttpsFake.h"
#include "support/TestCa.h"
#include "support/TlsRefusals.h"

namespace tarnwick {
namespace {

using testing::BookCollection;
using testing::CalendarCollection;
using testing::DavClient;
using testing::Item;
using testing::kDavHost;
using testing::Multistatus;
using testing::Response;

// Special answers: bodies over the limit, plain and compressed, a small compressed multistatus, and the
// calendar-multiget of a path (kept under "MULTIGET <path>" beside the ordinary answers).
constexpr const char* kHandler = R"PY(
import gzip, json, os

def handle(method, target, headers, body, root):
    if target == "/huge/":
        return (207, "application/xml", "x" * 12000001)
    if target == "/bomb/":
        return (207, "application/xml", gzip.compress(b"<" + b" " * 13000000), {"Content-Encoding": "gzip"})
    if target == "/gzip/":
        return (207, "application/xml", gzip.compress(b'<d:multistatus xmlns:d="DAV:"/>'), {"Content-Encoding": "gzip"})
    if method == "REPORT" and "calendar-multiget" in body:
        with open(os.path.join(root, "answers.json")) as f:
            found = json.load(f).get("MULTIGET " + target)
        if found:
            return (found["status"], found["type"], found["body"], found["headers"])
    return None
)PY";

// The ampersand is written as an XML entity because this text travels inside an XML answer.
// ASecondServersAnswers expects the title "Jour & nuit", so the entity must be resolved exactly
// once on the way to the entry.
const std::string kEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e1\r\nDTSTART:20260105T100000Z\r\n"
    "DTEND:20260105T110000Z\r\nSUMMARY:Jour &amp; nuit\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
// A calendar object with a VTODO and no VEVENT. TheEmptyProof serves it to show that a calendar
// holding just a task still counts as empty of events.
const std::string kTask = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t1\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
// FN and EMAIL are the two values the address book read must return, as the entry's Title and
// Detail.
const std::string kCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anne Martin\r\nEMAIL:anne@example.test\r\nEND:VCARD\r\n";

// One fake serves the whole suite, and each test scripts it by method and target before it runs a
// client. Several tests count requests without clearing the log first (RedirectsOnlyWhereAllowed
// expects exactly 2), so the log has to be empty when a test begins.
class DavFake : public testing::DavFakeSuite {
  protected:
    // Runs once for the suite, not before each test, so answers have to be set inside the tests
    // themselves.
    static void SetUpTestSuite() { StartFake(kHandler); }
    static void TearDownTestSuite() { StopFake(); }

    // Scripts one answer, always with the XML content type. Setting the same method and target
    // again replaces the earlier answer, which the case loops rely on. The method is just a key:
    // "MULTIGET" is no HTTP method, but kHandler looks it up for a REPORT whose body is a
    // calendar-multiget.
    static void Answer(const std::string& method, const std::string& target, int status, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {}) {
        fake_->Answer(method, target, status, body, "application/xml; charset=utf-8", headers);
    }
    // A second server's layout: the well-known address sends to "/dav/", which answers 401; the
    // principal and both home sets; the collections given.
    static void Layout(const std::string& collections) { testing::DavLayout(*fake_, collections); }
};

// Each case scripts a chain of OPTIONS answers that starts at the well-known address, then checks
// which URL Discover returns and how many requests it took.
TEST_F(DavFake, DiscoveryRules) {
    // One scripted OPTIONS answer. A hop with a Location header sends the client on to the target
    // of the next hop.
    struct Hop {
        const char* target;
        int status;
        std::map<std::string, std::string> headers;
    };
    struct Case {
        const char* why;
        std::vector<Hop> hops;
        // Empty when discovery must find nothing. A 200 counts only if its DAV header lists
        // calendar-access. A 401 counts at the well-known address itself, but after a redirect
        // only under a dav path segment in either letter case: "/remote.php/DAV/" is accepted,
        // "/login/" is not.
        std::optional<std::string> found;
        // Shows where the client stops. In "four redirects" it asks the well-known address, /r1/,
        // /r2/ and /r3/, which makes 4. The answer of /r3/ would be a fourth redirect, so /r4/ is
        // not asked although it would have offered calendar-access.
        std::size_t requests;
    } cases[] = {
        {"DAV header at once", {{"/.well-known/caldav", 200, {{"DAV", "1, 2, calendar-access"}}}},
         Url("/.well-known/caldav"), 1},
        {"no DAV header", {{"/.well-known/caldav", 200, {}}}, std::nullopt, 1},
        {"address books only", {{"/.well-known/caldav", 200, {{"DAV", "1, addressbook"}}}}, std::nullopt, 1},
        {"401 at once", {{"/.well-known/caldav", 401, {}}}, Url("/.well-known/caldav"), 1},
        {"moved, DAV there",
         {{"/.well-known/caldav", 301, {{"Location", "/srv/"}}}, {"/srv/", 200, {{"DAV", "calendar-access"}}}},
         Url("/srv/"), 2},
        {"401 after a redirect, under dav",
         {{"/.well-known/caldav", 302, {{"Location", "/remote.php/DAV/"}}}, {"/remote.php/DAV/", 401, {}}},
         Url("/remote.php/DAV/"), 2},
        {"401 after a redirect elsewhere",
         {{"/.well-known/caldav", 302, {{"Location", "/login/"}}}, {"/login/", 401, {}}}, std::nullopt, 2},
        {"four redirects",
         {{"/.well-known/caldav", 301, {{"Location", "/r1/"}}},
          {"/r1/", 307, {{"Location", "/r2/"}}},
          {"/r2/", 308, {{"Location", "/r3/"}}},
          {"/r3/", 301, {{"Location", "/r4/"}}},
          {"/r4/", 200, {{"DAV", "calendar-access"}}}},
         std::nullopt, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The count below is for this case alone, so the requests of the previous one must go
        // first.
        fake_->ClearRequests();
        for (const Hop& hop : c.hops) Answer("OPTIONS", hop.target, hop.status, {}, hop.headers);
        EXPECT_EQ(DavClient(DavSync::kCalendars).Discover({}), c.found);
        const auto requests = fake_->Requests();
        EXPECT_EQ(requests.size(), c.requests);
        // Discovery has to work before any credentials are sent: each hop, redirected or not, is
        // an OPTIONS without Authorization.
        for (const auto& request : requests) {
            EXPECT_EQ(request.Method, "OPTIONS");
            EXPECT_EQ(request.Headers.count("authorization"), 0u);
        }
    }
    // Four ways to leave the account's server: another host, another port, plain http, and a user
    // name in the URL. Unlike a chain that finds nothing, these throw.
    for (const char* elsewhere : {"https://other.example.test/", "https://dav.example.test:8443/", "http://dav.example.test/",
                                  "https://alice@dav.example.test/"}) {
        SCOPED_TRACE(elsewhere);
        fake_->ClearRequests();
        Answer("OPTIONS", "/.well-known/caldav", 301, {}, {{"Location", elsewhere}});
        EXPECT_EQ(FailureText([] { DavClient(DavSync::kCalendars).Discover({}); }),
                  "InvalidDataException: Serveur DAV différent.");
        // One request means that the Location was judged before anything was sent to it.
        EXPECT_EQ(fake_->Requests().size(), 1u);
    }
}

// RequestXml follows redirects up to the number it is given, while Request follows none. Both
// refuse a URL on another server.
TEST_F(DavFake, RedirectsOnlyWhereAllowed) {
    const DavSync sync = DavClient(DavSync::kCalendars);
    const DavElement body = DavElement::D("propfind", {DavElement::D("prop", {DavElement::D("current-user-principal")})});
    Answer("PROPFIND", "/moved/", 302, {}, {{"Location", "/dav/p/"}});
    Answer("PROPFIND", "/dav/p/", 207, Multistatus(Response("/dav/p/", "")));

    // The 1 at the end allows a single redirect, which is just enough for /moved/ to reach
    // /dav/p/.
    const auto root = sync.RequestXml("PROPFIND", "/moved/", body, "0", std::string("Basic x"), {}, 1);
    EXPECT_EQ(root.Root.Name, "DAV:|multistatus");
    auto requests = fake_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The redirected request must repeat the first one in full. A 302 often makes HTTP clients
    // switch to GET and drop the body, and then neither the PROPFIND answer at /dav/p/ nor this
    // body check would be met.
    for (const auto& request : requests) {
        EXPECT_EQ(request.Headers.at("authorization"), "Basic x");
        EXPECT_EQ(request.Headers.at("depth"), "0");
        EXPECT_EQ(request.Headers.at("content-type"), "application/xml; charset=utf-8");
        EXPECT_EQ(request.Body, "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
                                "<d:current-user-principal /></d:prop></d:propfind>");
    }
    EXPECT_EQ(requests[1].Target, "/dav/p/");

    fake_->ClearRequests();
    // The exception must carry the redirect's own status, so a plain EXPECT_THROW would not be
    // enough.
    try {
        sync.Request("PROPFIND", "/moved/", body, "0", std::string("Basic x"), {});
        ADD_FAILURE() << "followed";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 302);
    }
    // Still one request: the 302 was reported, not followed.
    EXPECT_EQ(fake_->Requests().size(), 1u);

    // A redirect away fails before a second request, and so does a URL given on another server.
    fake_->ClearRequests();
    // The limit of 3 passed below leaves room for this redirect, so the failure comes from the
    // other host and not from the count.
    Answer("PROPFIND", "/away/", 302, {}, {{"Location", "https://other.example.test/dav/"}});
    EXPECT_EQ(FailureText([&] { sync.RequestXml("PROPFIND", "/away/", body, "0", std::string("Basic x"), {}, 3); }),
              "InvalidDataException: Serveur DAV différent.");
    EXPECT_EQ(fake_->Requests().size(), 1u);
    EXPECT_EQ(FailureText([&] { sync.Request("PROPFIND", "https://other.example.test/", body, "0", std::nullopt, {}); }),
              "InvalidDataException: Serveur DAV différent.");
    // The count is unchanged from the check before, so the foreign URL was refused without a
    // request.
    EXPECT_EQ(fake_->Requests().size(), 1u);
}

// Sorts bad answers by the failure they cause: a wrong status or root element is invalid data, a
// document type is an XML error, and an HTTP error keeps its status code.
TEST_F(DavFake, AnswersThatAreNoMultistatus) {
    const DavSync sync = DavClient(DavSync::kAddressBooks);
    const DavElement body = DavElement::D("propfind", {DavElement::D("prop", {DavElement::D("getetag")})});
    // Turns the outcome into text of the form "Type: message". The expected strings below end
    // after the colon because these exceptions have an empty message.
    const auto run = [&](const std::string& target) {
        return FailureText([&] { sync.Request("PROPFIND", target, body, "1", std::nullopt, {}); });
    };
    // The body is a valid multistatus and just the status is wrong, so this fails only if 207 is
    // required.
    Answer("PROPFIND", "/ok200/", 200, Multistatus(""));
    // The reverse case: the status is right, but the root element is a prop.
    Answer("PROPFIND", "/prop/", 207, "<d:prop xmlns:d=\"DAV:\"/>");
    // The declaration defines no entity and the root is right, so a document type must be refused
    // for its mere presence.
    Answer("PROPFIND", "/doctype/", 207, "<!DOCTYPE multistatus><d:multistatus xmlns:d=\"DAV:\"/>");
    // Builds nested entities: lol1 is ten times lol, lol2 ten times lol1, and so on to lol9.
    // Expanding the single reference in the body would give 10^9 copies of a three-letter word,
    // about 3 GB.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i)
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" +
                  [&] { std::string t; for (int j = 0; j < 10; ++j) t += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";"; return t; }() +
                  "\">";
    laughs += "]><d:multistatus xmlns:d=\"DAV:\">&lol9;</d:multistatus>";
    Answer("PROPFIND", "/laughs/", 207, laughs);
    Answer("PROPFIND", "/gone/", 404, "");
    EXPECT_EQ(run("/ok200/"), "InvalidDataException: ");
    EXPECT_EQ(run("/prop/"), "InvalidDataException: ");
    EXPECT_EQ(run("/doctype/"), "XmlException: ");
    // A parser that expanded the entities could still end in the same exception, so the time is
    // measured too. The steady clock keeps a change of system time from disturbing the result.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("/laughs/"), "XmlException: ");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the entities expanded";
    try {
        sync.Request("PROPFIND", "/gone/", body, "1", std::nullopt, {});
        ADD_FAILURE();
    } catch (const HttpRequestException& e) {
        // The status must survive in the exception, so that a caller can tell a missing resource
        // from other failures.
        EXPECT_EQ(e.StatusCode(), 404);
    }
}

// The three targets are answered by kHandler, so no Answer call is needed here.
TEST_F(DavFake, BodiesAreCappedAfterDecoding) {
    const DavSync sync = DavClient(DavSync::kCalendars);
    const DavElement body = DavElement::D("propfind", {DavElement::D("prop", {DavElement::D("getetag")})});
    // A small compressed answer passes, so the failures below are due to size and not to the gzip
    // encoding.
    EXPECT_NO_THROW(sync.Request("PROPFIND", "/gzip/", body, "0", std::nullopt, {}));
    // /huge/ is 12,000,001 bytes as sent. /bomb/ is tiny on the wire and 13,000,001 bytes once
    // unpacked, so a limit that counted received bytes alone would let it through.
    for (const char* target : {"/huge/", "/bomb/"}) {
        SCOPED_TRACE(target);
        EXPECT_THROW(sync.Request("PROPFIND", target, body, "0", std::nullopt, {}), HttpRequestException);
    }
    // The first request is the one for /gzip/. It must announce its encodings, since a real server
    // compresses only for clients that accept it.
    EXPECT_EQ(fake_->Requests().front().Headers.count("accept-encoding"), 1u);
}

// Reads a calendar and an address book from one server whose answers hold duplicates, padded etags
// and responses for the collections themselves.
TEST_F(DavFake, ASecondServersAnswers) {
    // Three collections share one home set. The calendar read must pick only the one that supports
    // VEVENT, and the address book read only the book; no REPORT answer is scripted for the task
    // list.
    Layout(CalendarCollection("/dav/home/cal/", "<ns1:comp name=\"VEVENT\"/>") +
           CalendarCollection("/dav/home/todo/", "<ns1:comp name=\"VTODO\"/>") + BookCollection("/dav/home/book/"));
    // The event listed twice; the collection's own response without data beside a card listed twice.
    Answer("REPORT", "/dav/home/cal/", 207,
           Multistatus(Item("/dav/home/cal/e1.ics", " \"1\" ", kEvent) + Item("/dav/home/cal/e1.ics", "\"1\"", kEvent) +
                       Item("/dav/home/cal/", "\"c\"", kEvent)));
    // The book's own response reports its address-data as 404, which must be skipped. An item that
    // has no data is an error, as the end of this test shows.
    Answer("REPORT", "/dav/home/book/", 207,
           Multistatus(Response("/dav/home/book/", "<ns2:address-data/>", "404 Not Found") +
                       Item("/dav/home/book/c1.vcf", "\"c1\"", kCard, true) +
                       Item("/dav/home/book/c1.vcf", "\"c1\"", kCard, true)));

    DavSync calendars = DavClient(DavSync::kCalendars);
    const auto events = calendars.Read("alice", "secret", {});
    // Three responses give two entries: both copies of e1.ics merge into one, and the data under
    // the collection's own path gives the other.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Title, "Jour & nuit");
    EXPECT_EQ(events[0].Event->Url(), Url("/dav/home/cal/e1.ics"));
    // The first copy was sent with spaces around the etag. They must be trimmed, because the value
    // is later used for conditional writes.
    EXPECT_EQ(events[0].Event->ETag(), "\"1\"");
    EXPECT_EQ(events[1].Event->Url(), std::nullopt) << "the collection itself is no resource";
    EXPECT_EQ(calendars.KnownCollections(), (std::vector<std::string>{Url("/dav/home/cal/")}));

    DavSync books = DavClient(DavSync::kAddressBooks);
    const auto cards = books.Read("alice", "secret", {});
    // Three responses, one card: the collection's 404 response adds nothing and the two copies of
    // c1.vcf count once.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].Title, "Anne Martin");
    EXPECT_EQ(cards[0].Detail, "anne@example.test");
    EXPECT_EQ(cards[0].Contact->Url, Url("/dav/home/book/c1.vcf"));

    // Every request after discovery carries the Authorization; discovery none.
    for (const auto& request : fake_->Requests()) {
        SCOPED_TRACE(request.Method + " " + request.Target);
        EXPECT_EQ(request.Headers.count("authorization"), request.Method == "OPTIONS" ? 0u : 1u);
    }

    // An item without data fails the read, and leaves nothing.
    Answer("REPORT", "/dav/home/cal/", 207, Multistatus(Item("/dav/home/cal/e2.ics", "\"2\"", " ")));
    // The data of e2.ics is a single space. Skipping the item would make an event vanish without
    // notice, so the whole read has to fail.
    EXPECT_THROW(calendars.Read("alice", "secret", {}), InvalidDataException);
}

// A REPORT without events may be a server's mistake. With confirm set, Read lists the calendar by
// PROPFIND, fetches the other items by calendar-multiget, and accepts the empty result only if the
// listing names the calendar exactly once and no fetched item is an event.
TEST_F(DavFake, TheEmptyProof) {
    // The calendar names no supported components, and it must still be read as one that may hold
    // events.
    Layout(CalendarCollection("/dav/home/ev/", ""));
    Answer("REPORT", "/dav/home/ev/", 207, Multistatus(""));
    // Uses a new client each time, so no case sees collections or state from another. The text
    // "none" stands for a read that did not throw.
    const auto read = [](bool confirm) {
        return FailureText([&] { DavClient(DavSync::kCalendars).Read("alice", "secret", {}, false, confirm); });
    };
    const std::string itself = CalendarCollection("/dav/home/ev/", "");
    // One listing, the answer to the fetch of its items, and the expected outcome. A task beside
    // the calendar is fine; an event contradicts the empty REPORT; an item that is listed but
    // missing from the multiget answer leaves the question open and fails as well.
    struct Case {
        const char* why;
        std::string listing;
        std::string multiget;
        const char* failure;
    } cases[] = {
        {"only the calendar", itself, "", "none"},
        {"the calendar without its slash", CalendarCollection("/dav/home/ev", ""), "", "none"},
        {"a task beside it", itself + Response("/dav/home/ev/t1.ics", "<ns0:getetag>\"t\"</ns0:getetag>"),
         Item("/dav/home/ev/t1.ics", "\"t\"", kTask), "none"},
        {"an event beside it", itself + Response("/dav/home/ev/e1.ics", "<ns0:getetag>\"e\"</ns0:getetag>"),
         Item("/dav/home/ev/e1.ics", "\"e\"", kEvent), "InvalidDataException: Liste DAV incohérente."},
        {"a listed item not fetched", itself + Response("/dav/home/ev/t1.ics", ""), "",
         "InvalidDataException: Liste DAV incohérente."},
        {"the calendar missing", Response("/dav/home/ev/t1.ics", ""), "", "InvalidDataException: Liste DAV incohérente."},
        {"the calendar twice", itself + itself, "", "InvalidDataException: Liste DAV incohérente."},
        {"not a calendar", BookCollection("/dav/home/ev/"), "", "InvalidDataException: Liste DAV incohérente."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Answer("PROPFIND", "/dav/home/ev/", 207, Multistatus(c.listing));
        // The event query and the multiget are both REPORTs on the same path. The handler tells
        // them apart by the body, so the query stays empty while this answer changes.
        Answer("MULTIGET", "/dav/home/ev/", 207, Multistatus(c.multiget));
        EXPECT_EQ(read(true), c.failure);
        // Without confirmation the same inconsistent listings cause no failure, because an empty
        // REPORT is then taken as it is.
        EXPECT_EQ(read(false), "none");
    }
    // The fetch asks for the listed items by path.
    Answer("PROPFIND", "/dav/home/ev/", 207,
           Multistatus(itself + Response("/dav/home/ev/t%201.ics", "<ns0:getetag>\"t\"</ns0:getetag>")));
    fake_->ClearRequests();
    // The result is dropped on purpose. The multiget answer left by the last case is empty, so
    // this read fails, but the request it sent is what matters here.
    read(true);
    const auto requests = fake_->Requests();
    ASSERT_FALSE(requests.empty());
    // The href is sent back as the server wrote it: "%20" is neither decoded to a space nor
    // encoded again to "%2520". The calendar's own path is left out of the fetch.
    EXPECT_EQ(requests.back().Body,
              "<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag />"
              "<c:calendar-data /></d:prop><d:href>/dav/home/ev/t%201.ics</d:href></c:calendar-multiget>");
}

// Pins the exact requests of a full read for both kinds of account: principal, home set,
// collection listing, then the REPORT.
TEST_F(DavFake, RequestBodies) {
    Layout(CalendarCollection("/dav/home/cal/", "<ns1:comp name=\"VEVENT\"/>") + BookCollection("/dav/home/book/"));
    Answer("REPORT", "/dav/home/cal/", 207, Multistatus(Item("/dav/home/cal/e1.ics", "\"1\"", kEvent)));
    Answer("REPORT", "/dav/home/book/", 207, Multistatus(Item("/dav/home/book/c1.vcf", "\"1\"", kCard, true)));
    DavSync calendars = DavClient(DavSync::kCalendars);
    calendars.Read("alice", "secret", {});
    DavSync books = DavClient(DavSync::kAddressBooks);
    books.Read("alice", "secret", {});
    std::vector<std::string> bodies;
    // The depth is looked up with at(), so a request without that header makes the test fail by an
    // exception.
    for (const auto& request : fake_->Requests())
        if (request.Method != "OPTIONS") bodies.push_back(request.Method + " " + request.Target + " " +
                                                           request.Headers.at("depth") + " " + request.Body);
    // The prefix c is bound to a different namespace for each kind: the same prefix means caldav
    // in one read and carddav in the other.
    const std::string cal = " xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"";
    const std::string card = " xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"";
    // Comparing whole vectors checks order and number as well as text: four requests for
    // calendars, then four for address books. Depth is 0 where one resource is asked about itself
    // and 1 where its members are wanted.
    EXPECT_EQ(bodies, (std::vector<std::string>{
                          "PROPFIND /dav/ 0 <d:propfind" + cal + "><d:prop><d:current-user-principal /></d:prop></d:propfind>",
                          "PROPFIND /dav/p/ 0 <d:propfind" + cal + "><d:prop><c:calendar-home-set /></d:prop></d:propfind>",
                          "PROPFIND /dav/home/ 1 <d:propfind" + cal +
                              "><d:prop><d:resourcetype /><c:supported-calendar-component-set /></d:prop></d:propfind>",
                          "REPORT /dav/home/cal/ 1 <c:calendar-query" + cal +
                              "><d:prop><d:getetag /><c:calendar-data /></d:prop><c:filter><c:comp-filter "
                              "name=\"VCALENDAR\"><c:comp-filter name=\"VEVENT\" /></c:comp-filter></c:filter>"
                              "</c:calendar-query>",
                          "PROPFIND /dav/ 0 <d:propfind" + card + "><d:prop><d:current-user-principal /></d:prop></d:propfind>",
                          "PROPFIND /dav/p/ 0 <d:propfind" + card + "><d:prop><c:addressbook-home-set /></d:prop></d:propfind>",
                          "PROPFIND /dav/home/ 1 <d:propfind" + card +
                              "><d:prop><d:resourcetype /><c:supported-calendar-component-set /></d:prop></d:propfind>",
                          "REPORT /dav/home/book/ 1 <c:addressbook-query" + card +
                              "><d:prop><d:getetag /><c:address-data /></d:prop><c:filter /></c:addressbook-query>",
                      }));
}

// After a listing, CheckResourcePath accepts only URLs that lie directly inside one of the
// collections found.
TEST_F(DavFake, ResourcePathsInsideKnownCollections) {
    // The second collection has no trailing slash, so the check has to supply the separator
    // itself.
    Layout(CalendarCollection("/dav/cal/", "") + CalendarCollection("/dav/nos", ""));
    DavSync sync = DavClient(DavSync::kCalendars);
    // With the fourth argument true, Read stops after the listing: it returns no entries but fills
    // the known collections.
    EXPECT_TRUE(sync.Read("alice", "secret", {}, true, false).empty());
    EXPECT_EQ(sync.KnownCollections(), (std::vector<std::string>{Url("/dav/cal/"), Url("/dav/nos")}));
    // A valid path adds exactly one plain segment to a collection. Segments are judged after
    // decoding: "%2E%2E" is "..", "%2F" a slash and "%5C" a backslash, and all are refused.
    // "/dav/nosy.ics" begins with the text "/dav/nos" but is not inside it, so comparing prefixes
    // alone would be wrong.
    struct Case {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/dav/cal/a.ics", true},        {"/dav/cal/a%20b.ics", true},    {"/dav/nos/a.ics", true},
        {"/dav/cal/", false},            {"/dav/cal", false},             {"/dav/cal/sub/a.ics", false},
        {"/dav/other/a.ics", false},     {"/dav/cal/a.ics?x=1", false},   {"/dav/cal/a.ics#f", false},
        {"/dav/cal/a%5Cb.ics", false},   {"/dav/cal/.", false},           {"/dav/cal/..", false},
        {"/dav/cal/%2E", false},         {"/dav/cal/%2E%2E", false},      {"/dav/cal/%2e%2e", false},
        {"/dav/cal/a%2Fb.ics", false},   {"/dav/nosy.ics", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.accepted) EXPECT_NO_THROW(sync.CheckResourcePath(Url(c.path)));
        else EXPECT_THROW(sync.CheckResourcePath(Url(c.path)), InvalidDataException);
    }
    // No collection read: the listing alone fails without one.
    Layout("");
    EXPECT_THROW(sync.Read("alice", "secret", {}, true, false), InvalidDataException);
    // The failed listing also forgets the two collections found before, so paths can't be checked
    // against an outdated list.
    EXPECT_TRUE(sync.KnownCollections().empty());
}

TEST_F(DavFake, CancelledAndGoogleReads) {
    Layout(CalendarCollection("/dav/home/cal/", ""));
    Answer("REPORT", "/dav/home/cal/", 207, Multistatus(Item("/dav/home/cal/e1.ics", "\"1\"", kEvent)));
    std::stop_source stop;
    // The stop is requested before Read begins, so the token must be looked at before the first
    // request and not only between requests.
    stop.request_stop();
    DavSync sync = DavClient(DavSync::kCalendars);
    EXPECT_THROW(sync.Read("alice", "secret", stop.get_token()), OperationCanceledException);
    EXPECT_TRUE(fake_->Requests().empty());
    // The same client reads normally afterwards: a cancelled read leaves nothing behind that
    // blocks the next one.
    EXPECT_EQ(sync.Read("alice", "secret", {}).size(), 1u);

    // The availability tools work on a CalDAV calendar; a Google one is read through its own API.
    DavSync google(GoogleMail::ProfileFor("jean@gmail.com"), DavSync::kCalendars, DavSync::SharedHttp(),
                   testing::GoogleSecrets());
    EXPECT_THROW(google.ReadSingleCalendar("jean@gmail.com", "", {}), NotSupportedException);
}

// Each server here must fail during the TLS handshake. Discovery is used as the probe because it
// is the first contact with a server.
TEST_F(DavFake, RefusedServersGetNoRequestLine) {
    testing::ExpectRefusedBeforeAnyRequest(
        *ca_, kDavHost, testing::HttpAnswerText(200, "", "text/plain"), [](int port) {
            // Sends connections for the real host and port to the local test server, while the
            // client still checks the certificate against the real name.
            ProviderHttp::RouteForTests(kDavHost, 443, port);
            return testing::FailureOf([] { DavClient(DavSync::kCalendars).Discover({}); });
        });
    const testing::TestCa stranger;
    // Each certificate has a single defect: the first names the right host but comes from another
    // authority, the second comes from the suite's own authority but names another host.
    struct Case {
        const char* why;
        testing::TestCa::Issued certificate;
    } cases[] = {
        {"an authority not trusted", stranger.Issue("stranger", {std::string("DNS:") + kDavHost})},
        {"another host's name", ca_->Issue("other", {"DNS:other.example.test"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testing::ScriptedServer::Script script;
        script.Tls = c.certificate;
        // The server is ready to answer a request. A client that accepted the certificate would
        // get a 200 and reach the "accepted" failure below, not some unrelated error.
        script.Rules.push_back({"OPTIONS ", testing::HttpAnswerText(200, "", "text/plain")});
        const testing::ScriptedServer server(std::move(script));
        // The port is known only once the server exists, so the route is set here, in each round.
        ProviderHttp::RouteForTests(kDavHost, 443, server.Port());
        try {
            DavClient(DavSync::kCalendars).Discover({});
            ADD_FAILURE() << "accepted";
        } catch (const HttpRequestException& e) {
            EXPECT_EQ(e.Network(), "SecureConnectionError");
        }
        // The exception alone would not show when the refusal came. An empty list of lines proves
        // that no request was sent.
        EXPECT_TRUE(server.Lines().empty());
    }
}

}  // namespace
}  // namespace tarnwick
