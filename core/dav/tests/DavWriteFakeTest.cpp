// Writes and verified copies against a scripted HTTPS fake, for what Radicale cannot be made to show:
// the exact requests and their preconditions, where a new resource goes among several collections,
// targets and tags refused before any request, deletes answered 202 or 207, replies without ETag, a
// book server that drops lines of a card it stores, and read-only agendas.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <stop_token>

#include "DavTestSupport.h"
#include "base/Errors.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/tests/CalendarTesting.h"
#include "contacts/ContactReplication.h"
#include "signin/ProviderHttp.h"
#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using testing::BookCollection;
using testing::CalendarCollection;
using testing::DavClient;
using testing::kDavHost;

// Resources that no answer is set for are stored by PUT (412 for If-None-Match "*" on a stored name)
// and given back by GET with a UID, PRODID and REV added and a TYPE list split; "drop.txt" ("NAME n") makes the store lose the n-th line of that property,
// as a server that keeps only what it understands ("VEVENT n": the n-th event block). A replaced
// resource keeps its entity tag, as a server that took a PUT without making a new version.
constexpr const char* kHandler = R"PY(
import json, os

store = {}

def handle(method, target, headers, body, root):
    try:
        with open(os.path.join(root, "answers.json")) as f:
            if (method + " " + target) in json.load(f):
                return None
    except FileNotFoundError:
        pass
    if method == "PUT":
        if headers.get("if-none-match") == "*" and target in store:
            return (412, "text/plain", "")
        lines = body.split("\r\n")
        rule = os.path.join(root, "drop.txt")
        if os.path.exists(rule):
            name, nth = open(rule).read().split()
            seen, kept, inside = 0, [], False
            for line in lines:
                if name == "VEVENT":
                    # The n-th event block lost whole, as a server that keeps one component per UID.
                    if line.upper() == "BEGIN:VEVENT":
                        seen += 1
                        inside = seen == int(nth)
                    if inside:
                        inside = line.upper() != "END:VEVENT"
                        continue
                elif line.upper().startswith(name):
                    seen += 1
                    if seen == int(nth):
                        continue
                kept.append(line)
            lines = kept
        # What servers add and rewrite, which a copy tolerates.
        if not any(line.upper().startswith("UID:") for line in lines):
            lines.insert(2, "UID:fake-1")
        lines[2:2] = ["PRODID:-//Fake//EN", "REV:20270101T000000Z"]
        lines = [line.replace("TYPE=INTERNET,WORK", "TYPE=INTERNET;TYPE=WORK") for line in lines]
        store[target] = "\r\n".join(lines)
        return (201, "text/plain", "", {"ETag": '"s%d"' % len(store)})
    if method == "GET" and target in store:
        return (200, "text/vcard", store[target], {"ETag": '"s%d"' % len(store)})
    return None
)PY";

// The word SUMMARY stands here once, and later tests rely on that: they insert a property by
// replacing the word with "X\r\nSUMMARY", and regex_replace changes each match it finds. The event
// has no ORGANIZER or ATTENDEE, since either one would turn it into the kind of event that copies
// and blocks refuse.
const std::string kEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e1\r\nDTSTART:20260105T100000Z\r\n"
    "DTEND:20260105T110000Z\r\nSUMMARY:Réunion\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
// Each line gives the verified copy something to lose or to tolerate. "INTERNET,WORK" is what the
// handler splits into two TYPE parameters, the missing UID makes it insert one, and the second
// EMAIL is what the rule "EMAIL 2" drops. The photo is folded over two lines, and the handler
// works on unfolded text no more than on properties: "PHOTO 1" removes the first physical line and
// leaves the continuation behind.
const std::string kCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anne Martin\r\nN:Martin;Anne;;;\r\nEMAIL;TYPE=INTERNET,WORK:anne@example.test\r\n"
    "EMAIL;TYPE=HOME:anne.m@example.test\r\nTEL;TYPE=CELL:+33 6 00 00 00 01\r\nNOTE:Rencontrée à Lyon\r\n"
    "X-TWK-ROLE:trésorière\r\nitem1.URL:https://example.test/anne\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAAN\r\n"
    " SUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5\r\n ErkJggg==\r\nEND:VCARD\r\n";

// One fake serves the whole suite, so whatever a test leaves in its root directory is still there
// for the next one. Tests therefore script the answers they depend on themselves and clear the
// recorded requests just before the step whose traffic they check.
class DavWriteFake : public testing::DavFakeSuite {
  protected:
    // GoogleTest finds this static method by its exact name and runs it once before the first test
    // of the suite, so fake_ is set before SetUp asks it for its port.
    static void SetUpTestSuite() { StartFake(kHandler); }
    static void TearDownTestSuite() { StopFake(); }
    void SetUp() override {
        DavFakeSuite::SetUp();
        // A rule left by an earlier test would damage the next test's PUTs; the event copy test,
        // for one, ends with "VEVENT 2" still in place. Removing a file that does not exist is no
        // error here, so the first test passes through as well.
        std::filesystem::remove(fake_->Root() / "drop.txt");
    }

