// The Graph request layer and the reads against the fake Graph: ids in paths, entity tags, item keys,
// which next links are followed and which refused before anything is sent, exact statuses, the
// verified deletion, the calendar list and the fixed window of a calendar read, and which events the
// program takes for the user's own.
#include <gtest/gtest.h>

#include "cloud/VaultJsonReader.h"
#include "graph/tests/GraphSuite.h"
#include "support/KeyringPeer.h"

// Checks how MicrosoftOrganizer builds requests and how strictly it takes the answers, mostly
// through the calendar list, the simplest paged read. Many tests put a set answer on one exact
// address with Answer, call the organizer and then count the requests, which shows whether a
// refusal came before or after something was sent. The same paging is then tried on calendar
// events. Plain TEST cases cover static rules and need no server.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using nlohmann::json;
using Suite = testing::GraphSuite;

// The exact query of the calendar list. Set answers are matched on it, so a change to the
// requested members must be made here as well.
constexpr const char* kListing = "calendars?$select=id,name,hexColor,isDefaultCalendar,canEdit&$top=100";

// Gives an absolute address on the service root, the form in which Graph sends its next links.
std::string Link(const std::string& path) {
    return std::string(MicrosoftOrganizer::kServiceRoot) + "v1.0/me/" + path;
}

// A null colour or canEdit leaves the member out altogether, which is how the tests express a
// missing value.
json Calendar(const std::string& id, bool isDefault, json color = "#12ab9F", json canEdit = true) {
    json calendar = {{"id", id}, {"name", "Agenda " + id}, {"isDefaultCalendar", isDefault}};
    if (!color.is_null()) calendar["hexColor"] = color;
    if (!canEdit.is_null()) calendar["canEdit"] = canEdit;
    return calendar;
}

TEST(GraphShared, IdsEntityTagsAndKeys) {
    // Ids may contain /, + and =, which would otherwise change the path. Letters, digits and - . _
    // ~ stay as they are, and é becomes its two UTF-8 bytes.
    EXPECT_EQ(MicrosoftOrganizer::ItemSegment("AAMk/x+y=="), "AAMk%2Fx%2By%3D%3D");
    EXPECT_EQ(MicrosoftOrganizer::ItemSegment("a-b.c_d~é"), "a-b.c_d~%C3%A9");
    // A path made of . or .. would be resolved to another address. The last control character is
    // U+0085, two bytes in UTF-8, so a test of single bytes below 0x20 would miss it.
    for (const std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a\nb"),
                                  std::string("a\x7f"), std::string("a\xc2\x85"), std::string(2049, 'a')})
        EXPECT_THROW(MicrosoftOrganizer::ItemSegment(bad), InvalidDataException) << bad.size();
    // 2048 characters are the most allowed; the case above with 2049 fails.
    EXPECT_NO_THROW(MicrosoftOrganizer::ItemSegment(std::string(2048, 'a')));

    struct Tag {
        std::optional<std::string> text;
        bool versioned;
    };
    // A tag needs quotes at both ends, with at most a capital W/ before them, and no quote or
    // control character inside. An empty quoted tag is valid; * names no version.
    for (const Tag& t : {Tag{"\"abc\"", true}, Tag{"W/\"12\"", true}, Tag{"\"\"", true}, Tag{"*", false},
                         Tag{std::nullopt, false}, Tag{"abc", false}, Tag{"\"a\tb\"", false}, Tag{"W/abc", false},
                         Tag{"\"a\"b\"", false}, Tag{"w/\"1\"", false}})
        EXPECT_EQ(MicrosoftOrganizer::Versioned(t.text), t.versioned) << t.text.value_or("(none)");

    // Text trims its value and treats null and a missing member alike as empty. A value of another
    // type is an error, not an empty text.
    EXPECT_EQ(MicrosoftOrganizer::Text(json{{"a", "  x  "}}, "a"), "x");
    EXPECT_EQ(MicrosoftOrganizer::Text(json{{"a", nullptr}}, "a"), "");
    EXPECT_EQ(MicrosoftOrganizer::Text(json::object(), "a"), "");
    EXPECT_THROW(MicrosoftOrganizer::Text(json{{"a", 1}}, "a"), JsonException);
    // A conflict found by the program itself carries 412, the status a server gives when If-Match
    // fails, so callers handle both in the same way.
    EXPECT_EQ(MicrosoftOrganizer::Conflict().StatusCode(), 412);
}

