// The editor's draft without a window: what an appointment opens as (repetition choice, all-day end,
// new events at the given hour), which drafts are read only, and what a save refuses or writes before
// touching any calendar.
#include <gtest/gtest.h>

#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "base/Errors.h"
#include "calendar/EventDraft.h"
#include "calendar/WriteError.h"

namespace tarnwick {
namespace {

using namespace event_draft;

// Leaving out hour and minute gives midnight, which is how the whole-day checks below write a bare
// date.
DateTime At(int y, int m, int d, int h = 0, int min = 0) { return DateTime::Of(y, m, d, h, min, 0, DateKind::Local); }

// The given lines go in right before END:VEVENT, so they must end in a newline or the last one
// would run into it. Without a url the file has no server address, which decides whether a server
// event can be saved.
CalendarFile File(const std::string& lines, std::optional<std::string> url = std::nullopt) {
    return CalendarFile(CalendarFile::Wrap({"BEGIN:VEVENT\nUID:draft@test\nDTSTAMP:20270101T000000Z\nSUMMARY:Réunion\n"
                                            "LOCATION:Salle 2\n" + lines + "END:VEVENT"}),
                        std::move(url));
}

// The entry is the file's master, so a draft opened on it starts from the series itself and not
// from one of its occurrences.
Appointment Of(const CalendarFile& file, int source = -1) {
    Appointment a;
    a.Account = source;
    a.Entry = file.Master();
    return a;
}

TEST(EventDraft, RuleTextsOpenOnTheirChoice) {
    struct Case {
        std::string rule;
        // 0 is no repetition, 2 weekly, 3 monthly and 4 yearly. kKeepRule stands for a rule the
        // form's fields cannot express: a BYDAY or UNTIL part, or a name or value in lower case,
        // is enough to get it.
        int frequency;
        std::string interval, count;
    } cases[] = {
        {"", 0, "1", ""},
        {"FREQ=MONTHLY;COUNT=5", 3, "1", "5"},
        {"FREQ=WEEKLY;INTERVAL=2", 2, "2", ""},
        {"FREQ=WEEKLY;BYDAY=MO", kKeepRule, "1", ""},
        {"FREQ=DAILY;UNTIL=20270301T000000Z", kKeepRule, "1", ""},
        {"FREQ=DAILY;interval=2", kKeepRule, "1", ""},
        {"FREQ=weekly", kKeepRule, "1", ""},
        {"FREQ=YEARLY;COUNT=;INTERVAL=3;INTERVAL=4", 4, "3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(RuleFrequency(c.rule), c.frequency);
        // Part names are matched by case and the first of two wins: "interval=2" is not found and
        // falls back to "1", while INTERVAL=3;INTERVAL=4 gives "3". The fallback is applied here,
        // so a missing COUNT and an empty "COUNT=" look the same to this test.
        EXPECT_EQ(RuleValue(c.rule, "INTERVAL").value_or("1"), c.interval);
        EXPECT_EQ(RuleValue(c.rule, "COUNT").value_or(""), c.count);
    }
}

TEST(EventDraft, OpensAppointmentsAndNewEvents) {
    // Without an appointment the draft starts at the given moment, lasts one hour and takes its
    // source from the last argument. An opened appointment keeps its own account instead: below, 4
    // wins over the -1 passed.
    const EventDraft fresh = Open(std::nullopt, At(2027, 3, 5, 9), false, -2);
    EXPECT_FALSE(fresh.File);
    EXPECT_EQ(fresh.Source, -2);
    // The fields hold text with two-digit days, months and hours, the form that Check insists on
    // when the draft is saved.
    EXPECT_EQ(fresh.StartDate + " " + fresh.StartTime + " " + fresh.EndDate + " " + fresh.EndTime,
              "05.03.2027 09:00 05.03.2027 10:00");
    EXPECT_EQ(fresh.Interval, "1");
    EXPECT_TRUE(fresh.Title.empty() && fresh.Rule.empty() && fresh.Frequency == 0);

    // The stored end of an all-day event is the day after its last day.
    const EventDraft allDay = Open(Of(File("DTSTART;VALUE=DATE:20270601\nDTEND;VALUE=DATE:20270603\n"), 4),
                                   At(2027, 6, 1), false, -1);
    EXPECT_TRUE(allDay.AllDay);
    EXPECT_EQ(allDay.StartDate, "01.06.2027");
    EXPECT_EQ(allDay.EndDate, "02.06.2027");
    EXPECT_EQ(allDay.Source, 4);
    EXPECT_EQ(allDay.Title, "Réunion");
    EXPECT_EQ(allDay.Place, "Salle 2");

    const CalendarFile series = File("DTSTART:20270104T100000\nDTEND:20270104T110000\nRRULE:FREQ=MONTHLY;COUNT=5\n");
    // The moment passed is the second occurrence, 4 February, yet the draft shows the start of the
    // series, 4 January. With the February date in its fields, a save of the whole series would
    // move its start by a month.
    const EventDraft whole = Open(Of(series), At(2027, 2, 4, 10), false, -1);
    EXPECT_EQ(whole.Rule, "FREQ=MONTHLY;COUNT=5");
    EXPECT_EQ(whole.Frequency, 3);
    EXPECT_EQ(whole.Count, "5");
    EXPECT_EQ(whole.StartDate + " " + whole.StartTime, "04.01.2027 10:00");
}

TEST(EventDraft, InvitationsAndServerEventsWithoutUrlAreReadOnly) {
    const std::string times = "DTSTART:20270104T100000\nDTEND:20270104T110000\n";
    const auto draft = [&](const CalendarFile& file, int source) { return Open(Of(file, source), At(2027, 1, 4), false, -1); };
    EXPECT_TRUE(CanSave(draft(File(times), -1), true));
    // The flag is needed on top of a writable draft: the same local event passes with true and
    // fails with false.
    EXPECT_FALSE(CanSave(draft(File(times), -1), false));
    // One ORGANIZER or one ATTENDEE line is enough to make an event read only, even in a calendar
    // of this computer.
    EXPECT_FALSE(CanSave(draft(File(times + "ORGANIZER:mailto:a@example.org\n"), -1), true));
    EXPECT_FALSE(CanSave(draft(File(times + "ATTENDEE:mailto:b@example.org\n"), -1), true));
    EXPECT_FALSE(CanSave(draft(File(times), 2), true));
    EXPECT_TRUE(CanSave(draft(File(times, "/cal/a.ics"), 2), true));
    // The address alone does not suffice here: a first Graph id without a second one turns the
    // same event read only.
    EXPECT_FALSE(CanSave(draft(File(times, "/cal/a.ics").WithGraphIds("AAMk", std::nullopt), 2), true));
    // A new event has no file yet, so no address is asked of it even though its source is a server
    // account.
    EXPECT_TRUE(CanSave(Open(std::nullopt, At(2027, 1, 4, 9), false, 2), true));
}

TEST(EventDraft, SaveChecksBeforeAnyWrite) {
    const std::string dates = "Vérifiez le titre, les dates et les heures.";
    const std::string repetition = "Indiquez un intervalle et un nombre d’occurrences positifs.";
    struct Case {
        // Dates and hours need two digits ("5.3.2027" and "9:00" are refused) and the day must
        // exist. A timed event must end after it starts, so 10:00 to 10:00 is refused; a whole day
        // may start and end on one date.
        std::string title, start, startTime, end, endTime;
        bool allDay;
        int frequency;
        // Both count only when the event repeats: with frequency 0, "0" and "x" pass and the rule
        // is empty. Otherwise " 2 " is trimmed to 2, an interval of 1 is left out of the rule, and
        // an empty count means no COUNT, while a count of spaces is refused.
        std::string interval, count;
        std::string expected;  // the refusal, or the rule written
    } cases[] = {
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 2, " 2 ", "", "FREQ=WEEKLY;INTERVAL=2"},
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 2, "2", "10", "FREQ=WEEKLY;INTERVAL=2;COUNT=10"},
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 3, "1", "", "FREQ=MONTHLY"},
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 0, "0", "x", ""},
        {"  ", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 0, "1", "", dates},
        {"Réunion", "05.03.2027", "10:00", "05.03.2027", "10:00", false, 0, "1", "", dates},
        {"Réunion", "5.3.2027", "09:00", "05.03.2027", "10:00", false, 0, "1", "", dates},
        {"Réunion", "30.02.2027", "09:00", "05.03.2027", "10:00", false, 0, "1", "", dates},
        {"Réunion", "05.03.2027", "9:00", "05.03.2027", "10:00", false, 0, "1", "", dates},
        {"Réunion", "06.03.2027", "", "05.03.2027", "", true, 0, "1", "", dates},
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 1, "1000", "", repetition},
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 1, "0", "", repetition},
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 1, "1", "10000", repetition},
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 1, "1", "  ", repetition},
        {"Réunion", "05.03.2027", "09:00", "05.03.2027", "10:00", false, 1, "1", "+-3", repetition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + "|" + c.start + " " + c.startTime + "|" + c.interval + "|" + c.count);
        // Rule and File stay empty, so the rule that comes back can come from nothing but the
        // frequency, interval and count of the row.
        EventDraft d;
        d.Title = c.title;
        d.StartDate = c.start;
        d.StartTime = c.startTime;
        d.EndDate = c.end;
        d.EndTime = c.endTime;
        d.AllDay = c.allDay;
        d.Frequency = c.frequency;
        d.Interval = c.interval;
        d.Count = c.count;
        const auto result = Check(d);
        // A null pointer means the draft was accepted, so the std::get in the other branch cannot
        // throw.
        if (const auto* refused = std::get_if<Refusal>(&result))
            EXPECT_EQ(refused->Message, c.expected);
        else
            EXPECT_EQ(std::get<Checked>(result).Rule, c.expected);
    }
}