    // A scripted answer wins over the handler's store, and the handler returns before it stores
    // anything. A PUT scripted here therefore leaves no resource behind, and a test that expects a
    // read after it must script the GET too. Setting the same method and target again is how tests
    // change the server's mind midway.
    static void Answer(const std::string& method, const std::string& target, int status, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {}) {
        fake_->Answer(method, target, status, body, "text/vcard; charset=utf-8", headers);
    }
    // A client of the book "/dav/home/book/" that has read its listing; the requests cleared.
    static DavSync ListedBook() {
        // The listing has to be read before the requests are cleared. A client that knows its
        // collections can judge a target without asking the server, so tests may then demand that
        // a refusal leaves no request at all; an unlisted client would first send its discovery.
        testing::DavLayout(*fake_, BookCollection("/dav/home/book/"));
        DavSync sync = DavClient(DavSync::kAddressBooks);
        sync.Read("alice", "secret", {}, true, false);
        fake_->ClearRequests();
        return sync;
    }
    // The requests other than discovery and listing.
    static std::vector<testing::HttpsFake::Request> Writes() {
        // GET requests are kept too, so the counts in the tests include fresh reads and
        // read-backs: an update that goes through counts two, one that stops after its read counts
        // one.
        std::vector<testing::HttpsFake::Request> writes;
        for (auto& request : fake_->Requests())
            if (request.Method != "OPTIONS" && request.Method != "PROPFIND") writes.push_back(std::move(request));
        return writes;
    }
};

