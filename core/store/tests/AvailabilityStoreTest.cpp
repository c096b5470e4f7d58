#include <gtest/gtest.h>

#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr const char* kSpace = "espace-1";
constexpr const char* kFrom = "https://dav.example/cal/perso/";
constexpr const char* kTo = "https://dav.example/cal/travail/";

class AvailabilityRules : public testing::OrganizerStoreTest {
protected:
    void CalendarsOn() {
        for (int account : {0, 1, 2}) store.SetDav(account, 1, true, std::nullopt);
    }
    AvailabilityRule Start(int source = 0, int target = 2, bool details = false) {
        return store.StartAvailability(kSpace, source, target, kFrom, kTo, "Indisponible", details);
    }
    std::int64_t Rules() { return Count("SELECT count(*) FROM availability_rules_v1"); }
    static std::vector<AvailabilityCopy> MakeCopies() {
        const DateTime from = DateTime::Of(2024, 3, 4, 9, 0, 0, DateKind::Utc);
        const CalendarFile::BusySlot slot{from, from.AddMinutes(60), "Déjeuner", std::nullopt};
        return {{slot, slot.Mirror("Indisponible", kTo).WithETag("\"1\"")}};
    }
    const std::vector<AvailabilityCopy> copies_ = MakeCopies();
    const std::vector<AvailabilityCopy>& Copies() const { return copies_; }
};

