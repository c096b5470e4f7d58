// The organizer sync's comparisons: SameEntries over 10,000 contacts that were read apart (equal cards),
// target 5 ms, and the same cards with their fields in another order beside it; and one sync of a 5,000-event calendar whose server answer is
// what the cache holds, which must write nothing to the store (its time is printed beside).
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "calendar/InboxServices.h"
#include "calendar/SameEntries.h"
#include "calendar/tests/OrganizerWindow.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<DavEntry> Contacts(int count, bool reversed) {
    std::vector<DavEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        ContactFields fields;
        std::vector<ContactFields::Entry> values{{"FN", "Person " + n},       {"N.0", "Person"},
                                                 {"N.1", n},                  {"EMAIL", "p" + n + "@example.test"},
                                                 {"EMAIL:type", "INTERNET"},  {"TEL", "+41 79 000 " + n},
                                                 {"ORG.0", "Example"},        {"NOTE", "Met at the fair"}};
        // NOTE is then set first and FN last. Each key occurs once in the list, so the order of
        // the Set calls cannot change which value a key ends with.
        if (reversed) std::reverse(values.begin(), values.end());
        for (auto& [key, value] : values) fields.Set(key, value);
        DavEntry entry;
        entry.Title = "Person " + n;
        entry.Detail = "p" + n + "@example.test";
        entry.Contact = ContactCard(std::move(fields), "https://dav.example.test/book/" + n + ".vcf", "\"" + n + "\"",
                                    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + n + "\r\nEND:VCARD\r\n");
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Event 12 has the UID e12@bench and the file e12.ics. All events share one hour, so the UID,
// summary, file and quoted number are what tells them apart.
DavEntry Event(int i) {
    const std::string n = std::to_string(i);
    return CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e" + n + "@bench\r\nSUMMARY:Réunion " + n +
                            "\r\nDTSTART:20270105T090000\r\nDTEND:20270105T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                        "https://dav.example.test/cal/e" + n + ".ics", "\"" + n + "\"")
        .Master();
}

int Run() {
    bool ok = true;
    const auto a = Contacts(10'000, false);
    // The caller builds b before the clock starts, so only the comparison is timed; the median of
    // nine rounds keeps one slow round from deciding the figure.
    const auto time = [&a](const std::vector<DavEntry>& b) {
        std::vector<double> times;
        for (int round = 0; round < 9; ++round) {
            const auto start = Clock::now();
            // A comparison that stopped early at a difference would be quick and pass for a good
            // time, so a negative answer ends the bench instead.
            if (!SameEntries(a, b)) throw std::runtime_error("the contacts should compare as the same");
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        return testing::Median(times);
    };
    ok &= testing::ReportCeiling("SameEntries, 10,000 equal contacts read apart", time(Contacts(10'000, false)), 5, "ms");
    std::printf("%-52s %9.1f ms\n", "the same with every card's fields in another order", time(Contacts(10'000, true)));

    testing::OrganizerWindow window;
    Profile profile;
    profile.Address = "ann@example.test";
    profile.Incoming = {"dav.example.test", 993, false, "ann"};
    profile.Outgoing = {"dav.example.test", 465, false, "ann"};
    window.Add(profile, AccountSecret(nullptr, nullptr, "secret", "secret"));
    std::vector<DavEntry> events;
    for (int i = 0; i < 5'000; ++i) events.push_back(Event(i));
    // The events are in the store before the services load, under account 0, the one added above;
    // the stubbed answer is later read back from the same place.
    window.MutableStore()->SetDav(0, organizer::kCalendars, true, events);
    bool loaded = false;
    window.Services().LoadServices(0, [&] { loaded = true; });
    if (!WaitUntil([&] { return loaded; })) throw std::runtime_error("the services did not load");
    // The server answers what the cache holds, read apart from the state's copy.
    const auto answer = window.Store()->GetDav(0, organizer::kCalendars).Items;
    // Stands in for the server read, so it has to be set before SyncService is called. The list is
    // captured by value and does not depend on later changes in the store.
    window.ServicesFeature().readService = [answer](const InboxServices::ServiceRead&, std::stop_token) {
        return InboxServices::ReadResult{answer, std::nullopt};
    };
    bool done = false;
    const auto start = Clock::now();
    // The time runs until the completion callback has been seen, so it includes the turns of the
    // event loop in between.
    window.Services().SyncService(0, organizer::kCalendars, true, false, false, [&] { done = true; });
    if (!WaitUntil([&] { return done; })) throw std::runtime_error("the sync did not end");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The ceiling is zero, so a single write fails the bench. The counter is read only after the
    // sync has reported its end.
    ok &= testing::ReportCeiling("store writes, no-change sync of 5,000 events", window.ServicesFeature().EntryWrites(),
                                 0, "writes");
    std::printf("%-52s %9.1f ms\n", "no-change sync of 5,000 events (read stubbed)", ms);
    // Tasks still in the pool finish here, while the window and its store exist; both are
    // destroyed when Run returns.
    QThreadPool::globalInstance()->waitForDone();
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("organizer_sync_bench", tarnwick::Run); }