TEST_F(DavWriteFake, ANewResourceGoesToTheOneCollectionUnderAFreshName) {
    // The empty component set is deliberate input: a calendar that names no supported components
    // must still be accepted as the place for an event.
    testing::DavLayout(*fake_, CalendarCollection("/dav/home/cal/", ""));
    DavSync calendars = DavClient(DavSync::kCalendars);
    const auto url = calendars.SaveResource(std::nullopt, std::nullopt, kEvent, "alice", "secret", {});
    const auto writes = Writes();
    // The assertion ends the test on a wrong count, which the indexing below needs.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].Method, "PUT");
    // The name is 32 lowercase hexadecimal digits plus the extension of the kind, directly inside
    // the collection. The client picks it, as the server is given a full target and not asked for
    // one.
    EXPECT_TRUE(std::regex_match(writes[0].Target, std::regex("/dav/home/cal/[0-9a-f]{32}\\.ics"))) << writes[0].Target;
    EXPECT_EQ(url, Url(writes[0].Target));
    // With "*" the server must refuse the PUT if the name is already taken, so a creation cannot
    // overwrite a resource. If-Match has to be absent, since there is no earlier version to name.
    EXPECT_EQ(writes[0].Headers.at("if-none-match"), "*");
    EXPECT_EQ(writes[0].Headers.count("if-match"), 0u);
    EXPECT_EQ(writes[0].Headers.at("content-type"), "text/calendar; charset=utf-8");
    EXPECT_EQ(writes[0].Headers.at("authorization"), "Basic YWxpY2U6c2VjcmV0");
    EXPECT_EQ(writes[0].Body, kEvent);
    // A second creation asks for a name of its own.
    calendars.SaveResource(std::nullopt, std::nullopt, kEvent, "alice", "secret", {});
    // The requests were not cleared in between, so the list now holds both PUTs and back() is the
    // second, while writes is still the snapshot taken after the first.
    EXPECT_NE(Writes().back().Target, writes[0].Target);

    // With several books the client looks at the last path segment for "personal", whatever its
    // case, and adds a missing final slash before it appends the name: "/card/Personal" gives
    // "/card/Personal/<name>.vcf". No match and two matches fail with different exceptions, so
    // that an unclear choice is never settled by list order.
    struct Case {
        const char* why;
        std::string collections;
        const char* placed;  // the collection the card goes to, or the failure
    } cases[] = {
        {"personal beside shared", BookCollection("/card/personal/") + BookCollection("/card/shared/"), "/card/personal/"},
        {"personal in capitals, no slash", BookCollection("/card/a/") + BookCollection("/card/Personal"), "/card/Personal/"},
        {"no personal book", BookCollection("/a/") + BookCollection("/b/"), "NotSupportedException: "},
        {"two personal books", BookCollection("/card/personal/") + BookCollection("/other/personal"),
         "InvalidOperationException: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testing::DavLayout(*fake_, c.collections);
        fake_->ClearRequests();
        // A new client for each case, because one that had already listed the account could go on
        // using the collections of the case before.
        DavSync books = DavClient(DavSync::kAddressBooks);
        std::string placed = FailureText([&] { books.SaveResource(std::nullopt, std::nullopt, kCard, "alice", "secret", {}); });
        const auto sent = Writes();
        if (placed == "none") {
            ASSERT_EQ(sent.size(), 1u);
            // Cuts the random file name off, so that "/card/personal/0a1b.vcf" becomes
            // "/card/personal/" and can be compared with the table. A failed case keeps the
            // failure text in the same variable, which is why one comparison at the end serves
            // both outcomes.
            placed = sent[0].Target.substr(0, sent[0].Target.rfind('/') + 1);
            EXPECT_TRUE(sent[0].Target.ends_with(".vcf"));
            EXPECT_EQ(sent[0].Headers.at("content-type"), "text/vcard; charset=utf-8");
        } else {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(placed, c.placed);
    }
}

TEST_F(DavWriteFake, TagsAndTargetsAreRefusedBeforeAnyRequest) {
    DavSync sync = ListedBook();
    const std::string card = Url("/dav/home/book/c1.vcf");
    const ContactCard stored = ContactCard::Parse(kCard, card, std::string("\"1\""));
    // The four tags are none, a weak one, the wildcard and one without quotes. None of them can
    // pin a write to one exact version: If-Match compares strongly, so a weak tag never matches,
    // while "*" matches whatever version is there and would let a write run over someone else's
    // change.
    for (const std::optional<std::string>& tag : {std::optional<std::string>(), std::optional<std::string>("W/\"1\""),
                                                  std::optional<std::string>("*"), std::optional<std::string>("1")}) {
        SCOPED_TRACE(tag.value_or("none"));
        EXPECT_EQ(FailureText([&] { sync.SaveResource(card, tag, kCard, "alice", "secret", {}); }),
                  "NotSupportedException: ");
        EXPECT_EQ(FailureText([&] { sync.DeleteResource(card, tag, "alice", "secret", {}); }), "NotSupportedException: ");
        // Same fields, address and text as the stored card, with the tag alone exchanged, so a
        // refusal can have no other cause. VerifyMerge reports the bad tag with another exception
        // type than the other three calls.
        const ContactCard tagged(*stored.Fields, card, tag, kCard);
        EXPECT_EQ(FailureText([&] { sync.ReadContactForMove(tagged, "alice", "secret", {}); }), "NotSupportedException: ");
        EXPECT_EQ(FailureText([&] { sync.VerifyMerge(tagged, kCard, "alice", "secret", {}); }),
                  "InvalidOperationException: ");
    }
    ContactFields fields = *stored.Fields;
    // The edited card must really differ from the stored one. UpdateContact returns early when
    // there is nothing to change, and the target check would then not be what is tested.
    fields.Set("TEL", "+33 6 00 00 00 02");
    // All of these have a well-formed tag and the right host but do not name a direct member of
    // the listed book. Comparing the start of the raw text would not do:
    // "/dav/home/book/../c1.vcf" begins with the book's path and yet resolves to
    // "/dav/home/c1.vcf". The same holds for dots written as %2E, and %5C is a backslash that some
    // servers treat as a separator.
    for (const char* path : {"/dav/home/other/c1.vcf", "/dav/home/book/sub/c1.vcf", "/dav/home/book/../c1.vcf",
                             "/dav/home/book/%2E%2E/c1.vcf", "/dav/home/book/%2E%2E", "/dav/home/c1.vcf",
                             "/dav/home/book/a%5Cb.vcf"}) {
        SCOPED_TRACE(path);
        const ContactCard aimed(*stored.Fields, Url(path), std::string("\"1\""), kCard);
        const ContactCard edited(fields, Url(path), std::string("\"1\""), kCard);
        EXPECT_EQ(FailureText([&] { sync.SaveResource(Url(path), "\"1\"", kCard, "alice", "secret", {}); }),
                  "InvalidDataException: ");
        EXPECT_EQ(FailureText([&] { sync.DeleteResource(Url(path), "\"1\"", "alice", "secret", {}); }),
                  "InvalidDataException: ");
        EXPECT_EQ(FailureText([&] { sync.UpdateContact(aimed, edited, "alice", "secret", {}); }), "InvalidDataException: ");
        EXPECT_EQ(FailureText([&] { sync.RestoreContact(aimed, "alice", "secret", {}); }), "InvalidDataException: ");
        EXPECT_EQ(FailureText([&] { sync.VerifyMerge(aimed, kCard, "alice", "secret", {}); }), "InvalidDataException: ");
    }
    // A query, a fragment and the bare collection address are refused as unsupported, not as
    // foreign. The last matters most: a DELETE on a collection removes everything in it.
    for (const char* path : {"/dav/home/book/c1.vcf?x=1", "/dav/home/book/c1.vcf#f", "/dav/home/book/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FailureText([&] { sync.DeleteResource(Url(path), "\"1\"", "alice", "secret", {}); }),
                  "NotSupportedException: ");
    }
    EXPECT_EQ(FailureText([&] { sync.SaveResource("https://other.example.test/dav/home/book/c1.vcf", "\"1\"", kCard,
                                                  "alice", "secret", {}); }),
              "InvalidDataException: Serveur DAV différent.");
    // Holds for every refusal since ListedBook cleared the list: each one was decided from the
    // arguments and the listing already read.
    EXPECT_TRUE(fake_->Requests().empty());

    // A client that has not listed the account lists it first, and still sends nothing to a sibling.
    const ContactCard aimed(*stored.Fields, Url("/dav/home/other/c1.vcf"), std::string("\"1\""), kCard);
    const ContactCard edited(fields, aimed.Url, aimed.ETag, kCard);
    EXPECT_EQ(FailureText([&] { DavClient(DavSync::kAddressBooks).UpdateContact(aimed, edited, "alice", "secret", {}); }),
              "InvalidDataException: ");
    EXPECT_EQ(FailureText([&] { DavClient(DavSync::kAddressBooks).SaveResource(*aimed.Url, "\"1\"", kCard, "alice",
                                                                               "secret", {}); }),
              "InvalidDataException: ");
    // Writes leaves out OPTIONS and PROPFIND, so the two checks together say that discovery took
    // place and that neither a GET nor a PUT followed it.
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(fake_->Requests().empty()) << "the listing was read";
}