TEST_F(AvailabilityRules, ARuleNeedsBothCalendarServicesOnAndOneRulePerPair) {
    EXPECT_THROW(Start(), InvalidOperationException);
    store.SetDav(0, 1, true, std::nullopt);
    store.SetDav(2, 0, true, std::nullopt);  // the address books do not count
    EXPECT_THROW(Start(), InvalidOperationException);
    store.SetDav(2, 1, true, std::nullopt);
    const AvailabilityRule rule = Start(0, 2, true);
    EXPECT_EQ(rule.Id.size(), 32u);
    EXPECT_EQ(rule.Id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(rule.Paused);
    EXPECT_EQ(store.AvailabilityRules(kSpace, std::nullopt), std::vector<AvailabilityRule>{rule});
    EXPECT_EQ(store.AvailabilityRules(kSpace, 0), std::vector<AvailabilityRule>{rule});
    EXPECT_TRUE(store.AvailabilityRules(kSpace, 2).empty());
    EXPECT_TRUE(store.AvailabilityRules("espace-2", std::nullopt).empty());
    EXPECT_EQ(Text("SELECT revision||copies||include_details FROM availability_rules_v1"), "0[]1");
    // The same two accounts again, even with other calendars: refused; the other way round is another rule.
    EXPECT_THROW(store.StartAvailability(kSpace, 0, 2, kTo, kFrom, "x", false), InvalidOperationException);
    store.SetDav(1, 1, true, std::nullopt);
    const AvailabilityRule back = Start(2, 0);
    EXPECT_FALSE(back.IncludeDetails);
    EXPECT_EQ(Rules(), 2);
}

TEST_F(AvailabilityRules, ArgumentsAreCheckedBeforeTheStore) {
    CalendarsOn();
    const struct {
        const char* space;
        int source, target;
        const char* from;
        const char* to;
        const char* label;
    } refused[] = {
        {" ", 0, 2, kFrom, kTo, "x"},
        {kSpace, 0, 2, kFrom, kTo, "\t"},
        {kSpace, 0, 0, kFrom, kTo, "x"},
        {kSpace, -1, 2, kFrom, kTo, "x"},
        {kSpace, 0, 2, kFrom, "https://DAV.example/cal/perso/", "x"},  // the same calendar
        {kSpace, 0, 2, "http://dav.example/cal/", kTo, "x"},
        {kSpace, 0, 2, "https://dav.example/cal/?a=1", kTo, "x"},
        {kSpace, 0, 2, "https://dav.example/cal/#f", kTo, "x"},
        {kSpace, 0, 2, "https://user:pw@dav.example/cal/", kTo, "x"},
        {kSpace, 0, 2, "/cal/", kTo, "x"},
        {kSpace, 0, 2, "", kTo, "x"},
    };
    for (const auto& r : refused)
        EXPECT_THROW(store.StartAvailability(r.space, r.source, r.target, r.from, r.to, r.label, false),
                     ArgumentException)
            << r.space << r.source << r.target << r.from << r.to;
    EXPECT_EQ(Rules(), 0);
    const AvailabilityRule rule = store.StartAvailability(kSpace, 0, 2, "https://DAV.Example/cal/perso/", kTo, "x", false);
    EXPECT_EQ(rule.From, kFrom);
}

TEST_F(AvailabilityRules, CopiesGoThroughTheRevision) {
    CalendarsOn();
    const AvailabilityRule rule = Start();
    auto [copies, revision] = store.ReadCopies(rule);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(revision, 0);
    store.WriteCopies(rule, revision, Copies());
    EXPECT_EQ(Text("SELECT copies FROM availability_rules_v1"), AvailabilityJson::Write(Copies()));
    const auto [read, next] = store.ReadCopies(rule);
    EXPECT_EQ(read, Copies());
    EXPECT_EQ(next, 1);
    // A run that read revision 0 lost the race.
    EXPECT_THROW(store.WriteCopies(rule, 0, {}), OperationCanceledException);
    EXPECT_EQ(store.ReadCopies(rule).first, Copies());
    // Another space does not reach the rule.
    AvailabilityRule other = rule;
    other.Space = "espace-2";
    EXPECT_THROW(store.ReadCopies(other), OperationCanceledException);
    EXPECT_THROW(store.WriteCopies(other, 1, {}), OperationCanceledException);
    store.StopAvailability(other, false);
    EXPECT_EQ(Rules(), 1);
    // Stored copies that are null are damage, not an empty list.
    store.Open().Execute("UPDATE availability_rules_v1 SET copies='null'");
    EXPECT_THROW(store.ReadCopies(rule), InvalidDataException);
}

TEST_F(AvailabilityRules, PauseAndResumeStopRunsThatReadBefore) {
    CalendarsOn();
    const AvailabilityRule rule = Start();
    const std::int64_t seen = store.ReadCopies(rule).second;
    store.StopAvailability(rule, true);
    EXPECT_TRUE(store.AvailabilityRules(kSpace, std::nullopt).at(0).Paused);
    EXPECT_THROW(store.ReadCopies(rule), OperationCanceledException);
    EXPECT_THROW(store.WriteCopies(rule, seen, Copies()), OperationCanceledException);
    store.ResumeAvailability(rule);
    EXPECT_FALSE(store.AvailabilityRules(kSpace, std::nullopt).at(0).Paused);
    EXPECT_THROW(store.WriteCopies(rule, seen, Copies()), OperationCanceledException);
    EXPECT_EQ(store.ReadCopies(rule).second, seen + 1);
    // Resuming an active rule changes nothing.
    store.ResumeAvailability(rule);
    EXPECT_EQ(store.ReadCopies(rule).second, seen + 1);
    store.StopAvailability(rule, false);
    EXPECT_EQ(Rules(), 0);
    store.StopAvailability(rule, false);
    store.StopAvailability(rule, true);
    EXPECT_THROW(store.ReadCopies(rule), OperationCanceledException);
}

TEST_F(AvailabilityRules, RulesEndWhenAnAccountChangesUnderThem) {
    CalendarsOn();
    const struct {
        const char* name;
        const char* change;
        int remaining;  // of the rules 0->2, 2->0 and 1->2
    } cases[] = {
        {"the target's calendars off", "UPDATE dav SET enabled=0 WHERE account=2 AND service=1", 0},
        {"the source's address books off", "UPDATE dav SET enabled=0 WHERE account=0 AND service=0", 3},
        {"another incoming host", "UPDATE accounts SET ih='imap2.example.test' WHERE id=0", 1},
        {"another incoming port", "UPDATE accounts SET ip=143 WHERE id=1", 2},
        {"another login", "UPDATE accounts SET iu='autre' WHERE id=1", 2},
        {"the same values written again", "UPDATE accounts SET ih=ih,ip=ip,iu=iu,address=address", 3},
        {"the label", "UPDATE accounts SET label='Autre' WHERE id=0", 3},
        {"the account removed (the last case)", "DELETE FROM accounts WHERE id=1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.Open().Execute("DELETE FROM availability_rules_v1;UPDATE dav SET enabled=1");
        store.SetDav(0, 0, true, std::nullopt);
        Start(0, 2);
        Start(2, 0);
        Start(1, 2);
        store.Open().Execute(c.change);
        EXPECT_EQ(Rules(), c.remaining);
    }
}

}  // namespace
}  // namespace tarnwick
