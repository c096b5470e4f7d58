/*
 * Runs the three-way merge over small record maps (an agreed base, this device's records and the
 * vault's) and checks what ends up merged, what is left as a conflict and which deletions are held
 * back. Two parameterised tables cover deletion bursts and single records; the other tests treat
 * contacts, events, signatures, accounts and first runs without a base. A run's results can feed
 * the next one: its merged map becomes the base, its conflict keys the pending set, and its guards
 * are passed back in. Merged events are also read with libical, so that the check does not rest on
 * the merge's own reader alone.
 */
#include <gtest/gtest.h>

#include <libical/ical.h>

#include <memory>
#include <optional>

#include "base/Errors.h"
#include "replication/tests/MergeFixtures.h"

namespace tarnwick {
namespace {

using namespace testing;

// Turns a missing key into nullopt, so that an absent record can be compared directly with an
// expected absence, where at() would throw.
std::optional<std::string> At(const TextMap& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional(found->second);
}

// Adding 1000 keeps the ids at four digits for the counts used here, c1000 to c1999, so the text
// order of the keys is also their number order.
std::string ContactKey(int i) { return Key({"contact", "c" + std::to_string(1000 + i)}); }

// Each contact gets a name of its own, so no two records share a value and a guard taken from the
// wrong record would not compare equal.
TextMap Contacts(int count) {
    TextMap records;
    for (int i = 0; i < count; ++i)
        records.emplace(ContactKey(i), Contact(With(Ada(), "FN", "Person " + std::to_string(i))));
    return records;
}

// Deletion bursts: how many of how many records one side lost, and whether they are held back.
struct BurstRow {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char* name;
    int deleted;
    int total;
    // True when this device lost the records, false when the vault did.
    bool localSide;
    bool held;
};

class GuardTable : public ::testing::TestWithParam<BurstRow> {};

// One side loses the first records of the base while the other stays equal to it. Nothing else
// differs, so each missing record is a plain one-sided deletion that would go through if it were
// not held.
TEST_P(GuardTable, HoldsOnlyUnusualBursts) {
    const BurstRow& row = GetParam();
    const TextMap base = Contacts(row.total);
    TextMap shrunk = base;
    for (int i = 0; i < row.deleted; ++i) shrunk.erase(ContactKey(i));
    const TextMap& local = row.localSide ? shrunk : base;
    const TextMap& remote = row.localSide ? base : shrunk;
    const MergeRun run = Merge(&base, local, remote);

    if (!row.held) {
        EXPECT_TRUE(run.Guards.empty());
        EXPECT_TRUE(run.Conflicts.empty());
        // A burst that is let go really removes its records: 9 of 30 leaves 21.
        EXPECT_EQ(run.Merged.size(), static_cast<std::size_t>(row.total - row.deleted));
        return;
    }
    ASSERT_EQ(run.Guards.size(), static_cast<std::size_t>(row.deleted));
    ASSERT_EQ(run.Conflicts.size(), static_cast<std::size_t>(row.deleted));
    for (int i = 0; i < row.deleted; ++i) {
        const std::string key = ContactKey(i);
        // The guard ties the held deletion to the side that lost the record and to the value that
        // survives on the other side. If that value changes later, the stored fingerprint no
        // longer fits.
        EXPECT_EQ(run.Guards.at(key), DeletionGuards::Fingerprint(row.localSide, base.at(key)));
        const ProfileConflict* conflict = run.Conflicts.Find(key);
        ASSERT_NE(conflict, nullptr);
        EXPECT_EQ(conflict->DeletionKind, "contact");
        // The conflict has no local value exactly when this device is the side that lost the
        // record.
        EXPECT_EQ(!conflict->Local, row.localSide);
        EXPECT_TRUE(conflict->CanKeepLocal && conflict->CanKeepRemote);
        // The vault keeps its value; a conflict key is not applied to the profile.
        EXPECT_EQ(At(run.Merged, key), At(remote, key));
    }
}

// Neither the count nor the share decides alone. Ten deletions are held out of 30 but pass out of
// 50, and a tenth is held out of 1000 while a fifth of 50 passes. The last row repeats the second
// one with the sides swapped.
INSTANTIATE_TEST_SUITE_P(Bursts, GuardTable,
                         ::testing::Values(BurstRow{"NineOfThirtyGo", 9, 30, true, false},
                                           BurstRow{"TenOfThirtyHeld", 10, 30, true, true},
                                           BurstRow{"TenOfFiftyGo", 10, 50, true, false},
                                           BurstRow{"HundredOfThousandHeld", 100, 1000, true, true},
                                           BurstRow{"TenOfThirtyInTheVaultHeld", 10, 30, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeletionGuards, HeldDeletionWhoseSurvivorChangesLosesItsGuard) {
    const TextMap base = Contacts(30);
    TextMap local = base;
    for (int i = 0; i < 10; ++i) local.erase(ContactKey(i));
    const MergeRun first = Merge(&base, local, base);
    ASSERT_EQ(first.Guards.size(), 10u);

    KeySet pending;
    // The conflicts of the first run go into the second as pending keys; a guard is kept only for
    // a key that is still pending.
    for (const ConflictRef& conflict : first.Conflicts) pending.insert(conflict->Key);
    TextMap remote = first.Merged;
    // The survivor of one held deletion gets a new value, so the fingerprint stored for it in the
    // first run stops matching.
    remote[ContactKey(3)] = Contact(With(Ada(), "FN", "Renamed"));
    const MergeRun next = Merge(&first.Merged, local, remote, false, pending, nullptr, &first.Guards);
    // The other nine stay held, although nine deletions out of 30 would pass on a first run, as
    // the table above shows.
    EXPECT_EQ(next.Guards.size(), 9u);
    EXPECT_FALSE(next.Guards.contains(ContactKey(3)));
    // Still pending, no longer held: an ordinary conflict the user settles.
    const ProfileConflict* changed = next.Conflicts.Find(ContactKey(3));
    ASSERT_NE(changed, nullptr);
    EXPECT_FALSE(changed->DeletionKind);
    // A key that left review drops its guard even when the maps still fit it.
    pending.erase(ContactKey(4));
    // Base and vault are the same map here, so the survivor of contact 4 is unchanged and its
    // fingerprint still fits. Its absence from the pending set is all that drops the guard.
    EXPECT_FALSE(DeletionGuards::GuardDeletions(&first.Merged, local, first.Merged, pending, {}, &first.Guards)
                     .contains(ContactKey(4)));
}

// One record through the merge: its base, local and vault values and what it ends as.
struct MergeRow {
    const char* name;
    std::string key;
    // An empty value means that the map does not get the key at all.
    std::optional<std::string> base, local, remote;
    // Empty when the record must be gone after the merge. In a conflict row this is the vault's
    // value, since a conflict leaves that one in place.
    std::optional<std::string> merged;
    bool conflict;
};

// Calendars merge element by element and contacts family by family. From Travail in #2563EB, a new
// name on one side and a new colour on the other give Bureau in #16A34A, but two different new
// names conflict. VaultDeletionDeletes loses the only contact there is and still goes through, so
// a lone deletion is not held as a burst.
std::vector<MergeRow> MergeRows() {
    const std::string calendar = Key({"calendar", "7f3a"});
    const std::string contact = Key({"contact", "ada"});
    const std::string pref = Key({"pref", "textSize"});
    return {
        {"LocalChangeWins", pref, "1", "2", "1", "2", false},
        {"VaultChangeWins", pref, "1", "1", "0", "0", false},
        {"LocalDeletionDeletes", pref, "1", std::nullopt, "1", std::nullopt, false},
        {"VaultDeletionDeletes", contact, Contact(Ada()), Contact(Ada()), std::nullopt, std::nullopt, false},
        {"BothChangedAlikeAgree", pref, "1", "0", "0", "0", false},
        {"RenameAndRecolourMerge", calendar, Array({"Travail", "#2563EB"}), Array({"Bureau", "#2563EB"}),
         Array({"Travail", "#16A34A"}), Array({"Bureau", "#16A34A"}), false},
        {"TwoRenamesConflict", calendar, Array({"Travail", "#2563EB"}), Array({"Bureau", "#2563EB"}),
         Array({"Atelier", "#2563EB"}), Array({"Atelier", "#2563EB"}), true},
        {"ContactFamiliesChangedApartMerge", contact, Contact(Ada()), Contact(With(Ada(), "TEL", "+41 44 111 11 11")),
         Contact(With(Ada(), "NOTE", "Mathématicienne")),
         Contact(With(With(Ada(), "TEL", "+41 44 111 11 11"), "NOTE", "Mathématicienne")), false},
        {"SameFamilyChangedDifferentlyConflicts", contact, Contact(Ada()), Contact(With(Ada(), "TEL", "+41 1")),
         Contact(With(Ada(), "TEL", "+41 2")), Contact(With(Ada(), "TEL", "+41 2")), true},
        {"FavouriteMarkAndFieldMerge", contact, Contact(Ada()), Contact(Ada(), "1"),
         Contact(With(Ada(), "NOTE", "Poète")), Contact(With(Ada(), "NOTE", "Poète"), "1"), false},
        // An agreed calendar is never removed by the merge: it stays in the vault as a conflict.
        {"CalendarRemovalConflicts", calendar, Array({"Travail", "#2563EB"}), std::nullopt,
         Array({"Travail", "#2563EB"}), Array({"Travail", "#2563EB"}), true},
    };
}

class MergeTable : public ::testing::TestWithParam<MergeRow> {};

TEST_P(MergeTable, SettlesTheRecord) {
    const MergeRow& row = GetParam();
    TextMap base, local, remote;
    const std::string other = Key({"pref", "upcoming"});
    // A second record, equal in all three maps, keeps them from being empty when the row's own
    // record is missing. It must also come through each merge untouched.
    for (TextMap* map : {&base, &local, &remote}) map->emplace(other, "1");
    if (row.base) base.emplace(row.key, *row.base);
    if (row.local) local.emplace(row.key, *row.local);
    if (row.remote) remote.emplace(row.key, *row.remote);
    const MergeRun run = Merge(&base, local, remote);
    EXPECT_EQ(At(run.Merged, row.key), row.merged);
    EXPECT_EQ(run.Merged.at(other), "1");
    EXPECT_EQ(run.Conflicts.Contains(row.key), row.conflict);
}

INSTANTIATE_TEST_SUITE_P(Records, MergeTable, ::testing::ValuesIn(MergeRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// TEL changed on both sides, NOTE only here and EMAIL only in the vault. The clash over TEL makes
// the whole contact a conflict, yet the two separate changes are not lost: they go into both
// versions offered.
TEST(ProfileMerge, SameContactFamilyChangedDifferentlyShowsBothVersions) {
    const std::string key = Key({"contact", "ada"});
    const TextMap base{{key, Contact(Ada())}};
    const TextMap local{{key, Contact(With(With(Ada(), "TEL", "+41 1"), "NOTE", "Locale"))}};
    const TextMap remote{{key, Contact(With(With(Ada(), "TEL", "+41 2"), "EMAIL", "ada@vault.test"))}};
    const MergeRun run = Merge(&base, local, remote);
    const ProfileConflict* conflict = run.Conflicts.Find(key);
    ASSERT_NE(conflict, nullptr);
    EXPECT_TRUE(conflict->IsContact);
    EXPECT_TRUE(conflict->Combined());
    // Each version holds the other side's separate change.
    EXPECT_EQ(conflict->ShownLocal, Contact(With(With(With(Ada(), "TEL", "+41 1"), "NOTE", "Locale"), "EMAIL", "ada@vault.test")));
    EXPECT_EQ(conflict->ShownRemote, Contact(With(With(With(Ada(), "TEL", "+41 2"), "NOTE", "Locale"), "EMAIL", "ada@vault.test")));
    // The value both sides started from is kept aside while the key is in conflict, so the common
    // starting point is still known after the run.
    EXPECT_EQ(run.Origins.at(key), base.at(key));
    const auto differences = conflict->ContactDifferences();
    // NOTE and EMAIL are already the same in both shown versions, which leaves the telephone as
    // the one thing to choose.
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0].Family, "TEL");
}

// libical reads the merged text on its own: the two separate edits are both in it.
TEST(ProfileMerge, EventEditedApartMergesIntoOneTextLibicalReads) {
    const std::string key = Key({"event", kUid});
    const TextMap base{{key, Event(EventText())}};
    // Only the title and the stamp change here, only the place and the stamp in the vault. The
    // stamp differs on both sides but must not cause a conflict by itself.
    const TextMap local{{key, Event(EventText("Réunion d’équipe", "Salle A", "20260310T090000Z", "20260310T100000Z",
                                              "20260102T080000Z"))}};
    const TextMap remote{{key, Event(EventText("Réunion", "Salle B", "20260310T090000Z", "20260310T100000Z",
                                               "20260103T080000Z"))}};
    const MergeRun run = Merge(&base, local, remote);
    EXPECT_TRUE(run.Conflicts.empty());
    // An event record is a list of two texts: the id of its calendar, then the iCalendar text.
    const TextList merged = VaultJson::Parse<TextList>(run.Merged.at(key));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], "work");

    icalcomponent* calendar = icalcomponent_new_from_string(merged[1].c_str());
    ASSERT_NE(calendar, nullptr);
    icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(icalcomponent_get_uid(event), kUid);
    EXPECT_STREQ(icalcomponent_get_summary(event), "Réunion d’équipe");
    EXPECT_STREQ(icalcomponent_get_location(event), "Salle B");
    // Of the two stamps the later one is taken, 3 January over 2 January. Comparing them as times
    // keeps the check independent of how the stamp is written.
    EXPECT_EQ(icaltime_as_timet(icalcomponent_get_dtstamp(event)), icaltime_as_timet(icaltime_from_string("20260103T080000Z")));
    // No second VEVENT may follow: the two edits have to end in one event, not in one copy for
    // each side.
    EXPECT_EQ(icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT), nullptr);
    // The event belongs to the calendar component, so freeing the calendar releases both and the
    // event pointer must not be used afterwards.
    icalcomponent_free(calendar);
}

// The start and end differ from the base on both sides, to 11 March here and 12 March in the
// vault, so no time can be picked and the vault's event stays in the merged map.
TEST(ProfileMerge, EventMovedDifferentlyConflicts) {
    const std::string key = Key({"event", kUid});
    const TextMap base{{key, Event(EventText())}};
    const TextMap local{{key, Event(EventText("Réunion", "Salle A", "20260311T090000Z", "20260311T100000Z"))}};
    const TextMap remote{{key, Event(EventText("Réunion", "Salle A", "20260312T090000Z", "20260312T100000Z"))}};
    const MergeRun run = Merge(&base, local, remote);
    ASSERT_TRUE(run.Conflicts.Contains(key));
    EXPECT_EQ(run.Merged.at(key), remote.at(key));
    // A move on one side and a new title on the other still merge.
    const TextMap retitled{{key, Event(EventText("Revue", "Salle A"))}};
    const MergeRun apart = Merge(&base, local, retitled);
    EXPECT_TRUE(apart.Conflicts.empty());
    // The times come from this device and the title from the vault, which still had the base's
    // times.
    EXPECT_EQ(apart.Merged.at(key), Event(EventText("Revue", "Salle A", "20260311T090000Z", "20260311T100000Z")));
}

// A weekly series with one moved occurrence.
std::string Series(const std::string& masterMore, const std::string& overrideSummary,
                   const std::string& start = "20260302T090000Z", const std::string& end = "20260302T100000Z") {
    // Both components carry the same UID. The RECURRENCE-ID marks the second one as the
    // replacement for the occurrence of 9 March at 09:00, moved to 14:00.
    const std::string uid = std::string("UID:") + kUid + "\r\n";
    // The extra text is pasted in just before END:VEVENT, so it must consist of whole lines that
    // each end in CRLF. The replaced occurrence keeps its fixed dates even when another start is
    // passed in.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Merge//EN\r\nBEGIN:VEVENT\r\n" + uid +
           "DTSTAMP:20260101T100000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end +
           "\r\nSUMMARY:Point\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\n" + masterMore +
           "END:VEVENT\r\nBEGIN:VEVENT\r\n" + uid +
           "DTSTAMP:20260101T100000Z\r\nRECURRENCE-ID:20260309T090000Z\r\nDTSTART:20260309T140000Z\r\n"
           "DTEND:20260309T150000Z\r\nSUMMARY:" + overrideSummary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The master event and its moved occurrence are matched and merged separately, so a change to one
// and a change to the other do not clash even though both sit in one record.
TEST(ProfileMerge, SeriesMergesItsOccurrencesApart) {
    const std::string key = Key({"event", kUid});
    const TextMap base{{key, Event(Series("LOCATION:Salle A\r\n", "Point déplacé"))}};
    // This device renamed the moved occurrence, the vault changed the series' place.
    const TextMap local{{key, Event(Series("LOCATION:Salle A\r\n", "Point à 14 h"))}};
    const TextMap remote{{key, Event(Series("LOCATION:Salle B\r\n", "Point déplacé"))}};
    const MergeRun run = Merge(&base, local, remote);
    ASSERT_TRUE(run.Conflicts.empty());
    EXPECT_EQ(run.Merged.at(key), Event(Series("LOCATION:Salle B\r\n", "Point à 14 h")));

    // The parsed list is a temporary that lives until the end of this statement. That is long
    // enough, as libical has built its component by then.
    icalcomponent* calendar = icalcomponent_new_from_string(VaultJson::Parse<TextList>(run.Merged.at(key))[1].c_str());
    ASSERT_NE(calendar, nullptr);
    int events = 0;
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        ++events;
        // Only the replaced occurrence has a RECURRENCE-ID; the master must keep its own title
        // although the occurrence was renamed.
        const bool moved = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        EXPECT_STREQ(icalcomponent_get_summary(event), moved ? "Point à 14 h" : "Point");
    }
    // Two components mean that the occurrence was neither dropped nor added a second time.
    EXPECT_EQ(events, 2);
    icalcomponent_free(calendar);

    // The vault moved the whole series: its schedule wins over this device's unchanged one, and a
    // renamed occurrence of the old schedule keeps the two apart.
    const TextMap moved{{key, Event(Series("LOCATION:Salle A\r\n", "Point déplacé", "20260303T090000Z",
                                           "20260303T100000Z"))}};
    const TextMap titled{{key, Event(Series("LOCATION:Salle A\r\nDESCRIPTION:Ordre du jour\r\n", "Point déplacé"))}};
    // This device only added a description and left the occurrence alone, so the vault's new
    // schedule can be taken together with it.
    const MergeRun follows = Merge(&base, titled, moved);
    ASSERT_TRUE(follows.Conflicts.empty());
    EXPECT_EQ(follows.Merged.at(key), Event(Series("LOCATION:Salle A\r\nDESCRIPTION:Ordre du jour\r\n", "Point déplacé",
                                                   "20260303T090000Z", "20260303T100000Z")));
    // The renamed occurrence is bound to 9 March, while the weekly series now starts on 3 March
    // and falls on the 10th, so the rename no longer has an occurrence to belong to.
    EXPECT_TRUE(Merge(&base, local, moved).Conflicts.Contains(key));
}

TEST(ProfileMerge, EventThatCannotBeSplitIsAPlainConflict) {
    const std::string key = Key({"event", kUid});
    std::string withAttendee = EventText("Réunion", "Salle C");
    // The first END:VEVENT closes the only event, so the attendee lands inside it. Without that
    // line, a title changed here and a place changed in the vault would merge, as in the test
    // further up.
    withAttendee.insert(withAttendee.find("END:VEVENT"), "ATTENDEE:mailto:bob@example.test\r\n");
    const TextMap base{{key, Event(EventText())}};
    const TextMap local{{key, Event(EventText("Revue"))}};
    const TextMap remote{{key, Event(withAttendee)}};
    const MergeRun run = Merge(&base, local, remote);
    const ProfileConflict* conflict = run.Conflicts.Find(key);
    ASSERT_NE(conflict, nullptr);
    // With no merged versions to offer, the conflict just sets the two whole events against each
    // other.
    EXPECT_FALSE(conflict->Combined());
}

// Without a base nobody can tell which side changed a value. The flag decides for the theme: this
// device's 1 when it is true, the vault's 4 when it is false. A signature with no text yields to a
// written one even when the flag favours this device.
TEST(ProfileMerge, FirstRunWithoutBase) {
    const std::string theme = Key({"pref", "theme"});
    const std::string signature = Key({"signature", "ada@example.test"});
    const std::string fresh = VaultJson::Serialize(CloudSignature{"", "", false, true, false});
    const std::string written = VaultJson::Serialize(CloudSignature{"Ada", "", false, true, true});
    const TextMap local{{theme, "1"}, {signature, fresh}};
    const TextMap remote{{theme, "4"}, {signature, written}};
    const MergeRun publisher = Merge(nullptr, local, remote, true);
    EXPECT_EQ(publisher.Merged.at(theme), "1");
    EXPECT_EQ(publisher.Merged.at(signature), written);
    EXPECT_TRUE(publisher.Conflicts.empty());
    EXPECT_EQ(Merge(nullptr, local, remote, false).Merged.at(theme), "4");
    // Two signatures somebody wrote: neither wins by itself.
    const TextMap mine{{signature, VaultJson::Serialize(CloudSignature{"A. L.", "", false, true, true})}};
    EXPECT_TRUE(Merge(nullptr, mine, remote).Conflicts.Contains(signature));
}

TEST(ProfileMerge, BuiltInCalendarAndFolderLooksAndPausedKeys) {
    // The built-in calendar as a fresh profile has it yields to a named or recoloured one.
    const std::string builtIn = Key({"calendar", "default"});
    const std::string fresh = Array({"Sur ce PC", "#2563EB"});
    const std::string named = Array({"Maison", "#2563EB"});
    // A fresh record gives way on whichever side it stands, here and in the next line. In the
    // third case this device has only another colour under the built-in name, and the vault's
    // named calendar is taken.
    EXPECT_EQ(Merge(nullptr, {{builtIn, fresh}}, {{builtIn, named}}).Merged.at(builtIn), named);
    EXPECT_EQ(Merge(nullptr, {{builtIn, named}}, {{builtIn, fresh}}).Merged.at(builtIn), named);
    EXPECT_EQ(Merge(nullptr, {{builtIn, Array({"Sur ce PC", "#FF4146"})}}, {{builtIn, named}}).Merged.at(builtIn), named);

    // A folder look this device lacks is the vault's, even when agreed before.
    const std::string folder = Key({"folder", "ada@example.test", "INBOX/Factures"});
    const TextMap base{{folder, Array({"#16A34A", "1"})}};
    // For a preference the same maps would mean a deletion on this device and remove the record; a
    // folder look is kept instead.
    EXPECT_EQ(Merge(&base, {}, base).Merged.at(folder), base.at(folder));

    // A paused key is left as the vault has it, whatever this device did.
    const std::string rule = Key({"rule", "ada@example.test", "Factures"});
    const TextMap local{{rule, "[\"mine\"]"}};
    const TextMap remote{{rule, "[\"theirs\"]"}};
    // The merge is called directly here in order to pass a set of paused keys. Both calls below
    // write to the same conflict map, so one check at the end covers them.
    ConflictMap conflicts;
    TextMap origins;
    const MergeResult paused =
        ProfileMerge::Merge(&local, local, remote, false, {}, {rule}, conflicts, origins, {}, nullptr);
    EXPECT_EQ(paused.Merged.at(rule), remote.at(rule));
    // With nothing in the vault the key is also missing from the result, although the base and
    // this device both have it.
    EXPECT_FALSE(ProfileMerge::Merge(&local, local, {}, false, {}, {rule}, conflicts, origins, {}, nullptr).Merged.contains(rule));
    EXPECT_TRUE(conflicts.empty());
}

// The base lacks the key, so both sides count as having added it. This device holds the
// preference's default, as with read_delay 2 against 5, and that is not taken as a choice to
// defend.
TEST(ProfileMerge, DefaultPreferenceGainedOnBothSidesYieldsToTheVault) {
    TextMap base{{Key({"pref", "upcoming"}), "1"}};
    for (const auto& [name, fallback, chosen] : {std::tuple{"compact", "0", "1"}, std::tuple{"noPreview", "0", "1"},
                                                 std::tuple{"noAvatar", "0", "1"}, std::tuple{"read_delay", "2", "5"}}) {
        const std::string key = Key({"pref", name});
        const MergeRun run = Merge(&base, {{key, fallback}}, {{key, chosen}});
        EXPECT_EQ(run.Merged.at(key), chosen) << name;
        EXPECT_TRUE(run.Conflicts.empty()) << name;
    }
    // A preference without a default does not yield.
    const std::string size = Key({"pref", "textSize"});
    EXPECT_TRUE(Merge(&base, {{size, "0"}}, {{size, "1"}}).Conflicts.Contains(size));
}

TEST(ProfileMerge, ContactLinks) {
    const std::string digest(64, 'A');
    const std::string key = Key({"contactLink", digest});
    struct Row {
        std::optional<std::string> base, local, remote;
        std::string merged;
    };
    // A link never becomes a conflict in these rows. Without a base, 1 here against -1 in the
    // vault gives -1; with a base, the side that moved away from it wins, so a base of -1 and a
    // local 1 give 1.
    for (const Row& row : {Row{std::nullopt, "1", "-1", "-1"}, Row{"1", "-1", "1", "-1"}, Row{"1", "1", "-1", "-1"},
                           Row{"-1", "1", "-1", "1"}, Row{std::nullopt, std::nullopt, "1", "1"}}) {
        TextMap base, local, remote;
        if (row.base) base.emplace(key, *row.base);
        if (row.local) local.emplace(key, *row.local);
        if (row.remote) remote.emplace(key, *row.remote);
        const MergeRun run = Merge(&base, local, remote);
        EXPECT_EQ(run.Merged.at(key), row.merged);
        EXPECT_TRUE(run.Conflicts.empty());
    }
    // A key another writer spelt differently, a digest that is not one, a value that is not a decision.
    const TextMap fine{{key, "1"}};
    // The first key is the same JSON with a space after the comma, which would let one link stand
    // under two map keys. Then come a lower-case digest, a digest of 63 characters and a vault
    // value of 2. One such entry makes the whole merge throw; it is not skipped.
    for (const auto& [local, remote] :
         {std::pair<TextMap, TextMap>{{{"[\"contactLink\", \"" + digest + "\"]", "1"}}, {}},
          std::pair<TextMap, TextMap>{{{Key({"contactLink", std::string(64, 'a')}), "1"}}, {}},
          std::pair<TextMap, TextMap>{{{Key({"contactLink", std::string(63, 'A')}), "1"}}, {}},
          std::pair<TextMap, TextMap>{fine, {{key, "2"}}}}) {
        ConflictMap conflicts;
        TextMap origins;
        EXPECT_THROW(ProfileMerge::Merge(&fine, local, remote, false, {}, {}, conflicts, origins, {}, nullptr),
                     InvalidDataException);
    }
}

TEST(ProfileMerge, SignatureOfAnAccountKeptAsConflictIsNotRemoved) {
    // The account was deleted on this device; its removal cannot go through, and neither may its
    // signature's: the other devices' apply would refuse a signature without its account.
    const std::string account = Key({"account", "ada@example.test"});
    const std::string signature = Key({"signature", "ada@example.test"});
    CloudAccount ada;
    ada.Address = "ada@example.test";
    const std::string accountValue = VaultJson::Serialize(ada);
    const std::string signatureValue = VaultJson::Serialize(CloudSignature{"Ada", "", false, true, true});
    const TextMap base{{account, accountValue}, {signature, signatureValue}};
    const TextMap remote = base;
    // This device's map is empty, so both the account and its signature read as deleted here.
    const MergeRun run = Merge(&base, {}, remote);
    for (const std::string& key : {account, signature}) {
        const ProfileConflict* conflict = run.Conflicts.Find(key);
        ASSERT_NE(conflict, nullptr) << key;
        // Only the vault's value may be chosen, for the signature just as for its account, so the
        // pair cannot be split by settling one of them.
        EXPECT_FALSE(conflict->CanKeepLocal);
        EXPECT_TRUE(conflict->CanKeepRemote);
        EXPECT_EQ(run.Merged.at(key), base.at(key));
    }
}

TEST(ProfileMerge, AccountReplacement) {
    CloudAccount mine;
    mine.Address = "ada@example.test";
    mine.IncomingSecret = "secret";
    CloudAccount theirs = mine;
    theirs.Address = "Ada@Example.test";
    theirs.Label = "Travail";
    // The addresses differ only in case and the label is new, and neither rules out the
    // replacement. What does is the missing outgoing secret: once it is set the answer turns to
    // true, and a differing Pop flag turns it back.
    EXPECT_FALSE(ProfileMerge::CanReplaceAccount(VaultJson::Serialize(mine), VaultJson::Serialize(theirs)));
    theirs.OutgoingSecret = "secret";
    EXPECT_TRUE(ProfileMerge::CanReplaceAccount(VaultJson::Serialize(mine), VaultJson::Serialize(theirs)));
    theirs.Pop = true;
    EXPECT_FALSE(ProfileMerge::CanReplaceAccount(VaultJson::Serialize(mine), VaultJson::Serialize(theirs)));

    // Both changed, and the vault's would lose this device's password: only this device's may be kept.
    const std::string key = Key({"account", "ada@example.test"});
    CloudAccount changed = mine;
    changed.Label = "Perso";
    CloudAccount vault = mine;
    // The incoming password is in the base and on this device but not in the vault's version, so
    // taking that version would leave the account without it.
    vault.IncomingSecret.reset();
    vault.Color = "#000000";
    const TextMap base{{key, VaultJson::Serialize(mine)}};
    const MergeRun run = Merge(&base, {{key, VaultJson::Serialize(changed)}}, {{key, VaultJson::Serialize(vault)}});
    const ProfileConflict* conflict = run.Conflicts.Find(key);
    ASSERT_NE(conflict, nullptr);
    EXPECT_TRUE(conflict->CanKeepLocal);
    EXPECT_FALSE(conflict->CanKeepRemote);
}

}  // namespace
}  // namespace tarnwick