class GraphRead : public Suite {};

TEST_F(GraphRead, ItemKeysIgnoreTheAddressCaseAndSessionsMustMatch) {
    Profile upper = *profile_;
    // Only the case of the address differs. Keys must stay equal, or entries cached under one
    // spelling would not be found under the other.
    upper.Address = "Anne@Contoso.Example";
    const MicrosoftOrganizer a = Organizer();
    const MicrosoftOrganizer b(upper, *secret_, MicrosoftOrganizer::SharedHttp());
    EXPECT_EQ(a.ItemKey("AAMk="), b.ItemKey("AAMk="));
    EXPECT_NE(a.ItemKey("AAMk="), a.ItemKey("AAMk=="));
    // 64 hex digits stand for 256 bits. They are uppercase, unlike the lowercase digits of a
    // creation mark.
    EXPECT_EQ(a.ItemKey("x").size(), 64u);
    EXPECT_EQ(a.ItemKey("x").find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // The secret belongs to the other account, so the constructor refuses the pair before a
    // request can go out with the wrong token. An empty secret is refused in the same way.
    Profile other = MicrosoftMail::ProfileFor("bob@contoso.example", false);
    EXPECT_THROW(MicrosoftOrganizer(other, *secret_, MicrosoftOrganizer::SharedHttp()), InvalidOperationException);
    EXPECT_THROW(MicrosoftOrganizer(*profile_, AccountSecret(), MicrosoftOrganizer::SharedHttp()),
                 InvalidOperationException);
}

TEST_F(GraphRead, RequestsCarryTheTokenAndImmutableIds) {
    graph_->Configure(Mailbox());
    // The mailbox has just its default calendar, which the list leaves out, hence the empty
    // result.
    EXPECT_TRUE(Organizer().Calendars(false, {}).empty());
    const auto sent = graph_->Server().Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Target, "/v1.0/me/" + std::string(kListing));
    EXPECT_TRUE(sent[0].Headers.at("authorization").starts_with("Bearer at-"));
    // With immutable ids an item keeps its id when it moves to another folder, so keys derived
    // from the id stay valid.
    EXPECT_EQ(sent[0].Headers.at("prefer"), "IdType=\"ImmutableId\"");

    // The fake refuses a token of another user as Graph does; the failure keeps its status.
    json mailbox = Mailbox();
    mailbox["user"] = "bob@contoso.example";
    graph_->Configure(mailbox);
    try {
        Organizer().Calendars(false, {});
        ADD_FAILURE();
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 401);
    }
}

// Next links: each case is the link of a first page, whether the page it names may be requested, and
// whether the read succeeds.
TEST_F(GraphRead, NextLinksMayChangeOnlyTheQuery) {
    graph_->Configure(Mailbox());
    struct Case {
        const char* what;
        json link;
        bool followed;
    };
    const Case cases[] = {
        {"the query only", Link("calendars?$skip=1"), true},
        {"another host", "https://graph.example.com/v1.0/me/calendars?$skip=1", false},
        {"another port", "https://graph.microsoft.com:444/v1.0/me/calendars?$skip=1", false},
        {"plain http", "http://graph.microsoft.com/v1.0/me/calendars?$skip=1", false},
        {"user information", "https://eve@graph.microsoft.com/v1.0/me/calendars?$skip=1", false},
        {"a fragment", Link("calendars?$skip=1#x"), false},
        {"another path", Link("contacts?$skip=1"), false},
        {"a longer path", Link("calendars/x?$skip=1"), false},
        {"the first page again", Link(kListing), false},
        {"null", nullptr, false},
        {"not an address", "calendars?$skip=1", false},
    };
    // The first page holds the default calendar and the link under test; the second holds B. A
    // good link therefore gives one calendar after two GETs. A bad one must throw after a single
    // GET, which proves that the page it names was never requested.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json first = {{"value", {Calendar(kDefault, true)}}, {"@odata.nextLink", c.link}};
        graph_->Server().Answer("GET", "/v1.0/me/" + std::string(kListing), 200, first.dump());
        graph_->Server().Answer("GET", "/v1.0/me/calendars?$skip=1", 200,
                                json{{"value", {Calendar("B", false)}}}.dump());
        graph_->Server().ClearRequests();
        if (c.followed) {
            EXPECT_EQ(Organizer().Calendars(false, {}).size(), 1u);
        } else {
            EXPECT_THROW(Organizer().Calendars(false, {}), InvalidDataException);
        }
        EXPECT_EQ(Count("GET"), c.followed ? 2u : 1u);
    }
    graph_->Configure(Mailbox());
}