TEST_F(DavWriteFake, DeletesNameTheTagAndAcceptOnly200And204) {
    DavSync sync = ListedBook();
    // A 202 says that the server took the request but not that the resource is gone, and a 207 may
    // carry failures for single resources in its body. Both are 2xx, so a plain success check
    // would count them as deleted. The 4xx statuses surface as the HTTP error instead.
    struct Case {
        int status;
        const char* failure;
    } cases[] = {{200, "none"}, {204, "none"}, {202, "InvalidDataException: "}, {207, "InvalidDataException: "},
                 {412, "HttpRequestException: "}, {404, "HttpRequestException: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Answer("DELETE", "/dav/home/book/c1.vcf", c.status);
        fake_->ClearRequests();
        // The tag is passed with blanks around it and must reach the If-Match header without them,
        // as the check below shows.
        EXPECT_EQ(FailureText([&] { sync.DeleteResource(Url("/dav/home/book/c1.vcf"), " \"7\" ", "alice", "secret", {}); }),
                  c.failure);
        const auto sent = Writes();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Headers.at("if-match"), "\"7\"");
        EXPECT_EQ(sent[0].Body, "");
    }
    // The last case of the table left 404 as the answer for this path, and DeleteContact must pass
    // that status on. The exception is caught by hand because FailureText shows name and message
    // but not the status code.
    try {
        sync.DeleteContact(ContactCard::Parse(kCard, Url("/dav/home/book/c1.vcf"), std::string("\"7\"")), "alice",
                           "secret", {});
        ADD_FAILURE() << "deleted";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 404);
    }
    // Refusals of the kind and of the item, before a request.
    fake_->ClearRequests();
    const CalendarFile event(kEvent, Url("/dav/home/book/e1.ics"), std::string("\"1\""));
    const CalendarFile invited(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e2\r\nDTSTART:20260105T100000Z\r\n"
        "ORGANIZER:mailto:bob@example.test\r\nATTENDEE:mailto:alice@example.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        Url("/dav/home/cal/e2.ics"), std::string("\"1\""));
    // This client has not listed anything. That no request appears at the end shows that these
    // refusals come even before discovery.
    DavSync calendars = DavClient(DavSync::kCalendars);
    EXPECT_EQ(FailureText([&] { sync.DeleteEvent(event, "alice", "secret", {}); }), "NotSupportedException: ");
    EXPECT_EQ(FailureText([&] { calendars.DeleteEvent(invited, "alice", "secret", {}); }), "NotSupportedException: ");
    EXPECT_EQ(FailureText([&] { calendars.DeleteEvent(CalendarFile(kEvent), "alice", "secret", {}); }),
              "NotSupportedException: ");
    EXPECT_EQ(FailureText([&] { calendars.DeleteContact(ContactCard::Parse(kCard, Url("/c.vcf"), std::string("\"1\"")),
                                                        "alice", "secret", {}); }),
              "InvalidOperationException: ");
    EXPECT_EQ(FailureText([&] { sync.DeleteContact(ContactCard::Parse(kCard), "alice", "secret", {}); }),
              "InvalidOperationException: ");
    EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(DavWriteFake, AnUpdatePatchesTheServersTextUnderItsTag) {
    DavSync sync = ListedBook();
    const std::string path = "/dav/home/book/c1.vcf";
    const ContactCard stored = ContactCard::Parse(kCard, Url(path), std::string("\"7\""));
    ContactFields fields = *stored.Fields;
    fields.Set("TEL", "+33 6 00 00 00 02");
    // The edited card keeps the address, tag and original text of the stored one, so the changed
    // TEL field is the whole difference the update has to carry to the server.
    const ContactCard edited(fields, stored.Url, stored.ETag, stored.Original);

    // No change: nothing is sent, the stored card is the answer.
    const DavEntry same = sync.UpdateContact(stored, stored, "alice", "secret", {});
    EXPECT_EQ(same.Contact, stored);
    EXPECT_EQ(same.Title, "Anne Martin");
    EXPECT_TRUE(fake_->Requests().empty());

    // An update first reads the card afresh, compares the tag it gets with the stored one, and
    // applies the field changes to the text just read. The PUT then names that tag, so a change
    // made between the two requests is refused by the server.
    Answer("GET", path, 200, kCard, {{"ETag", "\"7\""}});
    Answer("PUT", path, 204);
    const DavEntry entry = sync.UpdateContact(stored, edited, "alice", "secret", {});
    auto sent = Writes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Method, "GET");
    EXPECT_EQ(sent[1].Method, "PUT");
    EXPECT_EQ(sent[1].Headers.at("if-match"), "\"7\"");
    EXPECT_EQ(sent[1].Headers.at("content-type"), "text/vcard; charset=utf-8");
    std::string expected = kCard;
    // Both numbers are 17 characters long, so this swaps one for the other and leaves the folding
    // and every other byte of the card as it was.
    expected.replace(expected.find("+33 6 00 00 00 01"), 17, "+33 6 00 00 00 02");
    EXPECT_EQ(sent[1].Body, expected) << "only the telephone line changes, photo and X- line byte for byte";
    EXPECT_EQ(entry.Contact->Get("TEL"), "+33 6 00 00 00 02");
    EXPECT_EQ(entry.Contact->Url, Url(path));
    // The old tag "7" must not be carried over, because it names the version that was just
    // replaced. Without a tag in the answer the new version's tag is simply unknown.
    EXPECT_EQ(entry.Contact->ETag, std::nullopt) << "the PUT answered without ETag";
    EXPECT_EQ(entry.Detail, entry.Contact->Summary());

    // An empty stored tag skips the comparison; the answer's ETag is kept.
    Answer("GET", path, 200, kCard, {{"ETag", "\"8\""}});
    Answer("PUT", path, 201, {}, {{"ETag", "\"9\""}});
    const ContactCard untagged(fields, stored.Url, std::string(), stored.Original);
    EXPECT_EQ(sync.UpdateContact(ContactCard(*stored.Fields, stored.Url, std::string(), stored.Original), untagged,
                                 "alice", "secret", {}).Contact->ETag,
              "\"9\"");

    // The server's tag moved on: 412 "Contact modifié", no PUT.
    fake_->ClearRequests();
    try {
        // The GET still answers with tag "8" from the step above while the stored card says "7",
        // and that difference is what stops the update after one request.
        sync.UpdateContact(stored, edited, "alice", "secret", {});
        ADD_FAILURE() << "written";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 412);
        EXPECT_EQ(e.Message(), "Contact modifié");
    }
    EXPECT_EQ(Writes().size(), 1u);

    // A GET without a strong ETag cannot carry the write's precondition.
    for (const std::map<std::string, std::string>& headers :
         {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"ETag", "W/\"7\""}}}) {
        Answer("GET", path, 200, kCard, headers);
        fake_->ClearRequests();
        // The unusable tag is reported as such and not as a modified contact, although neither
        // answer equals the stored "7".
        EXPECT_EQ(FailureText([&] { sync.UpdateContact(stored, edited, "alice", "secret", {}); }), "NotSupportedException: ");
        EXPECT_EQ(Writes().size(), 1u);
    }
    // The PUT's own 412 (a change between GET and PUT) is the status error.
    Answer("GET", path, 200, kCard, {{"ETag", "\"7\""}});
    Answer("PUT", path, 412);
    try {
        sync.UpdateContact(stored, edited, "alice", "secret", {});
        ADD_FAILURE() << "written";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 412);
    }
    EXPECT_EQ(FailureText([&] { DavClient(DavSync::kCalendars).UpdateContact(stored, edited, "alice", "secret", {}); }),
              "InvalidOperationException: ");
}

