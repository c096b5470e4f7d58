/*
 * Exercises answers to conflicts over two merges: the first leaves conflicts, a ProfileChoice is
 * built from them, and the second merge receives it with the pending keys and, for held deletions,
 * the guards of the first run. An answer takes effect only while the conflict is still the one it
 * was made for. The last tests cover the text form of ProfileSync and the trash records that
 * follow a held deletion.
 */
#include <gtest/gtest.h>

#include "base/Errors.h"
#include "replication/PendingContactTrash.h"
#include "replication/ProfileChoice.h"
#include "replication/ProfileSync.h"
#include "replication/tests/MergeFixtures.h"

namespace tarnwick {
namespace {

using namespace testing;

// Only ArgumentException is turned into text; another exception escapes and fails the test, and a
// call that returns gives "no failure", which matches none of the expected messages.
std::string Message(const auto& call) {
    try {
        call();
    } catch (const ArgumentException& e) {
        return e.Message();
    }
    return "no failure";
}

// Ten of thirty contacts deleted on one side: held, one conflict each.
struct Held {
    TextMap base, local, remote;
    MergeRun run;
};
// The parameter from shifts the record keys: 0 gives p0 to p29 and 100 gives p100 to p129, so two
// groups can be built without sharing a key. The first ten keys are erased on the chosen side
// only.
Held HeldDeletions(bool locally, int from = 0) {
    Held held;
    for (int i = 0; i < 30; ++i)
        held.base.emplace(Key({"contact", "p" + std::to_string(from + i)}), Contact(With(Ada(), "FN", "P" + std::to_string(i))));
    held.local = held.remote = held.base;
    TextMap& shrunk = locally ? held.local : held.remote;
    for (int i = 0; i < 10; ++i) shrunk.erase(Key({"contact", "p" + std::to_string(from + i)}));
    held.run = Merge(&held.base, held.local, held.remote);
    return held;
}

TEST(ProfileChoice, ForContactNeedsSeveralDifferingFamilies) {
    const std::string key = Key({"contact", "ada"});
    const TextMap base{{key, Contact(Ada())}};
    // Only the telephone differs here, so a choice by field is refused even though it names the
    // right family.
    const MergeRun one = Merge(&base, {{key, Contact(With(Ada(), "TEL", "1"))}}, {{key, Contact(With(Ada(), "TEL", "2"))}});
    const ConflictRef single = one.Conflicts.Items().at(0);
    EXPECT_EQ(Message([&] { ProfileChoice::ForContact(single, {{"TEL", true}}); }), "Sélection de champs incompatible.");

    const TextMap local{{key, Contact(With(With(Ada(), "TEL", "1"), "NOTE", "ici"))}};
    const TextMap remote{{key, Contact(With(With(Ada(), "TEL", "2"), "NOTE", "là"))}};
    const MergeRun two = Merge(&base, local, remote);
    const ConflictRef both = two.Conflicts.Items().at(0);
    // Telephone and note both differ, so an answer for one of them is incomplete; the next check
    // has the right count but names ORG, which does not differ.
    EXPECT_EQ(Message([&] { ProfileChoice::ForContact(both, {{"TEL", true}}); }), "Sélection de champs incompatible.");
    EXPECT_EQ(Message([&] { ProfileChoice::ForContact(both, {{"TEL", true}, {"ORG", false}}); }),
              "Sélection de champs incompatible.");
    const ProfileChoice choice = ProfileChoice::ForContact(both, {{"TEL", true}, {"NOTE", false}});
    // KeepLocal is true although the note goes to the vault's side, so this flag alone does not
    // describe a choice made by field.
    EXPECT_TRUE(choice.KeepLocal);
    EXPECT_EQ(choice.ToString(), "ProfileChoice { Item = ProfileConflict, KeepLocal = True }");

    // The next run, with nothing changed since: this device's telephone, the vault's note.
    const MergeRun next = Merge(&base, local, remote, false, {key}, &choice, nullptr, two.Origins);
    EXPECT_TRUE(next.Applied);
    EXPECT_TRUE(next.Conflicts.empty());
    EXPECT_EQ(next.Merged.at(key), Contact(With(With(Ada(), "TEL", "1"), "NOTE", "là")));
}

TEST(ProfileChoice, ForDeletionsKeepsTheSideTheAnswerNames) {
    for (const bool locally : {true, false}) {
        const Held held = HeldDeletions(locally);
        const std::vector<ConflictRef>& group = held.run.Conflicts.Items();
        ASSERT_EQ(group.size(), 10u);
        const ProfileChoice restore = ProfileChoice::ForDeletions(group, true);
        // Restoring means keeping the side that still has the contacts: after a local deletion
        // that is the vault, hence KeepLocal is false. Letting the deletion go gives the opposite.
        EXPECT_EQ(restore.KeepLocal, !locally);
        EXPECT_EQ(ProfileChoice::ForDeletions(group, false).KeepLocal, locally);

        KeySet pending;
        for (const ConflictRef& conflict : group) pending.insert(conflict->Key);
        // The first result serves as the base, and its guards are handed over with the ten pending
        // keys, so the second run meets the same held group.
        const MergeRun next = Merge(&held.run.Merged, held.local, held.remote, false, pending, &restore, &held.run.Guards);
        EXPECT_TRUE(next.Applied);
        EXPECT_TRUE(next.Conflicts.empty());
        // The ten restored contacts join the twenty that were never deleted.
        EXPECT_EQ(next.Merged.size(), 30u);
    }
    // An empty group is refused as well, since it names no side to keep.
    EXPECT_EQ(Message([] { ProfileChoice::ForDeletions({}, true); }), "Sélection de suppressions incompatible.");
}

TEST(ProfileChoice, ForDeletionsRefusesMixedGroups) {
    const Held here = HeldDeletions(true);
    const Held there = HeldDeletions(false, 100);
    // One deletion was made here and the other in the vault, so no single KeepLocal value could
    // restore both.
    const std::vector<ConflictRef> mixed{here.run.Conflicts.Items().at(0), there.run.Conflicts.Items().at(0)};
    EXPECT_EQ(Message([&] { ProfileChoice::ForDeletions(mixed, true); }), "Sélection de suppressions incompatible.");
    const auto event = std::make_shared<const ProfileConflict>(Key({"event", kUid}), std::nullopt, Event(EventText()),
                                                               TextMap{}, TextMap{}, true, true, RecordVersions{}, true);
    const std::vector<ConflictRef> kinds{here.run.Conflicts.Items().at(0), event};
    // Shows that the conflict built by hand counts as a held deletion of an event, so the refusal
    // below comes from mixing it with a contact.
    EXPECT_EQ(event->DeletionKind, "event");
    EXPECT_EQ(Message([&] { ProfileChoice::ForDeletions(kinds, true); }), "Sélection de suppressions incompatible.");
    const std::string theme = Key({"pref", "theme"});
    const TextMap none;
    // The base is empty but present, and both sides add a different value: an ordinary conflict,
    // with no deletion to answer for.
    const MergeRun plain = Merge(&none, {{theme, "1"}}, {{theme, "2"}});
    const std::vector<ConflictRef> notHeld{plain.Conflicts.Items().at(0)};
    EXPECT_EQ(Message([&] { ProfileChoice::ForDeletions(notHeld, false); }), "Sélection de suppressions incompatible.");
}

TEST(ProfileChoice, AChoiceForAConflictThatChangedIsNotApplied) {
    const std::string theme = Key({"pref", "theme"});
    const TextMap base{{theme, "0"}};
    const MergeRun first = Merge(&base, {{theme, "1"}}, {{theme, "2"}});
    const ProfileChoice keepMine{first.Conflicts.Items().at(0), true, nullptr, nullptr};

    // The vault's value moved from "2" to "3" after the answer was given. Keeping "1" now would
    // overwrite a value the user never saw, so the conflict opens again with "3" in it and in the
    // merged map.
    const MergeRun changed = Merge(&base, {{theme, "1"}}, {{theme, "3"}}, false, {theme}, &keepMine);
    EXPECT_FALSE(changed.Applied);
    ASSERT_TRUE(changed.Conflicts.Contains(theme));
    EXPECT_EQ(changed.Conflicts.Find(theme)->Remote, "3");
    EXPECT_EQ(changed.Merged.at(theme), "3");

    const MergeRun same = Merge(&base, {{theme, "1"}}, {{theme, "2"}}, false, {theme}, &keepMine);
    EXPECT_TRUE(same.Applied);
    EXPECT_EQ(same.Merged.at(theme), "1");

    // A group of held deletions of which one changed since is not applied at all.
    const Held held = HeldDeletions(true);
    const ProfileChoice letGo = ProfileChoice::ForDeletions(held.run.Conflicts.Items(), false);
    KeySet pending;
    for (const ConflictRef& conflict : held.run.Conflicts) pending.insert(conflict->Key);
    TextMap remote = held.run.Merged;
    // Of the ten contacts in the group only p9 differs from what the answer was based on, yet all
    // ten conflicts must remain.
    remote[Key({"contact", "p9"})] = Contact(With(Ada(), "FN", "Changed"));
    const MergeRun stale = Merge(&held.run.Merged, held.local, remote, false, pending, &letGo, &held.run.Guards);
    EXPECT_FALSE(stale.Applied);
    EXPECT_EQ(stale.Conflicts.size(), 10u);
}

TEST(ProfileSync, TextFormNamesItsMembersInOrder) {
    ProfileSync sync;
    sync.Revision = 12;
    sync.Stamp = 40;
    sync.Data.Schema = 2;
    sync.Changes = {"contact", "pref"};
    sync.Conflicts.push_back(std::make_shared<const ProfileConflict>(Key({"pref", "theme"}), "1", "2", TextMap{}, TextMap{},
                                                                     true, true, RecordVersions{}, false));
    sync.ChoiceApplied = true;
    sync.ObjectRowsRead = 3;
    // Unset members print as null, and a conflict prints as its type name alone, so the record
    // values "1" and "2" do not reach the text.
    EXPECT_EQ(sync.ToString(),
              "ProfileSync { Revision = 12, Stamp = 40, Data = CloudSettings { Schema = 2, Accounts = null, Records = null }, "
              "Changes = [contact, pref], Conflicts = [ProfileConflict], ChoiceApplied = True, ObjectRowsRead = 3 }");
}

// A contact deleted on this device went to its trash; the deletion was held. Letting it go files the
// contact under its trash key; restoring it drops the trash record.
TEST(PendingContactTrash, FollowsTheAnswerToAHeldDeletion) {
    const Held held = HeldDeletions(true);
    const std::string contact = Key({"contact", "p0"});
    // The last part of this trash key is the plain word "card"; the key expected after letting go
    // has the contact's card JSON in that place.
    const std::string filed = RecordKeys::TrashKey("1767225600000", "", "p0", "card");
    TextMap local = held.local;
    local.emplace(filed, held.base.at(contact));
    KeySet pending;
    for (const ConflictRef& conflict : held.run.Conflicts) pending.insert(conflict->Key);

    MergeRun run = Merge(&held.base, local, held.remote);
    const std::optional<TextMap> trash = PendingContactTrash::ReconcileContactTrash(
        &held.base, local, held.remote, run.Merged, nullptr, {}, run.Conflicts, nullptr);
    ASSERT_TRUE(trash);
    // The returned map links the held contact to its trash record, and the next reconciliation
    // needs it to find that record.
    EXPECT_EQ(trash->at(contact), filed);
    EXPECT_TRUE(run.Merged.contains(filed));

    for (const bool restore : {false, true}) {
        const ProfileChoice answer = ProfileChoice::ForDeletions(run.Conflicts.Items(), restore);
        // The first result is passed as both base and remote, as if the vault had taken it, while
        // the local side still lacks the contacts.
        MergeRun next = Merge(&run.Merged, local, run.Merged, false, pending, &answer, &run.Guards);
        ASSERT_TRUE(next.Applied);
        const std::optional<TextMap> left = PendingContactTrash::ReconcileContactTrash(
            &run.Merged, local, run.Merged, next.Merged, &*trash, {}, next.Conflicts, &answer);
        // No link remains after either answer, because the deletion is no longer waiting.
        EXPECT_FALSE(left);
        EXPECT_FALSE(next.Merged.contains(filed));
        const std::string rekeyed = RecordKeys::TrashKey(
            "1767225600000", "", "p0", VaultJson::Parse<TextList>(held.base.at(contact)).front());
        // Exactly one of the two records survives: the trash record under its new key when the
        // deletion is let go, or the contact itself when it is restored.
        EXPECT_EQ(next.Merged.contains(rekeyed), !restore);
        EXPECT_EQ(next.Merged.contains(contact), restore);
    }
}

}  // namespace
}  // namespace tarnwick
