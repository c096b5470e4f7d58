#pragma once
// What the Microsoft Graph client needs of the store for contacts and calendars:
// - the contact folders the user follows besides the main address book ("graph_contact_folders_v1"),
//   whose saving trims the cached contact list of dropped folders;
// - creation reservations ("graph_event_creates_v1", "graph_contact_creates_v1"): Graph creates an
//   item on every request, so before each create the client reserves the request's fingerprint and
//   gets an operation id it sends along; a repeated create of the same fingerprint gets the same id
//   and the flag that an earlier attempt may have reached the server. A reservation ends with its
//   confirmation, with a release after a definite refusal, or with the account;
// - the guard before every write into a Graph calendar.
// Every operation checks, inside its transaction, that the account at that id is still the same
// Microsoft account with its service on, so nothing is written into an account replaced meanwhile.
//
// Failures: InvalidOperationException (not a Microsoft account, an id outside the list, an address
// changed, a service off, more than 512 folders, a reservation gone, a confirmed contact in a folder no
// longer followed); InvalidDataException for a bad folder id or label (nothing saved);
// ArgumentException for two folders with one id; ArgumentOutOfRangeException("service") for a service
// other than 0 (contacts) or 1 (calendars); FormatException for a stored operation id that does not
// read; SqliteException.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/Profile.h"
#include "base/Guid.h"
#include "calendar/DavEntry.h"
#include "store/RemoteAgendaStore.h"
#include "store/StoreJob.h"

namespace tarnwick {

class GraphContactStore : private StoreJob {
public:
    static constexpr std::size_t kMaxFolders = 512;
    // A contact creation that got no definite answer may be tried again after this long.
    static constexpr int kRetrySeconds = 300;

    GraphContactStore(const ConnectionDescription& connection, const std::vector<Profile>& accounts,
                      const RemoteAgendaStore& agendas)
        : StoreJob(connection), accounts_(accounts), agendas_(agendas) {}

    // By folder id.
    std::vector<MicrosoftContactFolder> ContactFolders(int account) const;
    // Replaces the followed folders; returns the cached contact list without the dropped folders'
    // contacts and with the new labels.
    std::vector<DavEntry> SaveContactFolders(int account, std::span<const MicrosoftContactFolder> folders) const;
    // (reserved now, operation id); with existingOnly, only an earlier reservation is looked up.
    std::pair<bool, Guid> ReserveGraphCreation(int account, std::string_view address,
                                               std::span<const std::uint8_t> fingerprint, bool existingOnly,
                                               int service) const;
    // A missing reservation is not an error.
    void ConfirmGraphEvent(int account, const Guid& operation) const;
    bool MayRetryContactCreation(int account, const Guid& operation) const;
    void ReleaseContactCreation(int account, const Guid& operation) const;
    // Ends the reservation and appends the created contact to the cached list unless its URL is there.
    std::vector<DavEntry> ConfirmContact(int account, const Guid& operation, const DavEntry& entry) const;
    // Whether the account is still that Microsoft profile with its calendars on, and the calendar (the
    // default one when none) is followed and, when named, writable.
    bool ActiveGraphCalendar(int account, const Profile& profile, const std::optional<std::string>& calendar) const;

private:
    const Profile& MicrosoftAccount(int account) const;
    const std::vector<Profile>& accounts_;
    const RemoteAgendaStore& agendas_;
};

}  // namespace tarnwick
