#include "replication/OrganizerHistory.h"

#include <nlohmann/json.hpp>

#include "base/Errors.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/DavJson.h"
#include "cloud/VaultJsonReader.h"
#include "contacts/ContactCard.h"
#include "contacts/ContactFile.h"
#include "replication/ProfileConflict.h"
#include "replication/ProfileReconciliation.h"

namespace tarnwick {
namespace {

constexpr std::int32_t kContacts = Bits(SyncParts::Contacts);
constexpr std::int32_t kCalendars = Bits(SyncParts::Calendars);

constexpr std::string_view kJournalled = "SELECT 1 FROM sync_intent_v1 WHERE space=$space";
constexpr std::string_view kRestoreContact =
    "UPDATE contacts SET card=$content,favorite=$favorite WHERE id=$id AND card=$first AND favorite=$second";
constexpr std::string_view kRestoreEvent =
    "UPDATE local_events SET content=$content WHERE uid=$id AND content=$second\r\n"
    "  AND calendar=(SELECT id FROM calendar_keys WHERE portable=$first)";

bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The profile moved on since the base: the restore would overwrite what the vault has not seen.
[[noreturn]] void Refuse() { throw InvalidOperationException("history"); }

void StopIfRequested(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCanceledException();
}

// The card of a contact record's first element, which must have fields. A past version to put back must
// not have an address of its own (the row it replaces is a profile contact); an exported one must not
// have a field without a name, which no vCard line can carry.
ContactCard CardOf(const std::string& json, bool exported) {
    ContactCard card;
    try {
        card = DavJson::ReadCard(json);
    } catch (const FormatException&) {
        throw InvalidDataException();
    }
    if (!card.Fields || card.Fields->empty() || (!exported && card.Url)) throw InvalidDataException();
    if (exported)
        for (const auto& [name, value] : *card.Fields)
            if (Blank(name)) throw InvalidDataException();
    return card;
}

// A decrypted record value, wiped on every way out.
struct WipedText {
    std::string text;
    ~WipedText() { Wipe(text); }
};

const std::string& Element(const OrganizerHistory::RecordArray& array, std::size_t i) {
    if (array.size() != 2 || !array[0] || !array[1]) throw InvalidDataException();
    return *array[i];
}

}  // namespace

OrganizerHistory::RecordArray OrganizerHistory::ReadArray(std::string_view value) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(value);
    } catch (const nlohmann::json::exception&) {
        throw JsonException();
    }
    if (json.is_null()) throw InvalidDataException();
    if (!json.is_array()) throw JsonException();
    RecordArray array;
    for (const auto& item : json) {
        if (item.is_null())
            array.emplace_back();
        else if (item.is_string())
            array.emplace_back(item.get<std::string>());
        else
            throw JsonException();
    }
    return array;
}

std::string OrganizerHistory::HistoryKey(const CloudDevice& device, const DeviceState& state, std::int32_t parts,
                                         std::string_view id) {
    if (!state.Identity) throw InvalidOperationException("Identité de synchronisation incompatible.");
    device.RequireDevice(*state.Identity);
    if (!state.CompleteBackup || state.AwaitingSelection || state.Revision <= 0 ||
        (parts != kContacts && parts != kCalendars) || (Bits(state.Parts) & parts) == 0 || Blank(id))
        throw InvalidOperationException();
    return AccountCache::Key({parts == kContacts ? "contact" : "event", std::string(id)});
}

OrganizerHistory::VersionDescription OrganizerHistory::DescribeVersion(std::int32_t parts, std::string_view id,
                                                                       const RecordArray& array) {
    const std::string& first = Element(array, 0);
    const std::string& second = Element(array, 1);
    if (parts == kCalendars) {
        const DavEntry master = CalendarFile(second).ValidateForRestore(id);
        if (!master.Start) throw InvalidDataException();
        return {master.Title, ProfileConflict::ShortDateTime(*master.Start) + "  " + master.Detail};
    }
    if (parts != kContacts) throw InvalidDataException();
    const ContactCard card = CardOf(first, false);
    if (second != "0" && second != "1") throw InvalidDataException();
    return {card.Display(), card.Summary()};
}

