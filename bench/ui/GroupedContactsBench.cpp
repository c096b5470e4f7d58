// The grouped contacts view's building, which runs with every drawing of the view: 20,000 cards over three
// books (this device's and two accounts'), a third of the people in two books under the same address and
// a few with a telephone number only in common; the grouping's input made from the person list, the store's
// grouping with its person links, and the Filter step with an empty query. Target 100 ms (medians of 7)
// for a drawing after the first over the same cards, which takes the grouping before again, and for one
// that groups again (what a drawing after changed cards or decisions costs once); printed beside them:
// the first drawing, which writes every link, the share of a refresh after a sync that stays on the UI
// thread (the input read from the person list and the Filter step; the grouping runs on the pool), the
// grouping's parts, and the link rows the builds wrote (rows added, changed or removed in
// "person_links_v1").
#include <QCoreApplication>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "base/Files.h"
#include "contacts/GroupedContacts.h"
#include "contacts/Person.h"
#include "store/AccountCache.h"
#include "support/BenchMain.h"
#include "support/FreshProfile.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// 20,000 rows: person i has a card in book i % 3; every third person also has one in the next book, under
// the same personal address; every 50th shares only a telephone number with the person after it.
std::vector<Person> People() {
    static const char* first[] = {"Élodie", "Marc", "Zoé", "Jean", "Anne", "Léa", "Paul", "Inès"};
    static const char* last[] = {"Martin", "Durand", "Lefèvre", "Moreau", "Girard", "Müller", "Rossi", "Silva"};
    std::vector<Person> people;
    int person = 0;
    while (people.size() < 20'000) {
        const std::string n = std::to_string(person);
        const std::string name = std::string(first[person % 8]) + " " + last[(person / 8) % 8] + " " + n;
        const int copies = person % 3 == 0 ? 2 : 1;
        for (int copy = 0; copy < copies && people.size() < 20'000; ++copy) {
            const int book = (person + copy) % 3 - 1;  // -1 this device, 0 and 1 the accounts
            const std::string tel = "+41 79 " + std::to_string(100'000 + (person % 50 == 1 ? person - 1 : person));
            ContactFields fields{{"FN", name},
                                 {"N.0", last[(person / 8) % 8]},
                                 {"N.1", first[person % 8]},
                                 {"EMAIL", "p" + n + "@example.test"},
                                 {"EMAIL:type", "EMAIL;TYPE=HOME"},
                                 {"TEL", tel},
                                 {"TEL:type", "TEL;TYPE=CELL"}};
            Person row;
            row.Name = name;
            row.Address = "p" + n + "@example.test";
            if (book < 0) {
                row.LocalId = "local-" + n;
                row.Card = ContactCard(std::move(fields));
            } else {
                row.Account = book;
                row.Card = ContactCard(std::move(fields), "https://dav" + std::to_string(book) + ".test/" + n + ".vcf");
            }
            people.push_back(std::move(row));
        }
        ++person;
    }
    return people;
}

std::map<std::string, std::string> Links(const AccountCache& store) {
    std::map<std::string, std::string> links;
    SqliteConnection connection = store.Open();
    SqliteStatement rows = connection.Prepare("SELECT source,anchor FROM person_links_v1");
    while (rows.Step()) links.emplace(std::string(rows.TextView(0)), std::string(rows.TextView(1)));
    return links;
}

std::size_t Written(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::size_t changed = 0;
    for (const auto& [source, anchor] : after) {
        const auto was = before.find(source);
        if (was == before.end() || was->second != anchor) ++changed;
    }
    for (const auto& [source, anchor] : before) changed += after.contains(source) ? 0 : 1;
    return changed;
}

int Run() {
    int argc = 1;
    char name[] = "grouped_contacts_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TempDirectory folder;
    AccountCache store(testing::FreshProfileDatabase(folder.path()));
    std::vector<Profile> accounts(2);
    accounts[0].Address = "Alice@Example.test";
    accounts[1].Address = "bob@example.test";
    const std::vector<Person> people = People();
    const std::vector<int> books = {-1, 0, 1};

    std::size_t groups = 0, joined = 0;
    ContactGroups kept;
    // One drawing, after the one before (whose grouping it may take again) or without it.
    const auto build = [&](bool again) {
        ContactGroups built = GroupedContacts::Build(store, people, books, accounts, again ? &kept : nullptr);
        const std::vector<std::size_t> listed = GroupedContacts::Filter(built, people, "", "fr");
        groups = listed.size();
        joined = 0;
        for (const ContactGroup& group : built.Groups) joined += group.Grouped ? 1 : 0;
        kept = std::move(built);
    };
    auto before = Links(store);
    auto start = Clock::now();
    build(false);
    const double first = Since(start);
    auto after = Links(store);
    const std::size_t firstWrites = Written(before, after);
    std::vector<double> times, regrouped;
    std::size_t laterWrites = 0;
    for (int round = 0; round < 7; ++round) {
        before = std::move(after);
        start = Clock::now();
        build(true);
        times.push_back(Since(start));
        start = Clock::now();
        build(false);
        regrouped.push_back(Since(start));
        after = Links(store);
        laterWrites += Written(before, after);
    }
    // The parts of a later drawing: the store's pure grouping alone, and the Filter step alone.
    std::vector<ContactSource> sources;
    for (const Person& row : people) sources.push_back(GroupedContacts::SourceOf(row, accounts));
    std::vector<double> project, filter, collect;
    const ContactGroups built = GroupedContacts::Build(store, people, books, accounts);
    for (int round = 0; round < 7; ++round) {
        start = Clock::now();
        volatile std::size_t n = ContactGrouping::Project(sources, {}).size();
        (void)n;
        project.push_back(Since(start));
        start = Clock::now();
        volatile std::size_t m = GroupedContacts::Filter(built, people, "", "fr").size();
        (void)m;
        filter.push_back(Since(start));
        start = Clock::now();
        std::vector<ContactSource> read;
        volatile std::size_t r = GroupedContacts::Collect(store, people, books, accounts, read).Rows.size();
        (void)r;
        collect.push_back(Since(start));
    }
    std::vector<double> refresh;
    for (std::size_t i = 0; i < collect.size(); ++i) refresh.push_back(collect[i] + filter[i]);
    std::printf("%-52s %9.1f ms (no target)\n", "of which the cards' grouping alone", testing::Median(project));
    std::printf("%-52s %9.1f ms (no target)\n", "of which the Filter step alone", testing::Median(filter));
    std::printf("%-52s %9zu (%zu joined)\n", "groups listed from 20,000 cards over 3 books", groups, joined);
    std::printf("%-52s %9.1f ms, %zu link rows written (no target)\n", "first drawing", first, firstWrites);
    bool ok = testing::ReportCeiling("later drawing, same cards (ms)", testing::Median(times), 100, "ms");
    ok = testing::ReportCeiling("later drawing grouping again (changed cards, ms)", testing::Median(regrouped), 100, "ms") && ok;
    std::printf("%-52s %9.1f ms (no target)\n", "refresh after a sync, UI thread share", testing::Median(refresh));
    std::printf("%-52s %9zu\n", "link rows written by the 14 later drawings", laterWrites);
    std::printf("%-52s %9zu\n", "link rows stored", after.size());
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("grouped_contacts_bench", tarnwick::Run); }