TEST_F(DavWriteFake, ACopyMissingALineIsIncomplete) {
    testing::DavLayout(*fake_, BookCollection("/dav/home/book/"));
    // The copy is a PUT followed by a GET whose card is compared with what was sent. This first
    // one must pass although the fake added UID, PRODID and REV and split a TYPE list, which shows
    // that additions and rewritings do not count as losses.
    const ContactCard kept = DavClient(DavSync::kAddressBooks).CopyContactVerified(kCard, "alice", "secret", {});
    EXPECT_TRUE(kept.Url->starts_with(Url("/dav/home/book/")));
    EXPECT_TRUE(kept.ETag && kept.ETag->starts_with("\"s"));
    EXPECT_EQ(kept.Get("NOTE"), "Rencontrée à Lyon");

    // The handler compares the name with the upper-cased line, so rules are written in capitals
    // and "ITEM1.URL 1" hits "item1.URL". Each rule loses one line of a different sort: a note, an
    // extension, one of two addresses, the photo and a grouped property.
    for (const char* rule : {"NOTE 1", "X-TWK-ROLE 1", "EMAIL 2", "PHOTO 1", "ITEM1.URL 1"}) {
        SCOPED_TRACE(rule);
        { std::ofstream(fake_->Root() / "drop.txt") << rule; }
        fake_->ClearRequests();
        DavSync sync = DavClient(DavSync::kAddressBooks);
        EXPECT_EQ(FailureText([&] { sync.CopyContactVerified(kCard, "alice", "secret", {}); }),
                  "IncompleteContactCopyException: Copie incomplète.");
        // The same failure can be caught as an IOException, so a caller that handles that type
        // also sees an incomplete copy.
        EXPECT_THROW(sync.CopyContactVerified(kCard, "alice", "secret", {}), IOException);
        // The incomplete copy is left on the server and the caller gets the exception; the client
        // does not clean up by deleting.
        for (const auto& request : fake_->Requests()) EXPECT_NE(request.Method, "DELETE") << "the copy stays";
    }
    std::filesystem::remove(fake_->Root() / "drop.txt");

    // A read-back that finds nothing is the status, not an incomplete copy.
    DavSync sync = ListedBook();
    Answer("GET", "/dav/home/book/gone.vcf", 404);
    try {
        sync.VerifyCopy(kCard, Url("/dav/home/book/gone.vcf"), "alice", "secret", {});
        ADD_FAILURE() << "verified";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 404);
    }
    // The client had its listing already, so the single request is the read-back itself. It
    // carries the credentials but no precondition, as it has to see whatever is stored now.
    const auto sent = fake_->Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Headers.count("if-match"), 0u);
    EXPECT_EQ(sent[0].Headers.count("authorization"), 1u);
    EXPECT_EQ(FailureText([&] { DavClient(DavSync::kCalendars).CopyContactVerified(kCard, "alice", "secret", {}); }),
              "InvalidOperationException: ");
}