OrganizerHistory::VersionDescription OrganizerHistory::PreviewVersion(CloudDevice& device, const DeviceState& state,
                                                                      std::int32_t parts, std::string_view id,
                                                                      const OrganizerVersion& version,
                                                                      std::stop_token stop) {
    const std::string key = HistoryKey(device, state, parts, id);
    const WipedText value{device.HistoricalValue(key, state.Revision, version, std::move(stop))};
    return DescribeVersion(parts, id, ReadArray(value.text));
}

void OrganizerHistory::RestoreVersion(AccountCache& store, CloudDevice& device, const DeviceState& state,
                                      std::int32_t parts, std::string_view id, const OrganizerVersion& version,
                                      std::stop_token stop) {
    const std::string key = HistoryKey(device, state, parts, id);
    const WipedText value{device.HistoricalValue(key, state.Revision, version, stop)};
    const RecordArray past = ReadArray(value.text);
    DescribeVersion(parts, id, past);
    StopIfRequested(stop);

    const FileLock lock = ProfileReconciliation::LockReconciliation(store);
    const DeviceIdentity& identity = *state.Identity;
    std::int64_t revision = 0;
    const std::optional<CloudSettings> base =
        store.ReadBase(identity.Space, ProfileReconciliation::LocalBaseKey(identity).span(), revision, key);
    if (!base || revision != state.Revision || !base->Records) Refuse();
    const auto found = base->Records->find(key);
    if (found == base->Records->end()) Refuse();
    if (base->PendingKeys)
        for (const std::string& pending : *base->PendingKeys)
            if (pending == key) Refuse();
    const RecordArray agreed = ReadArray(found->second);
    if (agreed.size() != 2 || !agreed[0] || !agreed[1]) throw InvalidDataException();

    SqliteConnection connection = store.Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement journal = connection.Prepare(kJournalled);
    journal.Bind("$space", identity.Space);
    if (journal.Step()) Refuse();
    journal.Reset();
    SqliteStatement update = connection.Prepare(parts == kContacts ? kRestoreContact : kRestoreEvent);
    update.Bind("$id", id).Bind("$first", *agreed[0]).Bind("$second", *agreed[1]);
    if (parts == kContacts)
        update.Bind("$content", *past[0]).Bind("$favorite", *past[1]);
    else
        update.Bind("$content", *past[1]);
    const int changed = update.Run();
    StopIfRequested(stop);
    if (changed != 1) Refuse();
    transaction.Commit();
}

OrganizerHistory::OrganizerExport OrganizerHistory::ExportCloudOrganizer(const CloudSettings& settings,
                                                                        std::int32_t parts, std::stop_token stop) {
    if (parts != kContacts && parts != kCalendars) throw ArgumentOutOfRangeException("part");
    const std::string_view kind = parts == kContacts ? "contact" : "event";
    std::vector<ContactCard> cards;
    std::vector<CalendarFile> files;
    if (settings.Records)
        for (const auto& [key, value] : *settings.Records) {
            StopIfRequested(stop);
            TextList keyParts;
            RecordArray array;
            try {
                keyParts = AccountCache::Parts(key);
                if (keyParts.empty() || keyParts[0] != kind) continue;
                array = ReadArray(value);
            } catch (const JsonException&) {
                throw InvalidDataException();
            }
            if (keyParts.size() != 2 || Blank(keyParts[1])) throw InvalidDataException();
            if (parts == kCalendars) {
                CalendarFile file(Element(array, 1));
                file.ValidateForRestore(keyParts[1]);
                files.push_back(std::move(file));
            } else {
                Element(array, 1);
                cards.push_back(CardOf(Element(array, 0), true));
            }
        }
    if (parts == kContacts) {
        if (cards.empty()) return {};
        try {
            return {ContactFile::Export(cards, false, false), static_cast<std::int32_t>(cards.size())};
        } catch (const NotSupportedException&) {
            // A kept vCard text whose lines cannot be rewritten is a record this export cannot carry.
            throw InvalidDataException();
        }
    }
    return files.empty() ? OrganizerExport{}
                         : OrganizerExport{CalendarFile::Export(files), static_cast<std::int32_t>(files.size())};
}

}  // namespace tarnwick