TEST_F(GraphRead, APageNeedsExactly200AndConsistentItems) {
    // Each case brings its own check, because the exception type tells the failures apart: broken
    // content, an HTTP status, a missing member or unreadable JSON.
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::function<void(const MicrosoftOrganizer&)> expect;
    };
    const auto invalid = [](const MicrosoftOrganizer& o) { EXPECT_THROW(o.Calendars(false, {}), InvalidDataException); };
    const json one = Calendar(kDefault, true);
    // An item otherwise valid but marked as removed, as in the answer to a delta query, which a
    // plain listing must not contain.
    json removed = one;
    removed["@removed"] = {{"reason", "deleted"}};
    const Case cases[] = {
        {"203", 203, json{{"value", {one}}}.dump(), invalid},
        {"204", 204, "", invalid},
        {"a redirect is not followed", 302, "",
         [](const MicrosoftOrganizer& o) {
             // The Location header points to the contacts. Had the redirect been followed, the
             // caller would not see the status 302.
             try {
                 o.Calendars(false, {});
                 ADD_FAILURE();
             } catch (const HttpRequestException& e) {
                 EXPECT_EQ(e.StatusCode(), 302);
             }
         }},
        {"an item without id", 200, json{{"value", {one, {{"name", "x"}}}}}.dump(), invalid},
        {"the same id twice", 200, json{{"value", {one, one}}}.dump(), invalid},
        {"a removed item", 200, json{{"value", {removed}}}.dump(), invalid},
        {"an error member", 200, json{{"value", {one}}, {"error", {{"code", "x"}}}}.dump(), invalid},
        {"a delta link", 200, json{{"value", {one}}, {"@odata.deltaLink", Link("calendars")}}.dump(), invalid},
        {"no value", 200, "{}",
         [](const MicrosoftOrganizer& o) { EXPECT_THROW(o.Calendars(false, {}), KeyNotFoundException); }},
        {"not JSON", 200, "{",
         [](const MicrosoftOrganizer& o) { EXPECT_THROW(o.Calendars(false, {}), JsonException); }},
    };
    graph_->Configure(Mailbox());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph_->Server().Answer("GET", "/v1.0/me/" + std::string(kListing), c.status, c.body, "application/json",
                                c.status == 302 ? std::map<std::string, std::string>{{"Location", Link("contacts")}}
                                                : std::map<std::string, std::string>{});
        c.expect(Organizer());
    }
    // The same address with a proper page works again, so the failures above came from the answers
    // and left nothing behind.
    graph_->Server().Answer("GET", "/v1.0/me/" + std::string(kListing), 200, json{{"value", {one}}}.dump());
    EXPECT_TRUE(Organizer().Calendars(false, {}).empty());
}