TEST_F(DavWriteFake, ABookCheckNeedsTheOneBook) {
    testing::DavLayout(*fake_, BookCollection("/dav/home/a/") + BookCollection("/dav/home/b/"));
    DavSync two = DavClient(DavSync::kAddressBooks);
    two.Read("alice", "secret", {}, true, false);
    fake_->ClearRequests();
    // With two books listed there is no single book to check against. The refusal comes from the
    // listing in memory, without asking the server again.
    EXPECT_EQ(FailureText([&] { two.VerifyContactBook({}, "alice", "secret", {}); }), "NotSupportedException: ");
    EXPECT_EQ(FailureText([&] { DavClient(DavSync::kAddressBooks).VerifyContactBook({}, "alice", "secret", {}); }),
              "NotSupportedException: ") << "nothing listed yet";
    EXPECT_EQ(FailureText([&] { DavClient(DavSync::kCalendars).VerifyContactBook({}, "alice", "secret", {}); }),
              "NotSupportedException: ");
    EXPECT_TRUE(fake_->Requests().empty());
    // An entry without a card is an empty pair, which the listing check refuses.
    DavSync one = ListedBook();
    // Here the one-book condition is met, so the failure comes from the entries: this one holds no
    // contact, and it must not be skipped silently.
    EXPECT_EQ(FailureText([&] { one.VerifyContactBook({DavEntry{}}, "alice", "secret", {}); }), "InvalidDataException: ");
}

