#pragma once
// The past versions of one contact or event that the sync service keeps, looked at and put back, and
// the vault's contacts or events as ordinary vCard or iCalendar text.
//
// A preview only reads. A restore writes the past value into the profile store and nothing else: the
// next reconciliation run sees it as a local change and carries it to the vault and so to every other
// device. It never overwrites a change the vault has not seen yet: under the profile's sync lock (so it
// never overlaps a run) it compares the agreed base with the device state, the record's pending mark and
// the write journal, and updates the row only while it still holds the base value, in one statement
// inside one immediate transaction. An event keeps its calendar; only its text goes back.
//
// Failures: a device state the history does not serve (no complete backup, awaiting the account choice,
// no revision yet, a category not synchronised, a blank id, a selector other than 16 or 32) is
// InvalidOperationException; an identity that is not the client's is InvalidOperationException
// "Identité de synchronisation incompatible."; a past value that is not a valid contact or event is
// InvalidDataException; a profile that moved on since the base (another base revision, the record
// pending or missing in the base, a journalled vault write, a row that no longer holds the base value)
// is InvalidOperationException "history" with nothing written; a held sync lock is the run's IOException;
// a stop requested before the write is OperationCanceledException with nothing written. An export with
// a selector other than 16 or 32 is ArgumentOutOfRangeException "part"; a malformed record fails the
// whole export with InvalidDataException, never a partial text.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/CloudDevice.h"
#include "cloud/DeviceState.h"
#include "store/AccountCache.h"

namespace tarnwick {

class OrganizerHistory {
public:
    OrganizerHistory() = delete;

    // A record value read as a JSON array whose elements are texts or null.
    using RecordArray = std::vector<std::optional<std::string>>;

    // What the history views show of one version.
    struct VersionDescription {
        std::string Title;
        std::string Detail;
        bool operator==(const VersionDescription&) const = default;
    };
    // The export: one vCard or VCALENDAR text and how many records it holds.
    struct OrganizerExport {
        std::string Text;
        std::int32_t Count = 0;
        bool operator==(const OrganizerExport&) const = default;
    };

    // The record key of ["contact", id] (16) or ["event", id] (32) once the device and its state allow a
    // history of that category.
    static std::string HistoryKey(const CloudDevice& device, const DeviceState& state, std::int32_t parts,
                                  std::string_view id);
    // Title and detail of a contact ([card JSON, "0" or "1"]: its display name and summary) or an event
    // ([calendar, iCalendar text] of exactly one master with this UID: its title, and its start in the
    // short date-time form of the process's locale, two spaces and its place).
    static VersionDescription DescribeVersion(std::int32_t parts, std::string_view id, const RecordArray& array);
    // JsonException for text that is not a JSON array of texts and nulls; InvalidDataException for null.
    static RecordArray ReadArray(std::string_view value);

    static VersionDescription PreviewVersion(CloudDevice& device, const DeviceState& state, std::int32_t parts,
                                             std::string_view id, const OrganizerVersion& version,
                                             std::stop_token stop = {});
    static void RestoreVersion(AccountCache& store, CloudDevice& device, const DeviceState& state, std::int32_t parts,
                               std::string_view id, const OrganizerVersion& version, std::stop_token stop = {});

    // Contacts as vCard 3.0 texts without their notes, concatenated, or events as one VCALENDAR with
    // each time zone once; the records in the settings' order.
    static OrganizerExport ExportCloudOrganizer(const CloudSettings& settings, std::int32_t parts,
                                                std::stop_token stop = {});
};

}  // namespace tarnwick
