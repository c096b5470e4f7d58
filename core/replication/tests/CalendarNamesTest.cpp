/*
 * Checks that calendar names are kept apart without regard to case by numbered suffixes, and that
 * a suffixed name stays within 64 UTF-16 units. SeparateCalendarNames edits the merged map in
 * place, using the local and remote maps and the open conflicts to decide which calendar keeps its
 * name.
 */
#include <gtest/gtest.h>

#include "replication/CalendarNames.h"
#include "replication/tests/MergeFixtures.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

using namespace testing;

// The name is the first item of a calendar record; a missing key throws and fails the test.
std::string NameIn(const TextMap& merged, const std::string& key) { return VaultJson::Parse<TextList>(merged.at(key))[0]; }

TEST(CalendarNames, NamesDifferingInCaseOnlyAreSeparated) {
    const std::string ours = Key({"calendar", "a1"});
    const std::string theirs = Key({"calendar", "b2"});
    // The vault knows "travail" for b2 already; the key order alone would have favoured a1.
    const TextMap local{{ours, Array({"Travail", "#2563EB"})}};
    const TextMap remote{{theirs, Array({"travail", "#16A34A"})}};
    TextMap merged{{ours, local.at(ours)}, {theirs, remote.at(theirs)}};
    CalendarNames::SeparateCalendarNames(merged, local, remote, {});
    EXPECT_EQ(NameIn(merged, theirs), "travail");
    EXPECT_EQ(merged.at(ours), Array({"Travail (2)", "#2563EB"}));
}

TEST(CalendarNames, ANameInConflictIsTakenAndSuffixesCount) {
    const std::string open = Key({"calendar", "c0"});
    const std::string first = Key({"calendar", "c1"});
    const std::string second = Key({"calendar", "c2"});
    const TextMap local{{open, Array({"Projets", "#000000"})}, {first, Array({"Projets (2)", "#111111"})}};
    const TextMap remote{{open, Array({"Atelier", "#000000"})},
                         {first, Array({"Projets (2)", "#111111"})},
                         {second, Array({"projets", "#222222"})}};
    ConflictMap conflicts;
    // The merged map shows only the vault's "Atelier" for c0, but the conflict still holds the
    // local "Projets", which must stay reserved in case that side is chosen.
    conflicts.Add(std::make_shared<ProfileConflict>(open, local.at(open), remote.at(open), local, remote, true, true,
                                                    RecordVersions{}, false));
    TextMap merged{{open, remote.at(open)}, {first, local.at(first)}, {second, remote.at(second)}};
    CalendarNames::SeparateCalendarNames(merged, local, remote, conflicts);
    EXPECT_EQ(NameIn(merged, open), "Atelier");
    EXPECT_EQ(NameIn(merged, first), "Projets (2)");
    // "Projets" is reserved by the conflict and "Projets (2)" belongs to c1, so the first free
    // number is 3.
    EXPECT_EQ(NameIn(merged, second), "projets (3)");
}

TEST(CalendarNames, LongNamesAreCutBetweenCharacters) {
    const std::string full(64, 'x');
    // The suffix takes 4 of the 64 units, which leaves 60 for the name.
    EXPECT_EQ(CalendarNames::WithSuffix(full, " (2)"), std::string(60, 'x') + " (2)");
    // White space before the cut goes, and a letter with its accent stays whole.
    EXPECT_EQ(CalendarNames::WithSuffix(std::string(58, 'x') + "  yy", " (2)"), std::string(58, 'x') + " (2)");
    const std::string accented = std::string(59, 'x') + "e\xCC\x81" + "zzz";  // e + combining acute: two units
    // The cut at 60 would fall between the "e" and its accent, so both go and 59 letters remain.
    EXPECT_EQ(CalendarNames::WithSuffix(accented, " (2)"), std::string(59, 'x') + " (2)");
    EXPECT_EQ(CalendarNames::WithSuffix("Court", " (10)"), "Court (10)");
    const std::string emoji = std::string(59, 'x') + "\xF0\x9F\x93\x85";  // one character, two UTF-16 units
    // The emoji would end at unit 61, past the limit of 60, so it is dropped whole: 59 + 4 = 63.
    EXPECT_EQ(Utf16Length(CalendarNames::WithSuffix(emoji, " (2)")), 63u);

    const std::string a = Key({"calendar", "a"});
    const std::string b = Key({"calendar", "b"});
    TextMap merged{{a, Array({full, "#2563EB"})}, {b, Array({full, "#2563EB"})}};
    // The remote map is empty, so neither calendar has a claim from the vault and the key order
    // decides: a keeps its name.
    CalendarNames::SeparateCalendarNames(merged, merged, {}, {});
    EXPECT_EQ(NameIn(merged, a), full);
    EXPECT_EQ(NameIn(merged, b), std::string(60, 'x') + " (2)");
}

}  // namespace
}  // namespace tarnwick