TEST_F(DavWriteFake, AStoppedWriteSendsNothing) {
    DavSync sync = ListedBook();
    std::stop_source stop;
    // The stop is requested before the first call, so each operation must look at its token before
    // it sends anything. The last entry uses a client without a listing, for which even discovery
    // would be a request too many.
    stop.request_stop();
    const std::string card = Url("/dav/home/book/c1.vcf");
    const std::vector<std::function<void()>> writes = {
        [&] { sync.SaveResource(std::nullopt, std::nullopt, kCard, "alice", "secret", stop.get_token()); },
        [&] { sync.SaveResource(card, "\"1\"", kCard, "alice", "secret", stop.get_token()); },
        [&] { sync.DeleteResource(card, "\"1\"", "alice", "secret", stop.get_token()); },
        [&] { sync.CopyContactVerified(kCard, "alice", "secret", stop.get_token()); },
        [&] { DavClient(DavSync::kAddressBooks).SaveResource(card, "\"1\"", kCard, "alice", "secret", stop.get_token()); },
    };
    for (const auto& write : writes) EXPECT_THROW(write(), OperationCanceledException);
    EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(DavWriteFake, AReadOnlyAgendaIsNeverWritten) {
    // The user name and password are empty in the calls below because this account signs in with
    // the token in its secrets.
    DavSync agenda(GoogleMail::ProfileFor("jean@gmail.com"), DavSync::kCalendars, DavSync::SharedHttp(),
                   testing::GoogleSecrets(),
                   RemoteAgenda{"team", "Équipe", "#336699", false});
    const CalendarFile event(kEvent, std::string("https://www.googleapis.com/calendar/v3/calendars/team/events/e1"),
                             std::string("\"1\""));
    // The refusal has to come first in every path. The last entry passes an event that is no
    // block, which elsewhere fails as invalid data, and an authorize callback that fails the test
    // if it runs: the read-only answer must precede both.
    const std::vector<std::function<void()>> writes = {
        [&] { agenda.SaveResource(std::nullopt, std::nullopt, kEvent, "", "", {}); },
        [&] { agenda.SaveResource(*event.Url(), event.ETag(), kEvent, "", "", {}); },
        [&] { agenda.DeleteResource(*event.Url(), event.ETag(), "", "", {}); },
        [&] { agenda.DeleteEvent(event, "", "", {}, true); },
        [&] { agenda.WriteBlock(event, "", "", [] { ADD_FAILURE() << "authorized"; }, {}); },
    };
    for (const auto& write : writes)
        EXPECT_EQ(FailureText(write), "UnauthorizedAccessException: Agenda en lecture seule.");
    EXPECT_TRUE(fake_->Requests().empty());
}


// A weekly series in a named zone with one occurrence moved.
std::string MovedOccurrence() {
    testing::LocalZone zone("Europe/Paris");
    const CalendarFile weekly(testing::Fixture("weekly-zoned.ics"));
    // The third occurrence is the one that moves. Start and end both shift by 90 minutes, so its
    // length stays the same, and the result holds the series and the override as two event blocks.
    const auto occurrences = weekly.Between(testing::At(2024, 1, 1), testing::At(2025, 1, 1)).ToVector();
    return CalendarFile::ChangeOccurrence(weekly, *occurrences[2].Start, "Cours déplacé", "Amphi C",
                                          occurrences[2].Start->AddMinutes(90), occurrences[2].End->AddMinutes(90), false)
        .Raw();
}

TEST_F(DavWriteFake, AnEventCopyThatLostAnOverrideFails) {
    testing::DavLayout(*fake_, CalendarCollection("/dav/home/cal/", ""));
    DavSync calendars = DavClient(DavSync::kCalendars);
    const CalendarFile series(MovedOccurrence());
    // Without a rule this copy must succeed, which ties the failure below to the lost block and
    // not to the series itself.
    calendars.CopyEvent(series, "alice", "secret", {});
    // The temporary stream closes at the end of the statement, so the rule is on disk before the
    // next PUT. The second event block is the moved occurrence; without it the series would still
    // be valid but show that lesson at its old time. The fake answers 201 all the same, so it
    // takes the read-back to notice.
    std::ofstream(fake_->Root() / "drop.txt") << "VEVENT 2";
    EXPECT_THROW(calendars.CopyEvent(series, "alice", "secret", {}), InvalidDataException);
    // Events with participants are never copied, nor into an address book.
    const CalendarFile meeting(std::regex_replace(kEvent, std::regex("SUMMARY"), "ATTENDEE:mailto:b@example.test\r\nSUMMARY"));
    EXPECT_THROW(calendars.CopyEvent(meeting, "alice", "secret", {}), NotSupportedException);
    EXPECT_THROW(DavClient(DavSync::kAddressBooks).CopyEvent(series, "alice", "secret", {}), NotSupportedException);
    // Into a Google calendar only what the Calendar API holds: a property outside its list is refused
    // before anything is sent.
    DavSync google(GoogleMail::ProfileFor("jean@gmail.com"), DavSync::kCalendars, DavSync::SharedHttp(),
                   testing::GoogleSecrets());
    // The event is the plain one plus a single extension property, so that property alone can
    // cause the refusal.
    const CalendarFile custom(std::regex_replace(kEvent, std::regex("SUMMARY"), "X-TWK-ROOM:4\r\nSUMMARY"));
    fake_->ClearRequests();
    EXPECT_THROW(google.CopyEvent(custom, "", "", {}), NotSupportedException);
    EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(DavWriteFake, AnEditedEventCountsOnlyOnceReadBackWithItsMeaning) {
    testing::DavLayout(*fake_, CalendarCollection("/dav/home/cal/", ""));
    DavSync calendars = DavClient(DavSync::kCalendars);
    const std::string path = "/dav/home/cal/e1.ics";
    const CalendarFile edited(kEvent);
    // The scripted PUT stores nothing, so the GET below decides what the server seems to have
    // kept.
    Answer("PUT", path, 204);
    // The server keeps the event in its own order and tells its new tag: the same meaning.
    Answer("GET", path, 200,
           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Réunion\r\nDTEND:20260105T110000Z\r\n"
           "DTSTART:20260105T100000Z\r\nUID:e1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
           {{"ETag", "\"8\""}});
    // The tag handed in is the one for If-Match. The returned file carries "8" from the read-back,
    // which is the tag the next edit has to name.
    const CalendarFile stored = calendars.SaveEventVerified(Url(path), std::string("\"7\""), edited, "alice", "secret", {});
    EXPECT_EQ(stored.Url(), Url(path));
    EXPECT_EQ(stored.ETag(), "\"8\"");
    const auto sent = Writes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Method, "PUT");
    EXPECT_EQ(sent[0].Headers.at("if-match"), "\"7\"");
    EXPECT_EQ(sent[1].Method, "GET");
    // A server that stored another title answered 2xx all the same: not confirmed.
    Answer("GET", path, 200, std::regex_replace(kEvent, std::regex("SUMMARY:Réunion"), "SUMMARY:Réunion (copie)"),
           {{"ETag", "\"9\""}});
    // The write is confirmed by comparing the event read back with the one sent, so a 204 followed
    // by a different title throws. The change may well be on the server by then; the exception
    // says that it does not hold what was asked for.
    EXPECT_THROW(calendars.SaveEventVerified(Url(path), std::string("\"8\""), edited, "alice", "secret", {}),
                 InvalidDataException);
}

TEST_F(DavWriteFake, ABlockIsWrittenOnlyInsideTheCalendarAndMustComeBackTheSame) {
    testing::DavLayout(*fake_, CalendarCollection("/dav/home/cal/", ""));
    DavSync calendars = DavClient(DavSync::kCalendars);
    // The calendar has to be known before a block can be judged to lie inside it, and reading now
    // keeps discovery out of the requests counted below.
    calendars.Read("alice", "secret", {}, true, false);
    const CalendarFile::BusySlot slot{DateTime::Of(2027, 2, 2, 8, 0, 0, DateKind::Utc),
                                      DateTime::Of(2027, 2, 2, 9, 0, 0, DateKind::Utc), std::nullopt, std::nullopt};
    const CalendarFile block = slot.Mirror("Occupé", Url("/dav/home/cal/"));
    int authorized = 0;
    // WriteBlock calls this before its PUT, as the caller's last chance to stop the write by
    // throwing.
    const DavSync::Authorize count = [&] { ++authorized; };
    fake_->ClearRequests();
    // The block has no tag yet, so it is sent as a creation and comes back with the tag of its
    // read-back. The fake adds PRODID and REV to what it stores, so the comparison cannot be one
    // of bytes.
    const CalendarFile stored = calendars.WriteBlock(block, "alice", "secret", count, {});
    EXPECT_EQ(authorized, 1);
    EXPECT_EQ(stored.Url(), block.Url());
    ASSERT_TRUE(stored.ETag());
    auto writes = Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].Headers.at("if-none-match"), "*");
    EXPECT_EQ(writes[1].Method, "GET");

    // The server shows a property that was not sent, or no strong tag: not the block written.
    const std::string path = block.Url()->substr(Url("").size());
    std::string rewritten = block.Raw();
    rewritten.insert(rewritten.find("TRANSP:"), "LOCATION:Ailleurs\r\n");
    Answer("GET", path, 200, rewritten, {{"ETag", "\"9\""}});
    // The PUT is still taken by the handler, but the scripted GET wins over its store and shows a
    // location that was never sent. In a block that is an error, whereas a contact copy tolerates
    // additions.
    EXPECT_THROW(calendars.WriteBlock(stored, "alice", "secret", count, {}), InvalidDataException);
    Answer("GET", path, 200, block.Raw(), {{"ETag", "W/\"9\""}});
    EXPECT_THROW(calendars.WriteBlock(stored, "alice", "secret", count, {}), InvalidDataException);

    // Refused before any request: a target outside the calendar, an event that is no block, a
    // block with participants, a refusal of the authorize step.
    fake_->ClearRequests();
    // Each of the three breaks one condition: the address, the content of the event, and the
    // absence of participants. The third keeps the address of the real block, so its place cannot
    // be the reason.
    const std::vector<CalendarFile> refused = {
        block.WithUrl(Url("/dav/home/other/x.ics")),
        CalendarFile(kEvent, Url("/dav/home/cal/e1.ics")),
        CalendarFile(std::regex_replace(block.Raw(), std::regex("TRANSP"), "ATTENDEE:mailto:b@example.test\r\nTRANSP"),
                     block.Url()),
    };
    for (const CalendarFile& file : refused)
        EXPECT_THROW(calendars.WriteBlock(file, "alice", "secret", count, {}), InvalidDataException) << file.Raw();
    // This block would be acceptable, so the flow reaches the callback. Its exception must come
    // out unchanged and must leave no PUT behind.
    EXPECT_THROW(calendars.WriteBlock(block.WithUrl(Url("/dav/home/cal/n.ics")), "alice", "secret",
                                      [] { throw OperationCanceledException(); }, {}),
                 OperationCanceledException);
    EXPECT_TRUE(Writes().empty());
    // The same meaning written otherwise is the same block; a participant never is.
    std::string sorted = block.Raw();
    const std::string transp = "TRANSP:OPAQUE\r\n";
    sorted.erase(sorted.find(transp), transp.size());
    // The offset 14 is the length of "BEGIN:VEVENT" plus its line end, so TRANSP becomes the first
    // property of the event. It was erased first, so the text still holds it once and differs in
    // order alone.
    sorted.insert(sorted.find("BEGIN:VEVENT\r\n") + 14, transp);
    EXPECT_TRUE(DavSync::SameBlock(block, CalendarFile(sorted)));
    EXPECT_FALSE(DavSync::SameBlock(block, refused[2]));
}

