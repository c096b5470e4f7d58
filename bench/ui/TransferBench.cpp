// The import and export page: the plan one draw works out from memory (the book's `ContactIndex` and
// the calendar's UID set built again, the file's items checked against them, the preview), at 20,000
// book cards with a file of 5,000 cards and at 50,000 events with a file of 5,000 events, target 50 ms
// each; and 10,000 events imported into this computer's calendar by the window's import job in chunks
// of 50, printed as events per second. Medians of five rounds (three for the import).
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchEvents.h"
#include "calendar/tests/CalendarWindow.h"
#include "contacts/InboxContacts.h"
#include "shell/tests/TestApp.h"
#include "support/BenchMain.h"
#include "transfer/TransferImport.h"
#include "transfer/TransferPlan.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

ContactCard Card(int i) {
    const std::string n = std::to_string(i);
    return ContactCard(ContactFields{{"FN", "Personne " + n},
                                     {"N.0", "Nom" + n},
                                     {"EMAIL", "p" + n + "@example.test"},
                                     {"TEL", "+41 79 000 " + n}});
}

double Median(const std::function<void()>& work, int rounds = 5) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        work();
        times.push_back(Ms(start));
    }
    return testing::Median(times);
}

int Run() {
    App();
    // Cards: 20,000 in the book, a file of 5,000 of which half are already there.
    std::vector<Person> people;
    for (int i = 0; i < 20'000; ++i) people.push_back(Person{"Personne " + std::to_string(i), "", false, std::nullopt, Card(i), "x"});
    Transfer cards;
    cards.Source = -1;
    for (int i = 17'500; i < 22'500; ++i) cards.Cards.push_back(Card(i));
    TransferPlan plan;
    const double cardDraw = Median([&] {
        plan = TransferPlan::Of(cards, true, people, {});
        (void)plan.Preview();
    });
    std::printf("cards: %d to import, %d duplicates\n", plan.Items, plan.Duplicates);

    // Events: 50,000 in the calendars, a file of 5,000 of which half are already there.
    std::vector<CalendarFile> known;
    for (int i = 0; i < 50'000; ++i) known.push_back(bench::BenchEvent(0, i));
    const auto calendars = [&](const auto& each) {
        for (const CalendarFile& e : known) each(-1, e);
    };
    Transfer events;
    events.Source = -1;
    for (int i = 47'500; i < 52'500; ++i) events.Events.push_back(bench::BenchEvent(0, i));
    const double eventDraw = Median([&] {
        plan = TransferPlan::Of(events, false, {}, calendars);
        (void)plan.Preview();
    });
    std::printf("events: %d to import, %d duplicates\n", plan.Items, plan.Duplicates);

    // The import job over this computer's calendar.
    testing::CalendarStandIn w;
    InboxContacts contacts(w.window, ContactsFeatures{w.window.Services(), [](bool) {}, [] {}, [] { return true; },
                                                      [] { return 300.0; }, &w.window.Jobs()});
    TransferImport job(w.window, TransferImport::Window{w.window.Services(), w.window.Jobs(), contacts, w.calendar,
                                                        nullptr, nullptr, nullptr, [] { return false; }});
    std::vector<double> rates;
    for (int round = 1; round <= 3; ++round) {
        std::vector<CalendarFile> batch;
        for (int i = 0; i < 10'000; ++i) batch.push_back(bench::BenchEvent(round, i));
        bool done = false;
        const auto start = Clock::now();
        job.RunImport(-1, false, {}, std::move(batch), std::nullopt, [&] { done = true; });
        if (!WaitUntil([&] { return done; }, 300'000)) throw std::runtime_error("the import did not end");
        rates.push_back(10'000.0 / (Ms(start) / 1000.0));
    }
    if (w.window.Store()->LocalCalendarEvents().size() != 30'000) throw std::runtime_error("the import fell short");
    std::printf("local import: %d chunks of 50\n", job.Chunks());
    bool ok = testing::ReportCeiling("one page draw at 20,000 book cards and 5,000 file cards", cardDraw, 50, "ms");
    ok = testing::ReportCeiling("one page draw at 50,000 events and 5,000 file events", eventDraw, 50, "ms") && ok;
    std::printf("importing 10,000 local events in chunks of 50: %.0f events per second\n", testing::Median(rates));
    QThreadPool::globalInstance()->waitForDone();
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("transfer_bench", tarnwick::Run); }
