#pragma once
// The layout of the vault export (CloudDevice::ExportArchive): one ordinary ZIP a person or another
// program reads without the service, its entries in this order:
//   "Contacts.vcf"   every contact as vCard 3.0 text without its note (when there is one), deflated;
//   "Calendars.ics"  every event in one iCalendar text (when there is one), deflated;
//   "Files/NNNNNN-<name>"  each live file object's content, stored as it is, in sequence order;
//   "Tarnwick.json"  the manifest below, deflated.
// Text entries are UTF-8 without a byte order mark, deflated at the fastest level; entry names are
// UTF-8. A file entry keeps the object's name only where every file system takes it as one plain file
// name; otherwise it is "file.bin", and the manifest keeps the name as stored.
//
// The manifest is written by ArchiveJson alone: members in the order declared here, two spaces of
// indent, one member per line, nulls written, and the escaping of JsonWriter (everything outside
// printable ASCII and the characters HTML treats specially as \u escapes). It carries no secret: an
// account is the vault's account without its id and its two sealed credentials.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DataStream.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudSettings.h"

namespace tarnwick {

struct ExportAccount {
    std::string Address;
    std::string Label;
    std::string Color;
    bool Pop = false;
    CloudEndpoint Incoming;
    CloudEndpoint Outgoing;
    std::optional<CloudSignature> Signature;
    bool operator==(const ExportAccount&) const = default;

    static ExportAccount From(const CloudAccount& account);
};

struct ExportFile {
    // The entry name in the archive.
    std::string Path;
    // The object's name as the service stores it.
    std::string Name;
    std::int64_t Length = 0;
    // The digest as the service lists it.
    std::string Digest;
    bool operator==(const ExportFile&) const = default;
};

struct ExportManifest {
    std::int32_t Format = 1;
    std::int64_t Revision = 0;
    // Sequence of the last object listed (deletions included), 0 when nothing was listed.
    std::int64_t Cursor = 0;
    std::vector<ExportAccount> Accounts;
    std::optional<CloudAppearance> Appearance;
    // Record key text to record value text, in the vault's record order.
    std::vector<std::pair<std::string, std::string>> Preferences;
    std::vector<ExportFile> Files;
    bool operator==(const ExportManifest&) const = default;
};

// The manifest's JSON: "format", "Revision", "cursor", "accounts", "appearance", "preferences",
// "files"; a file's "path", "Name", "Length", "Digest"; accounts, endpoints, signatures and the
// appearance under their member names.
class ArchiveJson {
public:
    ArchiveJson() = delete;
    static std::string Write(const ExportManifest& manifest);
};

class VaultExport {
public:
    VaultExport() = delete;

    static constexpr std::string_view kContacts = "Contacts.vcf";
    static constexpr std::string_view kCalendars = "Calendars.ics";
    static constexpr std::string_view kManifest = "Tarnwick.json";
    static constexpr std::string_view kFallbackName = "file.bin";
    static constexpr std::size_t kMostNameBytes = 200;

    // Whether a stored name may name its entry: a safe single file name (FilePart::SafeLeaf) without
    // white space at either end, not ending with ".", and at most 200 bytes of UTF-8.
    static bool UsableName(std::string_view name);
    // "Files/" + number (at least six digits) + "-" + the name, or "file.bin" in its place.
    static std::string FileEntry(std::int64_t number, std::string_view name);
    // Whether the records of a key (parsed, kind first) are copied into "preferences".
    static bool Preference(const TextList& key);

    // CloudDevice::ExportArchive: the vault read (decrypted, paused accounts put back), the file objects
    // listed, then the archive written, each file straight from its verified download; the count of
    // contacts, events, files and accounts written. The requests go one at a time: the listing is
    // complete before the first download.
    static std::int32_t Write(CloudDevice& device, DataStream& output, const CloudDevice::ExportProgress& progress,
                              std::stop_token stop);
};

}  // namespace tarnwick
