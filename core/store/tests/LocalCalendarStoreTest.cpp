#include <gtest/gtest.h>

#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::LocalEvent;

class LocalCalendars : public testing::OrganizerStoreTest {
protected:
    std::string Content(const std::string& uid) {
        return Text("SELECT calendar||' '||content FROM local_events WHERE uid='" + uid + "'");
    }
    bool Remembered(const std::string& uid) { return OrganizerStoreTest::Remembered("event", uid); }
};

TEST_F(LocalCalendars, ANewProfileHoldsTheDefaultCalendarAndNewOnesCountDownWithKeys) {
    EXPECT_EQ(store.LocalCalendars(), (std::vector<LocalCalendar>{{-1, "Sur ce PC", "#2563EB"}}));
    EXPECT_EQ(store.SaveCalendar(std::nullopt, "  Travail ", "#ABCDEF"), -3);
    EXPECT_EQ(store.SaveCalendar(std::nullopt, "Sport", "#2563eb"), -4);
    EXPECT_EQ(store.SaveCalendar(std::nullopt, "Famille", "#000000"), -5);
    EXPECT_EQ(store.LocalCalendars(), (std::vector<LocalCalendar>{{-1, "Sur ce PC", "#2563EB"},
                                                                  {-3, "Travail", "#ABCDEF"},
                                                                  {-4, "Sport", "#2563eb"},
                                                                  {-5, "Famille", "#000000"}}));
    EXPECT_EQ(Count("SELECT count(*) FROM calendar_keys WHERE id IN (-3,-4,-5) AND length(portable)=32 AND "
                    "portable NOT GLOB '*[^0-9a-f]*'"),
              3);
    // An edit changes the row and adds no key.
    EXPECT_EQ(store.SaveCalendar(LocalCalendar{-4, "Sport", "#2563eb"}, "Piscine", "#111111"), -4);
    EXPECT_EQ(Text("SELECT name||color FROM local_calendars WHERE id=-4"), "Piscine#111111");
    EXPECT_EQ(Count("SELECT count(*) FROM calendar_keys WHERE id<-2"), 3);
    // A name in use, in any letter case, is refused by the engine and nothing changes.
    EXPECT_THROW(store.SaveCalendar(std::nullopt, "TRAVAIL", "#123456"), SqliteException);
    EXPECT_THROW(store.SaveCalendar(LocalCalendar{-5, "Famille", "#000000"}, "sur ce pc", "#000000"),
                 SqliteException);
    EXPECT_EQ(store.LocalCalendars().size(), 4u);
    EXPECT_EQ(Count("SELECT count(*) FROM calendar_keys WHERE id<-2"), 3);
}

TEST_F(LocalCalendars, TheNewIdIsRightWhenTheTableIsEmpty) {
    // A restore or the replication engine may leave the table without any row.
    store.Open().Execute("DELETE FROM local_calendars");
    EXPECT_EQ(store.SaveCalendar(std::nullopt, "Seul", "#123456"), -3);
    EXPECT_EQ(store.LocalCalendars(), (std::vector<LocalCalendar>{{-3, "Seul", "#123456"}}));
}

TEST_F(LocalCalendars, NamesAndColoursAreChecked) {
    const std::string name64(64, 'n');
    const struct {
        std::string name, color;
        bool valid;
    } cases[] = {
        {name64, "#2563EB", true},
        {std::string(63, 'n') + "é", "#2563EB", true},  // characters, not bytes
        {std::string(65, 'n'), "#2563EB", false},
        {"   ", "#2563EB", false},
        {"", "#2563EB", false},
        {"\u00a0", "#2563EB", false},  // a no-break space is white space too
        {"Agenda", "#2563eb", true},
        {"Agenda", "#ABCDEF", true},
        {"Agenda", "2563EB", false},
        {"Agenda", "#2563E", false},
        {"Agenda", "#2563EBA", false},
        {"Agenda", "#2563EB\n", false},
        {"Agenda", "#2563EG", false},
        {"Agenda", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AccountCache::ValidCalendar(c.name, c.color), c.valid) << c.name << " " << c.color;
        if (!c.valid) {
            EXPECT_THROW(store.SaveCalendar(std::nullopt, c.name, c.color), ArgumentException) << c.name;
        }
    }
    // Trimmed before the check: 64 characters inside blanks pass.
    EXPECT_EQ(store.SaveCalendar(std::nullopt, "  " + name64 + "  ", "#2563EB"), -3);
    EXPECT_EQ(store.LocalCalendars().size(), 2u);
}

