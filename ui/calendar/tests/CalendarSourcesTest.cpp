// The calendar side menu's rules without widgets: which sources show and in what order, their names
// and tints, the owners a refresh syncs, and when the availability rules have a cloud space.
#include <gtest/gtest.h>

#include "calendar/CalendarSources.h"
#include "cloud/DeviceState.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

using namespace organizer;

// Builds accounts, services, agendas and local calendars in memory and puts questions to the menu
// rules, with no window or store. The Menu helper holds the data and makes a new rules object for
// each question, so a test can change an entry and ask again. The cloud space rule is a static
// function, tested apart with a device state that meets all its conditions and variants that each
// break one.
Profile Named(const std::string& label, const std::string& color = {}) {
    Profile p;
    p.Address = label + "@example.test";
    p.Label = label;
    p.Color = color;
    return p;
}

struct Menu {
    OrganizerSources sources;
    std::vector<Profile> accounts;
    std::vector<LocalCalendar> locals;

    // Services are keyed by source and kind together, so a book and a calendar of the same source
    // are separate entries. Enabled and chosen are independent: the first switches the service on,
    // the second decides whether it shows.
    void Service(int source, bool enabled = true, bool chosen = true, int kind = kCalendars) {
        auto state = std::make_shared<ServiceState>();
        state->Enabled = enabled;
        state->Chosen = chosen;
        sources.Services[{source, kind}] = state;
    }
    // An agenda has its own id but belongs to an account, and it needs an enabled service under
    // that id to appear in the menu.
    void Agenda(int id, const std::string& name, int account, bool writable = true) {
        sources.RemoteAgendas[id] = {RemoteAgenda{name, name, "#123456", writable}, account};
        Service(id);
    }
    CalendarSources Rules(bool contacts = false, int language = 0) const {
        return CalendarSources(sources, accounts, locals,
                               [language](std::string_view t) { return QString::fromStdString(T(language, t)); }, language,
                               contacts);
    }
};

TEST(CalendarSources, OrderOfTheMenu) {
    Menu m;
    EXPECT_EQ(m.Rules().Shown(), (std::vector<int>{-1})) << "no calendar anywhere: this computer's alone";
    EXPECT_EQ(m.Rules().SourceName(-1), "Sur ce PC");

    // Zoé has index 0 and Anne index 1, and their services are added in reverse. The expected
    // order can thus come neither from the names nor from the order of insertion.
    m.accounts = {Named("Zoé"), Named("Anne")};
    m.Service(1);
    m.Service(0);
    m.Agenda(kAgendaBase + 7, "Travail", 0);
    m.Agenda(kAgendaBase + 3, "Anniversaires", 1);
    // Équipe must come before Travail; a plain comparison of bytes would put the accented capital
    // after T.
    m.Agenda(kAgendaBase + 2, "Équipe", 0);
    m.Service(kAgendaBase + 9, false);  // switched off
    m.Service(5, true, true, kBooks);   // a book: not on the calendar page
    m.locals = {{-1, "Sur ce PC", "#007363"}, {-3, "Maison", "#00AA00"}};
    EXPECT_EQ(m.Rules().Shown(),
              (std::vector<int>{0, kAgendaBase + 2, kAgendaBase + 7, 1, kAgendaBase + 3, -1, -3}))
        << "each account's own calendar, then its agendas by name, accounts in index order, then the local ones";

    // A Google account whose own calendar the agenda choice left out: its agendas keep its place.
    m.sources.Services[{0, kCalendars}]->Chosen = false;
    EXPECT_EQ(m.Rules().Shown(), (std::vector<int>{kAgendaBase + 2, kAgendaBase + 7, 1, kAgendaBase + 3, -1, -3}));
    // Account 0 also has two agendas with services of their own, yet it appears once: agendas are
    // synced through their owner. Its own calendar being left out of the menu does not remove it.
    EXPECT_EQ(m.Rules().SyncOwners(kCalendars), (std::vector<int>{0, 1})) << "owners by their enabled service";
}

TEST(CalendarSources, NamesAndTints) {
    Menu m;
    m.accounts = {Named("Perso", "#AA0000"), Named("Studio")};
    m.Agenda(kAgendaBase + 4, "Travail", 1);
    m.locals = {{-1, "Sur ce PC", "#007363"}, {-3, "Maison", "#007363"}, {-4, "Club", "#00AA00"}};
    const CalendarSources english = m.Rules(false, 1);
    // Account 1 has no colour and falls back to "Accent", as does id 7, which matches no account.
    // An agenda's name is joined to its account's label. The computer's calendar is stored under
    // its French default name but shown in English, and the unknown local id -9 borrows that name.
    // The id -2 stands for all sources together.
    struct Case {
        int id;
        QString name;
        std::string tint;
    } cases[] = {
        {0, "Perso", "#AA0000"},
        {1, "Studio", "Accent"},
        {7, "Calendar unavailable", "Accent"},
        {kAgendaBase + 4, "Travail · Studio", "#123456"},
        {-1, "On this PC", "#FF4146"},
        {-3, "Maison", "#007363"},
        {-4, "Club", "#00AA00"},
        {-9, "On this PC", "Accent"},
        {-2, "All accounts and this PC", "Accent"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(english.SourceName(c.id), c.name) << c.id;
        EXPECT_EQ(english.Tint(c.id), c.tint) << c.id;
    }
    // The stored colour is replaced only when both conditions hold, the id -1 and this exact
    // default. Another colour on -1, or the same colour on -3, is kept.
    EXPECT_EQ(CalendarSources::CalendarTint(-1, "#007363"), "#FF4146");
    EXPECT_EQ(CalendarSources::CalendarTint(-1, "#00AA00"), "#00AA00");
    EXPECT_EQ(CalendarSources::CalendarTint(-3, "#007363"), "#007363");
    // Renamed, the default calendar keeps its own name.
    m.locals[0].Name = "Famille";
    EXPECT_EQ(m.Rules().SourceName(-1), "Famille");
}

TEST(CalendarSources, CalendarSpace) {
    // The one state that satisfies the rule. The identity must be created before its space can be
    // set.
    DeviceState ready;
    ready.Identity = DeviceIdentity{};
    ready.Identity->Space = "space-1";
    ready.Automatic = true;
    ready.Parts = SyncParts::Default;
    // Works on a copy, so each row breaks a single condition and leaves the base state intact for
    // the next.
    const auto with = [&](auto change) {
        DeviceState s = ready;
        change(s);
        return std::optional<DeviceState>(s);
    };
    struct Case {
        const char* what;
        bool store, trouble;
        std::optional<DeviceState> state;
        std::optional<std::string> expected;
    } cases[] = {
        {"all holds", true, false, ready, "space-1"},
        {"no store", false, false, ready, std::nullopt},
        {"revoked or foreign", true, true, ready, std::nullopt},
        {"no device state", true, false, std::nullopt, std::nullopt},
        {"not automatic", true, false, with([](DeviceState& s) { s.Automatic = false; }), std::nullopt},
        {"awaiting a selection", true, false, with([](DeviceState& s) { s.AwaitingSelection = true; }), std::nullopt},
        {"no identity", true, false, with([](DeviceState& s) { s.Identity.reset(); }), std::nullopt},
        {"calendars not synced", true, false, with([](DeviceState& s) { s.Parts = SyncParts::Contacts; }), std::nullopt},
    };
    // A space is returned only when every condition holds; the label of the row tells which one
    // failed.
    for (const Case& c : cases) EXPECT_EQ(CalendarSources::CalendarSpace(c.store, c.trouble, c.state), c.expected) << c.what;
}

}  // namespace
}  // namespace tarnwick
