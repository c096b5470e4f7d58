// What the merge of a large profile costs: 40,000 records (20,000 contacts, 19,900 events, 50
// calendars and 50 preferences, of a real profile's sizes) of which 1,000 changed since the base: 400
// contacts on this device, 300 events in the vault, and on both sides 200 contacts in different field
// families and 100 events in different properties, each merged field by field (target 300 ms for the
// guards, the merge, the calendar names and the contact trash together). Prints "merge_ms=<number>
// changed=<n>", the median of five rounds and the records whose merged value is new.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "calendar/DavJson.h"
#include "cloud/VaultJson.h"
#include "replication/CalendarNames.h"
#include "replication/DeletionGuards.h"
#include "replication/PendingContactTrash.h"
#include "replication/ProfileMerge.h"
#include "store/RecordKeys.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

// Builds one base profile, copies it to a local and a remote side, edits chosen index ranges on
// each, and times the merge pipeline over the three maps. The edits never touch the same field of
// a record on both sides, so a correct merge leaves no conflict and exactly 1,000 values that
// differ from the base. Both are checked: a conflict or a changed record count throws, and another
// number of changes makes the exit status 1. The four counts must add up to the 40,000 that Run
// tests for.
constexpr int kContacts = 20'000;
constexpr int kEvents = 19'900;
constexpr int kCalendars = 50;
constexpr int kPreferences = 50;

// Only the phone and the note vary between two versions of contact i; the other fields follow from
// i, so an edit shows up as a difference in just those two.
std::string Contact(int i, const std::string& phone, const std::string& note) {
    const ContactCard card(ContactFields{{"FN", "Élise Durand " + std::to_string(i)},
                                         {"N.0", "Durand"},
                                         {"N.1", "Élise"},
                                         {"EMAIL", "elise+" + std::to_string(i) + "@example.test"},
                                         {"TEL", phone},
                                         {"NOTE", note}});
    return VaultJson::Serialize(TextList{DavJson::Write(card), "0"});
}

// The timestamps are constant and the calendar follows from i (event 123 is in cal23), so two
// versions of an event differ only in summary or location. The remainder keeps the calendar among
// those Run creates.
std::string Event(int i, const std::string& summary, const std::string& location) {
    const std::string uid = "uid-" + std::to_string(i) + "@example.test";
    return VaultJson::Serialize(TextList{
        "cal" + std::to_string(i % kCalendars),
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Bench//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
            "\r\nDTSTAMP:20260101T100000Z\r\nDTSTART:20260105T120000Z\r\nDTEND:20260105T130000Z\r\nSUMMARY:" + summary +
            "\r\nLOCATION:" + location + "\r\nDESCRIPTION:Ordre du jour : budget, planning, divers\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"});
}

std::string ContactKey(int i) { return RecordKeys::Key({"contact", "c" + std::to_string(i)}); }
// The id must match the UID that Event writes into the text for the same i.
std::string EventKey(int i) { return RecordKeys::Key({"event", "uid-" + std::to_string(i) + "@example.test"}); }

int Run() {
    TextMap base;
    for (int i = 0; i < kContacts; ++i) base.emplace(ContactKey(i), Contact(i, "+41 44 000 00 00", "Fournisseur"));
    for (int i = 0; i < kEvents; ++i) base.emplace(EventKey(i), Event(i, "Déjeuner d’équipe", "Salle A"));
    for (int i = 0; i < kCalendars; ++i)
        base.emplace(RecordKeys::Key({"calendar", "cal" + std::to_string(i)}),
                     VaultJson::Serialize(TextList{"Calendrier " + std::to_string(i), "#2563EB"}));
    for (int i = 0; i < kPreferences; ++i)
        base.emplace(RecordKeys::Key({"pref", "p" + std::to_string(i)}), std::to_string(i));
    // Both sides start as full copies, so a record not edited below is identical in all three
    // maps.
    TextMap local = base, remote = base;
    // Arguments that are not meant to change must repeat the base's literals exactly; a different
    // note here would count as a second edit.
    for (int i = 0; i < 400; ++i) local[ContactKey(i)] = Contact(i, "+41 44 111 11 11", "Fournisseur");
    for (int i = 0; i < 300; ++i) remote[EventKey(i)] = Event(i, "Déjeuner d’équipe", "Salle B");
    // Contact 400 gets a new phone locally and a new note remotely, each side keeping the base's
    // value for the other field, so the merged card has to take one from each. The range starts
    // where the local-only edits end, so no contact is counted twice.
    for (int i = 400; i < 600; ++i) {
        local[ContactKey(i)] = Contact(i, "+41 44 222 22 22", "Fournisseur");
        remote[ContactKey(i)] = Contact(i, "+41 44 000 00 00", "Client");
    }
    // The same for events, with the summary changed locally and the location remotely, after the
    // 300 changed only remotely.
    for (int i = 300; i < 400; ++i) {
        local[EventKey(i)] = Event(i, "Revue", "Salle A");
        remote[EventKey(i)] = Event(i, "Déjeuner d’équipe", "Salle C");
    }
    // emplace silently drops a duplicate key, so this also catches two records that share one.
    if (base.size() != 40'000) throw std::logic_error("the profile has another size");

    std::vector<double> rounds;
    std::size_t changed = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const TextMap guards = DeletionGuards::GuardDeletions(&base, local, remote, {}, {}, nullptr);
        // Declared inside the loop so that every round starts with no conflicts and no origins.
        ConflictMap conflicts;
        TextMap origins;
        MergeResult result = ProfileMerge::Merge(&base, local, remote, false, {}, {}, conflicts, origins, guards, nullptr);
        // This and the contact trash work on the merged map, so they have to follow Merge; the
        // trash result is discarded because only its cost matters here.
        CalendarNames::SeparateCalendarNames(result.Merged, local, remote, conflicts);
        (void)PendingContactTrash::ReconcileContactTrash(&base, local, remote, result.Merged, nullptr, {}, conflicts,
                                                         nullptr);
        // The time is taken before the checks and the comparison below, which are therefore not
        // measured.
        rounds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!conflicts.empty() || result.Merged.size() != base.size())
            throw std::logic_error("the merge left " + std::to_string(conflicts.size()) + " conflicts");
        // Reset in every round, so the printed count is that of the last round and not a sum over
        // five. A record edited on both sides counts once: 400 + 300 + 200 + 100 = 1,000.
        changed = 0;
        for (const auto& [key, value] : result.Merged)
            if (base.at(key) != value) ++changed;
    }
    std::ranges::sort(rounds);
    std::printf("merge_ms=%.1f changed=%zu\n", rounds[rounds.size() / 2], changed);
    // The figures are printed first, so they can still be read when the count is wrong and the run
    // fails.
    return changed == 1000 ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("merge_bench", tarnwick::Run); }
