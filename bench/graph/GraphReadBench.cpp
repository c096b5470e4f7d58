// Reads of a Microsoft account's calendar and contacts from the fake Graph over TLS on loopback, each
// against its target: the pages a read asks for and the client's CPU time for it (the whole process;
// the fakes are other ones), median of the rounds:
// - 10,000 occurrences of the calendar view in 50 pages of 200: <= 300 ms;
// - 2,000 contacts of the main list in 10 pages of 200: <= 150 ms.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/MicrosoftClient.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "support/BenchMain.h"
#include "calendar/TimeZones.h"
#include "graph/MicrosoftOrganizer.h"
#include "signin/MicrosoftDesktopClient.h"
#include "signin/ProviderHttp.h"
#include "signin/tests/FollowingBrowser.h"
#include "support/GraphFake.h"
#include "support/MicrosoftIdentityFake.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using nlohmann::json;
// The page targets in Run follow from these counts at 200 a page: 10,000 / 200 = 50 and 2,000 /
// 200 = 10. Changing one means changing its target and label.
constexpr int kEvents = 10000;
constexpr int kContacts = 2000;
constexpr int kRounds = 5;
constexpr const char* kAnne = "anne@contoso.example";

// Takes a zero-based day and treats each month as 28 days, so no date is ever invalid. Day 299
// gives month 1 + 10 and day 1 + 19, so 2027-11-20. Days up to 335 stay within the year.
std::string Stamp(int day, int hour) {
    char text[32];
    std::snprintf(text, sizeof text, "2027-%02d-%02dT%02d:00:00", 1 + day / 28, 1 + day % 28, hour);
    return text;
}

// Spreads the events over 300 days, each lasting one hour. Event 301 falls on day 1 at hour 8 + 1,
// so it runs from 2027-01-02T09:00:00 to 10:00:00.
json Event(int i) {
    json event = testing::GraphFake::Event("AAMkAGI2TGuLAAA" + std::to_string(i) + "=", "Réunion d’équipe numéro " +
                                               std::to_string(i), Stamp(i % 300, 8 + i % 10), Stamp(i % 300, 9 + i % 10),
                                           false, i + 1);
    event["location"]["displayName"] = "Salle 4, deuxième étage";
    // Every third event belongs to one of 50 series, so the read also meets occurrences: event 153
    // joins series 3.
    if (i % 3 == 0) {
        event["type"] = "occurrence";
        event["seriesMasterId"] = "AAMkSeries" + std::to_string(i % 50) + "=";
    }
    // Independent of the series test above, so event 21 is both an occurrence and has an attendee.
    if (i % 7 == 0) event["attendees"] = json::array({{{"emailAddress", {{"address", "b@example.test"}}}}});
    return event;
}

// Counts every request the Graph fake has logged since it was last cleared. Token grants go to the
// identity fake, which has its own server, and do not show up here.
int Pages(testing::GraphFake& graph) {
    return static_cast<int>(graph.Server().Requests().size());
}

int Run() {
    // Fixes the local zone, so the figures do not depend on the machine's own setting.
    TimeZones::SetLocalId("Europe/Paris");
    testing::TestCa ca;
    // Each certificate carries the real host name, because the client still asks for that name and
    // only the connection is routed to the fake.
    testing::MicrosoftIdentityFake identity(ca.Issue("identity", {std::string("DNS:") + testing::MicrosoftIdentityFake::kHost}));
    testing::GraphFake graph(ca.Issue("graph", {std::string("DNS:") + testing::GraphFake::kHost}), identity.Server().Root());
    // The trust and both routes have to be in place before Connect, so that its requests for port
    // 443 of these hosts reach the fakes' ports on loopback.
    ProviderHttp::TrustForTests(ca.AuthorityPem());
    ProviderHttp::RouteForTests(testing::MicrosoftIdentityFake::kHost, 443, identity.Port());
    ProviderHttp::RouteForTests(testing::GraphFake::kHost, 443, graph.Port());
    ::setenv("TARNWICK_MICROSOFT_CLIENT_ID", "3f2504e0-4f89-41d3-9a0c-0305e82c3301", 1);
    testing::FollowingBrowser browser;
    MicrosoftSignInHook::Set(std::make_shared<MicrosoftDesktopClient>(browser));
    identity.AddUser(kAnne, "00000000-0000-0000-aaaa-000000000001", "9188040d-6c67-4c5b-b112-36a304b66dad");
    // Chooses who the next sign-in is for, so it has to come before Connect starts one.
    identity.NextUser(kAnne);
    auto [profile, secret] = MicrosoftMail::Connect(nullptr, false, {});
    const MicrosoftOrganizer organizer(profile, secret, MicrosoftOrganizer::SharedHttp());

    json events = json::array(), contacts = json::array();
    for (int i = 0; i < kEvents; ++i) events.push_back(Event(i));
    for (int i = 0; i < kContacts; ++i)
        contacts.push_back(testing::GraphFake::Contact("AAMkContact" + std::to_string(i) + "=", "Personne " + std::to_string(i), i + 1));
    // The events are keyed by the id of the one calendar declared above them; the two ids must
    // match for the calendar view to find them.
    graph.Configure({{"user", kAnne},
                     {"calendars", {{{"id", "AAMkDefault="}, {"name", "Calendrier"}, {"isDefaultCalendar", true}}}},
                     {"events", {{"AAMkDefault=", events}}},
                     {"contacts", {{"", contacts}}}});
    bool ok = true;
    // The tokens are fetched once before the rounds: their grants are the identity platform's cost.
    organizer.Read(1, false, false, {});
    // The first argument picks what is read: 0 for the contacts, 1 for the calendar, as the sizes
    // checked below show.
    organizer.Read(0, false, false, {});

    std::vector<double> calendar, book;
    int calendarPages = 0, bookPages = 0;
    for (int round = 0; round < kRounds; ++round) {
        graph.Server().ClearRequests();
        double start = testing::ProcessCpuMs();
        // The check runs inside the timed span, but it only compares a size. A short read throws
        // instead of passing as a fast one.
        if (organizer.Read(1, false, false, {}).size() != static_cast<std::size_t>(kEvents)) throw InvalidDataException();
        calendar.push_back(testing::ProcessCpuMs() - start);
        // Has to be read before the log is cleared for the contacts. Each round overwrites it, so
        // the last round's count is reported.
        calendarPages = Pages(graph);
        graph.Server().ClearRequests();
        start = testing::ProcessCpuMs();
        if (organizer.Read(0, false, false, {}).size() != static_cast<std::size_t>(kContacts)) throw InvalidDataException();
        book.push_back(testing::ProcessCpuMs() - start);
        bookPages = Pages(graph);
    }
    ok &= testing::ReportCeiling("10,000-occurrence calendar view: pages", calendarPages, 50, "requests");
    ok &= testing::ReportCeiling("10,000-occurrence calendar view: client CPU", testing::Median(calendar), 300, "ms");
    ok &= testing::ReportCeiling("2,000-contact main list: pages", bookPages, 10, "requests");
    ok &= testing::ReportCeiling("2,000-contact main list: client CPU", testing::Median(book), 150, "ms");
    // The hook outlives this function, while the browser given to its client is a local, so the
    // client is dropped before Run returns.
    MicrosoftSignInHook::Set(nullptr);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() {
    return tarnwick::testing::Guarded("graph_bench", tarnwick::Run);
}