TEST_F(LocalCalendars, ACalendarChangedMeanwhileIsNotOverwritten) {
    const std::int32_t id = store.SaveCalendar(std::nullopt, "Travail", "#111111");
    const LocalCalendar seen{id, "Travail", "#111111"};
    // Another window renames it, only changing the letter case.
    store.SaveCalendar(seen, "travail", "#111111");
    EXPECT_THROW(store.SaveCalendar(seen, "Bureau", "#222222"), InvalidOperationException);
    EXPECT_EQ(Text("SELECT name||color FROM local_calendars WHERE id=-3"), "travail#111111");
    // A calendar that is not there.
    EXPECT_THROW(store.SaveCalendar(LocalCalendar{-9, "x", "#111111"}, "y", "#111111"), InvalidDataException);
    EXPECT_EQ(store.LocalCalendars().size(), 2u);
}

TEST_F(LocalCalendars, EventsAreSavedIntoExistingCalendarsAndEditedOnlyFromWhatWasRead) {
    const CalendarFile first = LocalEvent("a@tarnwick");
    store.SaveEvent(first, std::nullopt, -1);
    EXPECT_THROW(store.SaveEvent(LocalEvent("b@tarnwick"), std::nullopt, -7), InvalidDataException);
    EXPECT_THROW(store.SaveEvent(LocalEvent("a@tarnwick", "Autre"), std::nullopt, -1), SqliteException);
    ASSERT_EQ(store.LocalCalendarEvents().size(), 1u);
    EXPECT_EQ(store.LocalCalendarEvents()[0], std::make_pair(first, std::int32_t{-1}));

    const CalendarFile edited = LocalEvent("a@tarnwick", "Déplacée");
    store.SaveEvent(edited, first, -1);
    EXPECT_EQ(Content("a@tarnwick"), "-1 " + edited.Raw());
    // A second writer that still holds the first text loses instead of overwriting.
    EXPECT_THROW(store.SaveEvent(LocalEvent("a@tarnwick", "Perdue"), first, -1), InvalidOperationException);
    EXPECT_EQ(Content("a@tarnwick"), "-1 " + edited.Raw());
    // Not in that calendar.
    store.SaveCalendar(std::nullopt, "Travail", "#111111");
    EXPECT_THROW(store.SaveEvent(LocalEvent("a@tarnwick", "x"), edited, -3), InvalidDataException);
    EXPECT_THROW(store.SaveEvent(CalendarFile("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"), std::nullopt, -1), Exception);
}

TEST_F(LocalCalendars, ABatchEditedElsewhereRollsBackWhole) {
    const CalendarFile a = LocalEvent("a@tarnwick"), b = LocalEvent("b@tarnwick");
    store.SaveEvent(a, std::nullopt, -1);
    store.SaveEvent(b, std::nullopt, -1);
    const CalendarFile bEdited = LocalEvent("b@tarnwick", "Modifiée ailleurs");
    store.SaveEvent(bEdited, b, -1);
    // Deleting both from what was read first: the second no longer matches.
    const std::vector<std::pair<EventChange, std::int32_t>> deletions{{{a, std::nullopt, a}, -1},
                                                                      {{b, std::nullopt, b}, -1}};
    EXPECT_THROW(store.ApplyCalendarChanges(deletions, std::nullopt), InvalidOperationException);
    EXPECT_EQ(Content("a@tarnwick"), "-1 " + a.Raw());
    EXPECT_EQ(Content("b@tarnwick"), "-1 " + bEdited.Raw());
    EXPECT_FALSE(Remembered("a@tarnwick"));
    // The wrong source calendar fails the same way; the right one deletes and remembers.
    EXPECT_THROW(store.ApplyCalendarChanges(std::vector<std::pair<EventChange, std::int32_t>>{{{a, std::nullopt, a}, -3}},
                                            std::nullopt),
                 InvalidOperationException);
    const CalendarFile aEdited = LocalEvent("a@tarnwick", "Raccourcie");
    store.ApplyCalendarChanges(std::vector<std::pair<EventChange, std::int32_t>>{{{a, aEdited, a}, -1},
                                                                                {{bEdited, std::nullopt, b}, -1}},
                               std::nullopt);
    EXPECT_EQ(Content("a@tarnwick"), "-1 " + aEdited.Raw());
    EXPECT_EQ(Count("SELECT count(*) FROM local_events WHERE uid='b@tarnwick'"), 0);
    EXPECT_FALSE(Remembered("a@tarnwick"));
    EXPECT_TRUE(Remembered("b@tarnwick"));
}