TEST_F(GraphRead, TheTwoThousandFirstPageIsNeverRead) {
    json calendars = json::array({Calendar(kDefault, true)});
    // With the default calendar this makes 2001 items, and one item per page makes 2001 pages. The
    // read stops after 2000 GETs and throws, because a partial list would look complete.
    for (int i = 0; i < 2000; ++i) calendars.push_back(Calendar("c" + std::to_string(i), false));
    json mailbox = Mailbox();
    mailbox["calendars"] = calendars;
    mailbox["page_size"] = 1;
    graph_->Configure(mailbox);
    EXPECT_THROW(Organizer().Calendars(false, {}), InvalidDataException);
    EXPECT_EQ(Count("GET"), 2000u);
    // 2,000 pages in all are read whole.
    calendars.erase(calendars.size() - 1);
    // One calendar fewer gives exactly 2000 pages. The result has 1999 entries, as the default
    // calendar is left out.
    mailbox["calendars"] = calendars;
    graph_->Configure(mailbox);
    EXPECT_EQ(Organizer().Calendars(false, {}).size(), 1999u);
}

TEST_F(GraphRead, OneDefaultCalendarColoursAndWriteRights) {
    graph_->Configure(Mailbox());
    const auto list = [](json calendars) {
        graph_->Server().Answer("GET", "/v1.0/me/" + std::string(kListing), 200, json{{"value", calendars}}.dump());
        return Organizer().Calendars(false, {});
    };
    const auto agendas = list({Calendar("A", false, "#12ab9F", true), Calendar(kDefault, true, "bad", nullptr),
                               Calendar("B", false, "#12ab9", false), Calendar("C", false, "12ab9F0", "true"),
                               Calendar("D", false, "#12ab9G", nullptr), Calendar("E", false, nullptr, true)});
    // A colour needs # and six hex digits. "#12ab9" is too short, "12ab9F0" lacks the # and G is
    // no hex digit, so B, C and D get the fallback, like E without a colour. Write access needs a
    // real true: the text "true" and a missing member both give false.
    const std::vector<RemoteAgenda> expected{{"A", "Agenda A", "#12ab9F", true},
                                             {"B", "Agenda B", "#2563EB", false},
                                             {"C", "Agenda C", "#2563EB", false},
                                             {"D", "Agenda D", "#2563EB", false},
                                             {"E", "Agenda E", "#2563EB", true}};
    EXPECT_EQ(agendas, expected);
    // The default calendar's own name and id are not checked.
    EXPECT_TRUE(list({{{"id", "."}, {"isDefaultCalendar", true}}}).empty());
    // Exactly one default calendar is required: none and two both fail the listing.
    EXPECT_THROW(list({Calendar("A", false)}), InvalidDataException);
    EXPECT_THROW(list({Calendar("A", true), Calendar("B", true)}), InvalidDataException);
    // For the other calendars a missing default flag and one of the wrong type are different
    // errors, and neither is taken for false.
    EXPECT_THROW(list({Calendar(kDefault, true), {{"id", "A"}, {"name", "x"}}}), KeyNotFoundException);
    EXPECT_THROW(list({Calendar(kDefault, true), {{"id", "A"}, {"name", "x"}, {"isDefaultCalendar", "false"}}}),
                 JsonException);
    // Outside the default calendar a missing name or an id that cannot form a path fails the whole
    // list.
    EXPECT_THROW(list({Calendar(kDefault, true), {{"id", "A"}, {"isDefaultCalendar", false}}}), InvalidDataException);
    EXPECT_THROW(list({Calendar(kDefault, true), Calendar("..", false)}), InvalidDataException);
}