TEST(EventDraft, AllDayEndsTheDayAfterAndKeptRulesStayByteForByte) {
    EventDraft d;
    d.Title = "Réunion";
    d.StartDate = d.EndDate = "05.03.2027";
    d.StartTime = "garbage";  // unused for a whole day
    d.AllDay = true;
    d.Frequency = kKeepRule;
    // The lower-case day and the second equals sign would not survive being parsed and put
    // together again, so equality below shows the text was copied.
    d.Rule = "FREQ=WEEKLY;BYDAY=MO,we;X-NAME=a=b";
    // If Check refused the draft, std::get would throw and the test would fail here instead of
    // comparing empty values.
    const auto checked = std::get<Checked>(Check(d));
    EXPECT_EQ(checked.Start, At(2027, 3, 5));
    EXPECT_EQ(checked.End, At(2027, 3, 6));
    EXPECT_EQ(checked.Rule, d.Rule);
}

TEST(EventDraft, BuildsTheFileASaveWrites) {
    // The existing rule comes back byte for byte, its odd parts and case included.
    const CalendarFile series = File("DTSTART:20270104T100000\nDTEND:20270104T110000\nRRULE:FREQ=WEEKLY;BYDAY=MO,we;WKST=MO\n",
                                     "/cal/r.ics");
    EventDraft whole = Open(Of(series, 2), At(2027, 1, 4, 10), false, -1);
    // With another choice Check would put the rule together from the fields, and the comparisons
    // below would no longer test a kept rule.
    ASSERT_EQ(whole.Frequency, kKeepRule);
    whole.Title = "  Réunion d’équipe ";
    // Build wants the result of Check next to the draft, so a refused draft has nothing to be
    // built from.
    const CalendarFile kept = Build(whole, std::get<Checked>(Check(whole)));
    EXPECT_EQ(kept.Rule(), "FREQ=WEEKLY;BYDAY=MO,we;WKST=MO");
    // The CR LF in the searched text shows that nothing follows the rule on its line.
    EXPECT_NE(kept.Raw().find("RRULE:FREQ=WEEKLY;BYDAY=MO,we;WKST=MO\r\n"), std::string::npos);
    EXPECT_EQ(kept.Master().Title, "Réunion d’équipe");
    EXPECT_EQ(kept.Url(), series.Url());

    // A whole day from 05.03 to 05.03 ends on 06.03.
    EventDraft day = Open(std::nullopt, At(2027, 3, 5, 9), false, -1);
    day.Title = "Réunion";
    // The draft still holds 09:00 and 10:00 from its opening; for a whole day they have no effect
    // on the stored dates.
    day.AllDay = true;
    const DavEntry stored = Build(day, std::get<Checked>(Check(day))).Master();
    EXPECT_TRUE(stored.AllDay);
    EXPECT_EQ(stored.End->Day(), 6);
    EXPECT_EQ(stored.End->Month(), 3);

    // One occurrence of a weekly series gains one override and leaves the rule.
    const CalendarFile weekly = File("DTSTART:20270104T100000\nDTEND:20270104T110000\nRRULE:FREQ=WEEKLY\n");
    Appointment second;
    second.Account = -1;
    // The series starts on Monday 4 January, so the range of one day from 11 January holds its
    // second occurrence. If it held none, Start would stay empty and the assertion below would
    // stop the test before it is dereferenced.
    for (const DavEntry& e : weekly.Between(At(2027, 1, 11), At(2027, 1, 12))) second.Entry = e;
    ASSERT_TRUE(second.Entry.Start);
    // The third argument asks for this occurrence alone, which makes Build add an event beside the
    // master instead of changing the master.
    EventDraft one = Open(second, *second.Entry.Start, true, -1);
    one.Title = "Déplacée";
    one.StartTime = "14:00";
    one.EndTime = "15:00";
    const CalendarFile changed = Build(one, std::get<Checked>(Check(one)));
    EXPECT_EQ(CalendarFile::Blocks(CalendarFile::Lines(changed.Raw()), "VEVENT").size(), 2u);
    EXPECT_EQ(changed.Rule(), "FREQ=WEEKLY");
    // The new title went to the override; the master keeps its own, so the other weeks are
    // unchanged.
    EXPECT_EQ(changed.Master().Title, "Réunion");
}