TEST_F(DavWriteFake, AReplicaWriteTheServerKeptAtItsOldVersionFails) {
    DavSync book = ListedBook();
    // Target and source have different UIDs and the same name and address, so they can be paired
    // as one person's card on two servers.
    const std::string targetText = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:t-1\r\nFN:Anne Martin\r\nEMAIL:anne@example.test\r\nEND:VCARD\r\n";
    const ContactCard target = book.CopyContactVerified(targetText, "alice", "secret", {});
    const std::string sourceText = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:s-1\r\nFN:Anne Martin\r\nEMAIL:anne@example.test\r\nEND:VCARD\r\n";
    const ContactCard source = ContactCard::Parse(sourceText, "https://other.example.test/a/s.vcf", "\"a1\"");
    const auto pair = ContactReplication::Pair("espace-1", 0, source, 1, target);
    ASSERT_TRUE(pair);
    // Nothing to bring over: nothing written.
    fake_->ClearRequests();
    // The target is read afresh to see whether it moved on, and since the two cards agree the pair
    // comes back unchanged without a PUT.
    EXPECT_EQ(book.UpdateReplica(*pair, source, target, "alice", "secret", {}, {}), *pair);
    EXPECT_EQ(Writes().size(), 1u);  // the fresh read
    const ContactCard moved = ContactCard::Parse(
        std::regex_replace(sourceText, std::regex("anne@"), "anne.martin@"), source.Url, "\"a2\"");
    // The fake builds its tag from the number of stored resources. Replacing one leaves that
    // number as it was, so a card stored under "s3" would come back as "s3" although its text
    // changed. An unchanged tag after a write gives no proof of a new version, so the update fails
    // after its read-back.
    EXPECT_THROW(book.UpdateReplica(*pair, moved, target, "alice", "secret", {}, {}), InvalidDataException);
    EXPECT_EQ(Writes().back().Method, "GET");
    // The last two requests are the PUT and then the GET, which shows that the failure came after
    // the write and not from a check before it.
    EXPECT_EQ(Writes()[Writes().size() - 2].Method, "PUT");
}

}  // namespace
}  // namespace tarnwick