TEST_F(LocalCalendars, AMoveRemembersARemovalOnlyWhenTheUidChanges) {
    const std::int32_t work = store.SaveCalendar(std::nullopt, "Travail", "#111111");
    const CalendarFile a = LocalEvent("a@tarnwick"), b = LocalEvent("b@tarnwick"), c = LocalEvent("c@tarnwick");
    for (const auto& file : {a, b, c}) store.SaveEvent(file, std::nullopt, -1);
    const CalendarFile renamed = LocalEvent("b2@tarnwick");
    // A move whose insert finds its UID taken fails whole, the removal of the first element too.
    EXPECT_THROW(store.ApplyCalendarChanges(std::vector<std::pair<EventChange, std::int32_t>>{
                                                {{a, std::nullopt, a}, -1}, {{b, std::nullopt, c}, -1}},
                                            work),
                 InvalidOperationException);
    EXPECT_EQ(Count("SELECT count(*) FROM local_events WHERE calendar=-1"), 3);
    EXPECT_FALSE(Remembered("a@tarnwick"));
    EXPECT_THROW(store.ApplyCalendarChanges(std::vector<std::pair<EventChange, std::int32_t>>{{{a, std::nullopt, a}, -1}},
                                            -8),
                 InvalidOperationException);

    store.ApplyCalendarChanges(
        std::vector<std::pair<EventChange, std::int32_t>>{{{a, std::nullopt, a}, -1}, {{b, std::nullopt, renamed}, -1}},
        work);
    EXPECT_EQ(Content("a@tarnwick"), std::to_string(work) + " " + a.Raw());
    EXPECT_EQ(Content("b2@tarnwick"), std::to_string(work) + " " + renamed.Raw());
    EXPECT_EQ(Count("SELECT count(*) FROM local_events WHERE uid='b@tarnwick'"), 0);
    EXPECT_FALSE(Remembered("a@tarnwick"));
    EXPECT_TRUE(Remembered("b@tarnwick"));
}

TEST_F(LocalCalendars, ImportSkipsUidsStoredAnywhere) {
    const std::int32_t work = store.SaveCalendar(std::nullopt, "Travail", "#111111");
    const CalendarFile kept = LocalEvent("a@x");
    store.SaveEvent(kept, std::nullopt, -1);
    const std::vector<CalendarFile> files{LocalEvent("a@x", "Importée"), LocalEvent("b@x"), LocalEvent("c@x")};
    EXPECT_EQ(store.ImportEvents(work, files), 2);
    EXPECT_EQ(Content("a@x"), "-1 " + kept.Raw());
    EXPECT_EQ(Content("c@x"), std::to_string(work) + " " + files[2].Raw());
    EXPECT_THROW(store.ImportEvents(-9, files), InvalidDataException);
    // A file without an event ends the import and nothing of it is kept.
    const std::vector<CalendarFile> broken{LocalEvent("d@x"), CalendarFile("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")};
    EXPECT_THROW(store.ImportEvents(work, broken), Exception);
    EXPECT_EQ(Count("SELECT count(*) FROM local_events WHERE uid='d@x'"), 0);
}

}  // namespace
}  // namespace tarnwick
