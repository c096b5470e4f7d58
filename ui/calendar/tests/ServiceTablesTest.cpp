// The organizer's decision tables without a server: when a service is due, how long a sync may take,
// which status line a failure gives, which accounts may sync, which sources take writes, which services
// a job holds, when two cached lists are the same, and the two Microsoft listings.
#include <gtest/gtest.h>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "accounts/MicrosoftSession.h"
#include "base/Errors.h"
#include "calendar/InboxAgendas.h"
#include "calendar/InboxServices.h"
#include "calendar/SameEntries.h"
#include "calendar/tests/OrganizerWindow.h"
#include "shell/JobsView.h"

namespace tarnwick {
namespace {

using testing::Plain;

using namespace organizer;

// Each pair of rows straddles a threshold: a Google service becomes due at 118 s (120 less 2) and
// the others at 898 s (900 less 2). The last row repeats 118 s without the Google flag, so it is
// the flag that picks the interval.
TEST(ServiceTables, TheIntervalLeavesTwoSecondsOfSlack) {
    const QDateTime start(QDate(2027, 1, 4), QTime(9, 0), Qt::UTC);
    struct Row {
        int Seconds;
        bool Google, Due;
    };
    for (const Row row : {Row{117, true, false}, Row{118, true, true}, Row{897, false, false}, Row{898, false, true},
                          Row{118, false, false}}) {
        SCOPED_TRACE(row.Seconds);
        EXPECT_EQ(InboxServices::Due(start, start.addSecs(row.Seconds), row.Google), row.Due);
    }
    // A null start time means the service has no earlier sync to wait for, so it is due at once.
    EXPECT_TRUE(InboxServices::Due(QDateTime(), start, false));
    // The second or the third flag alone raises the limit from 45 to 120 seconds. The first raises
    // it to 240 and outweighs the third when both are set.
    EXPECT_EQ(InboxServices::TimeLimitSeconds(false, false, false), 45);
    EXPECT_EQ(InboxServices::TimeLimitSeconds(false, true, false), 120);
    EXPECT_EQ(InboxServices::TimeLimitSeconds(false, false, true), 120);
    EXPECT_EQ(InboxServices::TimeLimitSeconds(true, false, true), 240);
}

// The status text and the denied flag are checked separately, because a failure can set the flag
// and still show the general line.
TEST(ServiceTables, FailuresGiveTheirStatusLinesAndNeverTheServersText) {
    // The exception's message carries a marker word, so the search for "secret" below fails if a
    // status line ever copies the server's text.
    const auto http = [](int status) {
        return std::make_exception_ptr(HttpRequestException("server said secret-token-123", status, "Unknown", nullptr));
    };
    struct Row {
        std::exception_ptr Failure;
        bool Interactive, Enabled, Microsoft, Gmail;
        std::string Status;
        bool Denied;
    };
    // Neighbouring rows mostly change one condition. A cancelled sync counts as denied only when
    // it was interactive, and a disabled service then reads "Désactivé". The same 403 asks a Gmail
    // account to reconnect but tells a Microsoft one to check its rights. Status 500 and status 0
    // stay general failures without denial.
    const std::vector<Row> rows{
        {std::make_exception_ptr(OperationCanceledException()), false, true, false, false, "Synchronisation impossible", false},
        {std::make_exception_ptr(OperationCanceledException()), true, false, true, false, "Désactivé", true},
        {std::make_exception_ptr(OperationCanceledException()), true, true, true, false, "Synchronisation impossible", true},
        {std::make_exception_ptr(UnauthorizedAccessException("Agenda en lecture seule.")), false, true, true, false,
         "Accès refusé · Vérifiez les droits du compte", true},
        {std::make_exception_ptr(UnauthorizedAccessException()), false, true, false, false, "Synchronisation impossible", true},
        {std::make_exception_ptr(GoogleMailException("Reconnectez le compte Google.")), false, true, false, true,
         "Reconnectez ce compte avec Google", false},
        {http(401), false, true, false, true, "Reconnectez Google et autorisez cet accès", true},
        {http(403), false, true, false, true, "Reconnectez Google et autorisez cet accès", true},
        {http(403), false, true, true, false, "Accès refusé · Vérifiez les droits du compte", true},
        {http(401), false, true, false, false, "Accès refusé · Vérifiez les droits du compte", true},
        {http(500), false, true, false, false, "Synchronisation impossible", false},
        {http(0), false, true, false, false, "Synchronisation impossible", false},
        {std::make_exception_ptr(NotSupportedException()), false, true, false, false, "Service non détecté", false},
        {std::make_exception_ptr(InvalidDataException("Liste DAV incohérente.")), false, true, false, false,
         "Synchronisation impossible", false},
        {std::make_exception_ptr(std::runtime_error("boom")), false, true, false, false, "Synchronisation impossible", false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        // Reset for each row, so that a true left by an earlier row cannot satisfy the next one.
        bool denied = false;
        const ServiceStatus status =
            InboxServices::FailureStatus(row.Failure, row.Interactive, row.Enabled, row.Microsoft, row.Gmail, denied);
        EXPECT_EQ(status.Text, row.Status);
        EXPECT_EQ(denied, row.Denied);
        EXPECT_EQ(status.Show(1).indexOf("secret"), -1);
    }
}

// Builds a secret holding only a Google session. The scope string is the one part that varies,
// since the tests below depend on which scopes were granted.
AccountSecret Google(const std::string& scope) {
    return AccountSecret(std::make_shared<GoogleSession>("client", "refresh", std::nullopt, scope), nullptr, "", "");
}

TEST(ServiceTables, WhichAccountsMaySyncAndWhichSourcesTakeWrites) {
    testing::OrganizerWindow window;
    const int plain = window.Add(Plain("ann@example.test"));
    const int gmail = window.Add(GoogleMail::ProfileFor("bea@gmail.com"));
    const int outlook = window.Add(MicrosoftMail::ProfileFor("cid@outlook.com", true));
    // This account gets no entry in the unlocked map, which is its only relevant difference from
    // the other Gmail account, and it may not sync for that reason.
    const int lockedGmail = window.Add(GoogleMail::ProfileFor("dan@gmail.com"));
    window.unlocked[gmail] = Google(std::string(GoogleMail::kScopeCalendar));
    InboxServices& services = window.ServicesFeature();
    // A plain account passes without being unlocked, whereas Gmail needs an unlocked secret with
    // the calendar scope. Index 42 belongs to none of the accounts added here and still passes.
    EXPECT_TRUE(services.CanSyncDav(plain));
    EXPECT_TRUE(services.CanSyncDav(gmail));
    EXPECT_FALSE(services.CanSyncDav(lockedGmail));
    EXPECT_FALSE(services.CanSyncDav(outlook));
    EXPECT_TRUE(services.CanSyncDav(42));

    // This is a reference into the feature, so the agendas registered next are the ones its
    // lookups see. Each key above kAgendaBase maps to an agenda and the account that owns it.
    OrganizerSources& sources = services.Sources();
    sources.RemoteAgendas[kAgendaBase + 1] = {RemoteAgenda{"team", "Équipe", "#123456", true}, gmail};
    sources.RemoteAgendas[kAgendaBase + 2] = {RemoteAgenda{"holidays", "Fériés", "#123456", false}, gmail};
    sources.RemoteAgendas[kAgendaBase + 3] = {RemoteAgenda{"AAMk", "Projets", "#123456", true}, outlook};
    const auto& accounts = window.Accounts();
    struct Row {
        int Source;
        bool Writable;
    };
    // An agenda of the Gmail account follows its own flag: "team" is writable and "holidays" is
    // not. The agenda owned by the Outlook account is refused although its flag is true, and so is
    // kAgendaBase + 9, which was never registered. Negative sources and the unknown account 42 are
    // writable.
    for (const Row row : {Row{-1, true}, Row{-7, true}, Row{plain, true}, Row{gmail, true}, Row{outlook, false},
                          Row{42, true}, Row{kAgendaBase + 1, true}, Row{kAgendaBase + 2, false},
                          Row{kAgendaBase + 3, false}, Row{kAgendaBase + 9, false}}) {
        SCOPED_TRACE(row.Source);
        EXPECT_EQ(sources.Writable(row.Source, accounts), row.Writable);
    }
    // The read-only agenda and the Outlook account drop out of the four sources, which leaves -1
    // and the Gmail account.
    EXPECT_EQ(sources.WritableSources({kAgendaBase + 2, -1, outlook, gmail}, accounts), (std::vector<int>{-1, gmail}));
    // An agenda resolves to the account it was registered with, while an account index resolves to
    // itself.
    EXPECT_EQ(sources.OwnerOf(kAgendaBase + 3), outlook);
    EXPECT_EQ(sources.OwnerOf(gmail), gmail);

    // Without a stored choice a Google account follows every agenda, a Microsoft one its main agenda.
    EXPECT_TRUE(sources.SelectedAgenda(gmail, "team", false));
    EXPECT_TRUE(sources.SelectedAgenda(outlook, "", true));
    EXPECT_FALSE(sources.SelectedAgenda(outlook, "AAMk", true));
    // A stored set replaces the default entirely: the Google account now follows only the ids in
    // it, so the empty id is no longer selected either.
    sources.AgendaSelections[gmail] = std::set<std::string>{"Team"};
    EXPECT_FALSE(sources.SelectedAgenda(gmail, "team", false));  // ids compare case-sensitively
    EXPECT_FALSE(sources.SelectedAgenda(gmail, "", false));

    // The calendar scope alone does not allow listing. The list scope must be granted too, in the
    // same space-separated string, and a null secret simply gives false.
    EXPECT_TRUE(OrganizerSources::CanListAgendas(&window.unlocked[gmail]) == false);
    const AccountSecret listing = Google(std::string(GoogleMail::kScopeCalendar) + " " + std::string(GoogleMail::kScopeCalendarList));
    EXPECT_TRUE(OrganizerSources::CanListAgendas(&listing));
    EXPECT_FALSE(OrganizerSources::CanListAgendas(nullptr));
}

// A running job makes its source busy only for the job's own kind. A followed book counts for kind
// 0 and a followed calendar for kind 1, so neither blocks kind 2.
TEST(ServiceTables, BusySourcesFollowTheirKind) {
    testing::OrganizerWindow window;
    JobsView& jobs = window.Jobs();
    jobs.JobSources = {{3, 1}, {4, 2}};
    jobs.FollowingBooks = {5};
    jobs.FollowingCalendars = {6};
    struct Row {
        int Source, Kind;
        bool Busy;
    };
    for (const Row row : {Row{3, 1, true}, Row{3, 0, false}, Row{4, 2, true}, Row{5, 0, true}, Row{5, 1, false},
                          Row{6, 1, true}, Row{6, 0, false}, Row{5, 2, false}, Row{6, 2, false}}) {
        // Source and kind are packed into one number for the failure message: source 3 with kind 1
        // shows as 31.
        SCOPED_TRACE(row.Source * 10 + row.Kind);
        EXPECT_EQ(jobs.BusySource(row.Source, row.Kind), row.Busy);
    }
    // Source 6 only follows calendars, so it does not hold up a contact job. The empty notice list
    // has to be checked before the next call, because a blocked job adds a notice as well as
    // returning true.
    EXPECT_FALSE(jobs.ContactJobBlocked(std::vector<int>{6}));
    EXPECT_TRUE(window.notices.empty());
    EXPECT_TRUE(jobs.ContactJobBlocked(std::vector<int>{5}));
    EXPECT_EQ(window.notices, std::vector<std::string>{"! Attendez la fin de l’opération en cours."});
}

// Only the fields and the ETag vary. Title, detail, address and raw card text stay fixed, so a
// difference found by the comparison comes from one of those two.
DavEntry Person(const ContactFields& fields, const std::string& etag) {
    DavEntry entry;
    entry.Title = "Ada";
    entry.Detail = "ada@example.test";
    entry.Contact = ContactCard(fields, "https://dav.example.test/ada.vcf", etag, "BEGIN:VCARD\r\nEND:VCARD\r\n");
    return entry;
}

// The order of the fields does not matter, but a changed value or a missing field does. A new ETag
// makes entries differ even when every field matches.
TEST(ServiceTables, SameEntriesComparesCardsByTheirFields) {
    const ContactFields fields{{"FN", "Ada"}, {"EMAIL", "ada@example.test"}, {"TEL", "+41 1"}};
    const ContactFields reordered{{"TEL", "+41 1"}, {"FN", "Ada"}, {"EMAIL", "ada@example.test"}};
    const ContactFields changed{{"FN", "Ada"}, {"EMAIL", "ada@example.test"}, {"TEL", "+41 2"}};
    const ContactFields fewer{{"FN", "Ada"}, {"EMAIL", "ada@example.test"}};
    const std::vector<DavEntry> shown{Person(fields, "\"1\"")};
    EXPECT_TRUE(SameEntries(shown, shown));
    EXPECT_TRUE(SameEntries(shown, {Person(fields, "\"1\"")}));
    EXPECT_TRUE(SameEntries(shown, {Person(reordered, "\"1\"")}));
    EXPECT_FALSE(SameEntries(shown, {Person(fields, "\"2\"")}));
    EXPECT_FALSE(SameEntries(shown, {Person(changed, "\"1\"")}));
    EXPECT_FALSE(SameEntries(shown, {Person(fewer, "\"1\"")}));
    EXPECT_FALSE(SameEntries(shown, {}));
    // Same card and same ETag, but now placed in a folder: that alone must count as a change.
    DavEntry moved = Person(fields, "\"1\"");
    moved.GraphFolder = MicrosoftContactFolder{"f", "Amis"};
    EXPECT_FALSE(SameEntries(shown, {moved}));
    // This entry has no contact card, so the comparison must cope with a card on one side only.
    DavEntry event;
    event.Title = "Réunion";
    EXPECT_FALSE(SameEntries({event}, shown));
}

// The second listing is fetched only when a known id is missing from the first, and the counter
// proves whether that happened.
TEST(ServiceTables, ASecondMicrosoftListingDecidesAboutKnownCalendars) {
    const auto listing = [](std::initializer_list<const char*> ids) {
        std::vector<RemoteAgenda> agendas;
        for (const char* id : ids) agendas.push_back({id, id, "#000000", true});
        return agendas;
    };
    int asked = 0;
    // The returned function holds its own copy of the listing, because the parameter is gone by
    // the time it runs. The counter is captured by reference so that the test sees the calls.
    const auto again = [&](std::vector<RemoteAgenda> second) {
        return [&asked, second] {
            ++asked;
            return second;
        };
    };
    // Both known ids are present and "c" is merely new, so the first listing stands and the second
    // is not asked for.
    EXPECT_EQ(InboxAgendas::ReconcileListings({"a", "b"}, listing({"a", "b", "c"}), again({})).size(), 3u);
    EXPECT_EQ(asked, 0);
    // "b" went missing from the first listing: the second, which has every known one the first had, wins.
    EXPECT_EQ(InboxAgendas::ReconcileListings({"a", "b"}, listing({"a"}), again(listing({"a", "b"}))), listing({"a", "b"}));
    EXPECT_EQ(asked, 1);
    // Both listings lack "b", so its disappearance is accepted.
    EXPECT_EQ(InboxAgendas::ReconcileListings({"a", "b"}, listing({"a"}), again(listing({"a"}))), listing({"a"}));
    // The second listing brings "b" back but loses "a", which the first had. The two contradict
    // each other, so neither is used.
    EXPECT_THROW(InboxAgendas::ReconcileListings({"a", "b"}, listing({"a"}), again(listing({"b"}))), InvalidDataException);
}

}  // namespace
}  // namespace tarnwick