TEST_F(GraphRead, TheWindowRunsFromTwelveMonthsBackToTwentyFourAhead) {
    graph_->Configure(Mailbox());
    struct Case {
        int year, month, day;
        const char* from;
        const char* to;
    };
    // Months are counted on the calendar and the day is cut to the month's last. From 29 February
    // 2028, twelve months back and twenty-four ahead both land on the 28th, since 2027 and 2030
    // are not leap years.
    for (const Case& c : {Case{2027, 3, 31, "2026-03-31", "2029-03-31"}, Case{2028, 2, 29, "2027-02-28", "2030-02-28"},
                          Case{2027, 1, 1, "2026-01-01", "2029-01-01"}}) {
        MicrosoftOrganizer organizer = Organizer();
        // The clock stands at 23:59, yet the window begins and ends at midnight, so the time of
        // day does not move it.
        const auto at = std::chrono::system_clock::time_point(
            std::chrono::seconds(DateTime::Of(c.year, c.month, c.day, 23, 59, 0).Seconds()));
        organizer.SetClock([at] { return at; });
        graph_->Server().ClearRequests();
        organizer.Read(1, false, false, {});
        ASSERT_EQ(Sent().size(), 1u);
        EXPECT_EQ(Sent()[0], "GET calendarView?startDateTime=" + std::string(c.from) +
                                 "T00:00:00Z&endDateTime=" + c.to + "T00:00:00Z&$top=200");
    }
    // A calendar id makes sense only for kind 1, the calendar; with kind 0 it is an error. Kind 2
    // does not exist.
    EXPECT_THROW(Organizer().Read(0, false, false, {}, "A"), ArgumentException);
    EXPECT_THROW(Organizer().Read(2, false, false, {}), ArgumentOutOfRangeException);
}

TEST_F(GraphRead, EventsOfTheWindowOnePerOccurrence) {
    json cancelled = testing::GraphFake::Event("E2", "Annulé", "2027-01-02T09:00:00", "2027-01-02T10:00:00");
    cancelled["isCancelled"] = true;
    json meeting = testing::GraphFake::Event("E3", "Réunion", "2027-01-03T09:00:00", "2027-01-03T10:00:00");
    // One attendee is enough to turn an appointment into a meeting and so take away the right to
    // edit it.
    meeting["attendees"] = json::array({{{"emailAddress", {{"address", "b@example.test"}}}}});
    graph_->Configure(Mailbox({testing::GraphFake::Event("E1", "Dentiste", "2027-01-01T09:00:00", "2027-01-01T10:00:00"),
                               cancelled, meeting}));
    const auto entries = Organizer().Read(1, false, false, {});
    // Three events are served and two come back, because the cancelled one is dropped.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Title, "Dentiste");
    EXPECT_TRUE(MicrosoftOrganizer::CanEditEvent(*entries[0].Event));
    EXPECT_EQ(entries[0].Event->Url(), "urn:tarnwick:graph:" + Organizer().ItemKey("E1"));
    // Another's meeting is shown, read-only.
    EXPECT_EQ(entries[1].Title, "Réunion");
    EXPECT_FALSE(MicrosoftOrganizer::CanEditEvent(*entries[1].Event));

    json broken = testing::GraphFake::Event("E4", "Sans état", "2027-01-04T09:00:00", "2027-01-04T10:00:00");
    // Without this member nobody can tell whether the event still stands. The read fails instead
    // of assuming that it does.
    broken.erase("isCancelled");
    graph_->Configure(Mailbox({broken}));
    EXPECT_THROW(Organizer().Read(1, false, false, {}), KeyNotFoundException);

    // An empty calendar is asked twice only when the caller wants it confirmed.
    graph_->Configure(Mailbox());
    graph_->Server().ClearRequests();
    // The third flag asks for confirmation, so the empty answer is followed by a second GET.
    // Below, the same flag with one event costs a single GET.
    EXPECT_TRUE(Organizer().Read(1, false, true, {}).empty());
    EXPECT_EQ(Count("GET"), 2u);
    graph_->Configure(Mailbox({testing::GraphFake::Event("E1", "Dentiste", "2027-01-01T09:00:00", "2027-01-01T10:00:00")}));
    graph_->Server().ClearRequests();
    EXPECT_EQ(Organizer().Read(1, false, true, {}).size(), 1u);
    EXPECT_EQ(Count("GET"), 1u);
}