TEST(WriteError, OneSentencePerFailure) {
    const std::string rights = "Vérifiez les droits d’écriture et la connexion du compte.";
    const std::string conflict = "Conflit sur le serveur. Actualisez avant de réessayer.";
    const std::string unconfirmed = "Enregistrement non confirmé. Actualisez pour vérifier le résultat.";
    const auto http = [](int status) { return std::make_exception_ptr(HttpRequestException("x", status, "Unknown", nullptr)); };
    // The sentence depends on whether the write may have gone through. Rights and conflicts are
    // clear refusals, whereas a 500, a timeout or a cancellation can come after the server stored
    // the event, so the user is told to look. A thrown 42, which is no exception class, gets that
    // same cautious answer.
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {http(401), rights},
        {http(403), rights},
        {http(409), conflict},
        {http(412), conflict},
        {http(500), unconfirmed},
        {http(0), unconfirmed},
        {std::make_exception_ptr(UnauthorizedAccessException()), rights},
        {std::make_exception_ptr(CalendarOccurrenceConflictException()),
         "Plusieurs versions de la même occurrence. Exportez la série avant de résoudre le conflit."},
        {std::make_exception_ptr(InvalidOperationException()), unconfirmed},
        {std::make_exception_ptr(NotSupportedException()),
         "Modification indisponible pour cette série, ce carnet ou cette version serveur."},
        {std::make_exception_ptr(OperationCanceledException()), unconfirmed},
        {std::make_exception_ptr(TimeoutException()), unconfirmed},
        {std::make_exception_ptr(42), unconfirmed},
    };
    for (const auto& [failure, message] : cases) EXPECT_EQ(WriteError(failure), message);
}

}  // namespace
}  // namespace tarnwick
