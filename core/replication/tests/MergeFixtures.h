#pragma once
// Record values as the profile snapshot and the vault write them, for the merge tables.
#include <initializer_list>
#include <string>

#include "calendar/DavJson.h"
#include "cloud/VaultJson.h"
#include "contacts/ContactCard.h"
#include "replication/ConflictMap.h"
#include "replication/DeletionGuards.h"
#include "replication/ProfileMerge.h"
#include "store/RecordKeys.h"

namespace tarnwick::testing {

inline std::string Key(std::initializer_list<std::string> parts) { return RecordKeys::Key(TextList(parts)); }
inline std::string Array(std::initializer_list<std::string> items) { return VaultJson::Serialize(TextList(items)); }

// A contact record: the card's canonical JSON and its favourite mark.
inline std::string Contact(ContactFields fields, const std::string& mark = "0") {
    return Array({DavJson::Write(ContactCard(std::move(fields))), mark});
}

inline ContactFields Ada() {
    return {{"FN", "Ada Lovelace"}, {"N.0", "Lovelace"}, {"N.1", "Ada"},
            {"EMAIL", "ada@example.test"}, {"TEL", "+41 44 000 00 00"}, {"NOTE", "Analyste"}};
}

inline ContactFields With(ContactFields fields, const std::string& key, const std::string& value) {
    fields.Set(key, value);
    return fields;
}

constexpr const char* kUid = "merge-1@example.test";

// An event record in the calendar "work": one plain master with the given lines besides UID.
inline std::string EventText(const std::string& summary = "Réunion", const std::string& location = "Salle A",
                             const std::string& start = "20260310T090000Z", const std::string& end = "20260310T100000Z",
                             const std::string& stamp = "20260101T100000Z") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Merge//EN\r\nBEGIN:VEVENT\r\nUID:" + std::string(kUid) +
           "\r\nDTSTAMP:" + stamp + "\r\nDTSTART:" + start + "\r\nDTEND:" + end + "\r\nSUMMARY:" + summary +
           "\r\nLOCATION:" + location + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}
inline std::string Event(const std::string& text, const std::string& calendar = "work") { return Array({calendar, text}); }

// One merge with no choice; the conflicts and origins it left.
struct MergeRun {
    TextMap Merged;
    ConflictMap Conflicts;
    TextMap Origins;
    TextMap Guards;
    bool Applied = false;
};

inline MergeRun Merge(const TextMap* base, const TextMap& local, const TextMap& remote, bool publish = false,
                 const KeySet& pending = {}, const ProfileChoice* choice = nullptr, const TextMap* oldGuards = nullptr,
                 TextMap origins = {}) {
    MergeRun run;
    run.Origins = std::move(origins);
    run.Guards = DeletionGuards::GuardDeletions(base, local, remote, pending, {}, oldGuards);
    MergeResult result =
        ProfileMerge::Merge(base, local, remote, publish, pending, {}, run.Conflicts, run.Origins, run.Guards, choice);
    run.Merged = std::move(result.Merged);
    run.Applied = result.ChoiceApplied;
    return run;
}

}  // namespace tarnwick::testing