TEST_F(GraphRead, NextLinksThatReencodeTheCalendarIdAreFollowed) {
    json mailbox = Mailbox();
    mailbox["calendars"].push_back(Calendar("AAMkOther==", false));
    json events = json::array();
    // Five events at two per page make three pages, hence the three requests expected below.
    for (int i = 0; i < 5; ++i)
        events.push_back(testing::GraphFake::Event("O" + std::to_string(i), "Cours " + std::to_string(i),
                                                   "2027-01-0" + std::to_string(i + 1) + "T09:00:00",
                                                   "2027-01-0" + std::to_string(i + 1) + "T10:00:00"));
    mailbox["events"]["AAMkOther=="] = events;
    mailbox["page_size"] = 2;
    mailbox["reencode"] = true;
    graph_->Configure(mailbox);
    EXPECT_EQ(Organizer().Read(1, false, false, {}, "AAMkOther==").size(), 5u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    // The program encodes the id's equals signs, while the fake's next link leaves them bare. Both
    // name the same path, so links have to be compared after decoding; comparing the raw text
    // would refuse the second page.
    EXPECT_TRUE(sent[0].starts_with("GET calendars/AAMkOther%3D%3D/calendarView?"));
    EXPECT_TRUE(sent[1].starts_with("GET calendars/AAMkOther==/calendarView?"));
}

TEST(GraphRules, PersonalEvents) {
    const json base = testing::GraphFake::Event("E1", "Dentiste", "2027-01-01T09:00:00", "2027-01-01T10:00:00");
    // The two results are separate rules. owner says the event is the user's own and not a
    // meeting; personal also requires its type and series members to agree. In this table personal
    // is never true without owner.
    struct Case {
        const char* what;
        json change;
        bool owner, personal;
    };
    // An occurrence or exception needs a series id other than its own id. A single event must have
    // neither a series id nor a recurrence rule, and a series master is owned but not personal.
    const Case cases[] = {
        {"a single appointment", json::object(), true, true},
        {"no subject", {{"subject", " "}}, false, false},
        {"a wildcard entity tag", {{"@odata.etag", "*"}}, false, false},
        {"cancelled", {{"isCancelled", true}}, false, false},
        {"another organizer", {{"isOrganizer", false}}, false, false},
        {"organizer missing", {{"isOrganizer", nullptr}}, false, false},
        {"an online meeting", {{"isOnlineMeeting", true}}, false, false},
        {"one attendee", {{"attendees", {{{"type", "required"}}}}}, false, false},
        {"two locations", {{"locations", {{{"displayName", "a"}}, {{"displayName", "b"}}}}}, false, false},
        {"one location", {{"locations", {{{"displayName", "a"}}}}}, true, true},
        {"locations not a list", {{"locations", "a"}}, false, false},
        {"a series master", {{"type", "seriesMaster"}, {"recurrence", {{"pattern", json::object()}}}}, true, false},
        {"an occurrence", {{"type", "occurrence"}, {"seriesMasterId", "S1"}}, true, true},
        {"an exception", {{"type", "exception"}, {"seriesMasterId", "S1"}}, true, true},
        {"an occurrence of itself", {{"type", "occurrence"}, {"seriesMasterId", "E1"}}, true, false},
        {"an occurrence without series", {{"type", "occurrence"}}, true, false},
        {"a single event of a series", {{"seriesMasterId", "S1"}}, true, false},
        {"a rule of its own", {{"recurrence", {{"pattern", json::object()}}}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json event = base;
        // Each case replaces members of the valid appointment, so one difference at a time decides
        // the result.
        for (const auto& [name, value] : c.change.items()) event[name] = value;
        // Null stands for a member that is absent here, so it is removed instead of being left in
        // the event as null.
        if (c.change.contains("isOrganizer") && c.change["isOrganizer"].is_null()) event.erase("isOrganizer");
        EXPECT_EQ(MicrosoftOrganizer::PersonalOwner(event), c.owner);
        EXPECT_EQ(MicrosoftOrganizer::PersonalEvent(event), c.personal);
    }
}

// DeleteVerified on answers set for one event's address.
TEST_F(GraphRead, VerifiedDeletion) {
    graph_->Configure(Mailbox());
    // The item's id is E=1, so its address has the encoded form, and the set answers must use the
    // same.
    const std::string item = "/v1.0/me/calendar/events/E%3D1";
    const json event = testing::GraphFake::Event("E=1", "Dentiste", "2027-01-01T09:00:00", "2027-01-01T10:00:00");
    // get and etag shape the first read, remove is the status of the DELETE, and after is the
    // status of the last read. deletes is the number of DELETE requests that may have gone out by
    // then.
    struct Case {
        const char* what;
        int get;
        std::string etag;
        int remove;
        int after;
        std::function<void(const std::function<void()>&)> expect;
        std::size_t deletes;
    };
    // Makes a check for one status: the call has to throw an HTTP error with exactly this code.
    const auto status = [](int code) {
        return [code](const std::function<void()>& call) {
            try {
                call();
                ADD_FAILURE();
            } catch (const HttpRequestException& e) {
                EXPECT_EQ(e.StatusCode(), code);
            }
        };
    };
    const auto invalid = [](const std::function<void()>& call) { EXPECT_THROW(call(), InvalidDataException); };
    const auto fine = [](const std::function<void()>& call) { EXPECT_NO_THROW(call()); };
    // The first two cases stop at the first read, with 404 or with 412 because W/"2" is not the
    // expected W/"1", so no DELETE goes out. The others send one. An answer of 200 instead of 204,
    // or an item still found afterwards, makes the deletion unproven and throws.
    const Case cases[] = {
        {"gone before", 404, "W/\"1\"", 204, 404, status(404), 0},
        {"changed meanwhile", 200, "W/\"2\"", 204, 404, status(412), 0},
        {"200 for 204", 200, "W/\"1\"", 200, 404, invalid, 1},
        {"still there after", 200, "W/\"1\"", 204, 200, invalid, 1},
        {"gone after", 200, "W/\"1\"", 204, 404, fine, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json served = event;
        served["@odata.etag"] = c.etag;
        graph_->Server().Answer("GET", item, c.get, c.get == 200 ? served.dump() : "{}");
        graph_->Server().Answer("DELETE", item, c.remove, "");
        graph_->Server().ClearRequests();
        int checks = 0;
        const auto call = [&] {
            // The order is read, compare tags, run the caller's check, delete, read again. The
            // last function switches the GET answer in between; without it the final read would
            // get the first answer again and the item would seem to be still there.
            Organizer().DeleteVerified(
                1, "calendar/events/", "E=1", "W/\"1\"", [] { return true; }, [&](const json&) { ++checks; }, {},
                [&] {
                    // After the last GET answers, the item is gone or not as the case says.
                    graph_->Server().Answer("GET", item, c.after, c.after == 200 ? served.dump() : "{}");
                });
        };
        c.expect(call);
        EXPECT_EQ(Count("DELETE"), c.deletes);
        // The caller's check runs once, and only on an item that was found with the expected tag.
        EXPECT_EQ(checks, c.get == 200 && c.etag == "W/\"1\"" ? 1 : 0);
    }
    // Not active: nothing is sent.
    graph_->Server().ClearRequests();
    EXPECT_THROW(Organizer().DeleteVerified(
                     1, "calendar/events/", "E=1", "W/\"1\"", [] { return false; }, [](const json&) {}, {}),
                 UnauthorizedAccessException);
    EXPECT_TRUE(Sent().empty());
    // A check that finds another copy stops before the DELETE.
    graph_->Server().Answer("GET", item, 200, event.dump());
    // The check runs between the read and the DELETE, so throwing from it is how a caller calls
    // off the deletion. Its exception reaches the caller unchanged in kind, as an HTTP error.
    EXPECT_THROW(Organizer().DeleteVerified(
                     1, "calendar/events/", "E=1", "W/\"1\"", [] { return true; },
                     [](const json&) { throw MicrosoftOrganizer::Conflict(); }, {}),
                 HttpRequestException);
    EXPECT_EQ(Count("DELETE"), 0u);
}

}  // namespace
}  // namespace tarnwick
