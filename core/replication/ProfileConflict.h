#pragma once
// One record the three-way merge could not settle, as the conflict page shows it and as the user's
// answer must find it again: both values, the versions each side would have after folding in the
// other's separate changes, which sides may be kept, and the French preview texts (a title and one
// description per side). Values may hold an account's secrets: nothing here prints or describes them
// (the text form is the type name alone, an account's description says its credentials are hidden).
//
// Failures: Read of a null text is InvalidDataException, of malformed JSON the reader's JsonException;
// ResolveContact on a conflict that is not IsContact is InvalidOperationException. A value that cannot
// be described is previewed as "Aperçu indisponible"; the conflict is still made.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/DateTime.h"
#include "cloud/CloudSettings.h"
#include "cloud/VaultJson.h"
#include "contacts/DeletedContact.h"
#include "replication/ContactFamilies.h"
#include "replication/RecordVersions.h"

namespace tarnwick {

// A label in the language of whoever shows it; the stored texts use the identity (French).
using Translate = std::function<std::string(std::string_view)>;

struct ConflictPreview {
    std::string Title;
    std::string LocalText;
    std::string RemoteText;
};

class ProfileConflict {
public:
    // The stored previews are French, dates in the process's locale.
    ProfileConflict(std::string key, std::optional<std::string> local, std::optional<std::string> remote,
                    const TextMap& localRecords, const TextMap& remoteRecords, bool canKeepLocal, bool canKeepRemote,
                    const RecordVersions& versions, bool held);

    std::string Key;
    std::optional<std::string> Local;
    std::optional<std::string> Remote;
    std::optional<std::string> ShownLocal;
    std::optional<std::string> ShownRemote;
    // The record kind when the conflict is a held deletion.
    std::optional<std::string> DeletionKind;
    std::string Title;
    std::string LocalText;
    std::string RemoteText;
    std::optional<std::string> LocalCalendar;
    std::optional<std::string> RemoteCalendar;
    bool IsContact = false;
    bool CanKeepLocal = false;
    bool CanKeepRemote = false;

    // The page shows merged versions rather than the two values as they are.
    bool Combined() const { return ShownLocal != Local || ShownRemote != Remote; }

    // `culture` as "fr-CH"; empty for the process's locale.
    ConflictPreview Preview(const Translate& translate, std::string_view culture = {}) const;
    // The general short date and time of the culture (the process's locale when empty); local and
    // floating readings are shown as written.
    static std::string ShortDateTime(const DateTime& when, std::string_view culture = {});
    std::vector<ContactDifference> ContactDifferences() const;
    std::string ResolveContact(const FamilySelection& selection) const;
    // Whether the categories of `parts` (SyncParts bits) cover the record.
    bool Included(std::int32_t parts) const;
    // The same open difference: a choice made for `other` may settle this one.
    bool Matches(const ProfileConflict& other) const;
    std::string ToString() const { return "ProfileConflict"; }

    // The name of the calendar an event value lies in, looked up in `records`; none when anything is
    // missing or unreadable.
    static std::optional<std::string> CalendarName(const std::optional<std::string>& value, const TextMap& records);
    template <class T>
    static T Read(std::string_view json) {
        return VaultJson::Parse<T>(json);
    }
};

}  // namespace tarnwick
