#pragma once
// The client of one organizer service of one account: its calendars (CalDAV) or its address books
// (CardDAV), at the HTTPS root of the account's incoming mail host on the default port. Callers build
// one for a task (a sync, a save, a copy) and drop it; it owns no thread, timer or lock, and is used by
// one chain of calls at a time. Every request goes through the process's one organizer transport
// (CloudHttp::Organizer: pooled, no redirect followed by libcurl, no cookie, every content coding
// decoded, 12,000,000 bytes at most after decoding, the program's TLS policy refusing a server before
// a request line leaves).
//
// Guards every request and resource passes:
// - every URL, redirect target and href is resolved (`Resolve`) and must stay on the base's own
//   authority over HTTPS without user information ("Serveur DAV différent." before anything is sent),
//   so the Authorization value only ever goes to that server; it is never logged;
// - a resource lies directly inside a collection the last read listed (`CheckResourcePath`);
// - entity tags used as preconditions are strong (`StrongTag`); a read-only agenda is never written
//   (`RequireWritable`).
//
// Failures: InvalidDataException (an inconsistent answer; the sentences "Serveur DAV différent." and
// "Liste DAV incohérente."), NotSupportedException (no service, not one calendar), HttpRequestException
// (a status outside 2xx with its code, the transport's failures, an answer over the limit), XmlException
// (malformed, DOCTYPE, too large), InvalidOperationException (a Microsoft account), GoogleMailException
// (a Google account and its session apart), UnauthorizedAccess-
// Exception "Agenda en lecture seule.", OperationCanceledException, TimeoutException. A failed read
// returns nothing; what was learnt before (the known collections) stays.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "accounts/RemoteAgenda.h"
#include "calendar/CalendarFile.h"
#include "base/Errors.h"
#include "calendar/DavEntry.h"
#include "contacts/ContactCard.h"
#include "contacts/ContactReplication.h"
#include "dav/DavXml.h"

namespace tarnwick {

class AccountCache;
class CloudHttp;
struct AvailabilityRule;
struct BookContact;

// A card written to an address book that the server did not keep whole: the caller keeps its source.
TARNWICK_EXCEPTION(IncompleteContactCopyException, IOException);

class DavSync {
  public:
    // Service kinds, as the window numbers them.
    static constexpr int kAddressBooks = 0;
    static constexpr int kCalendars = 1;
    static constexpr std::string_view kGoogleApiBase = "https://www.googleapis.com/";
    static constexpr std::string_view kCalDavNamespace = "urn:ietf:params:xml:ns:caldav";
    static constexpr std::string_view kCardDavNamespace = "urn:ietf:params:xml:ns:carddav";

    // Where an incremental Google read resumes: the collection it belongs to, the sync token the server
    // gave, the entries of the read that obtained it and, for calendars, the raw items by event id. Kept
    // in memory only: the caller hands it from one DavSync of a service to the next, so the first read
    // after a start is always whole.
    struct Checkpoint {
        std::string Collection;
        std::string Token;
        std::vector<DavEntry> Entries;
        // Calendars only; none for an address book.
        std::optional<std::map<std::string, nlohmann::json>> EventItems;
        bool operator==(const Checkpoint&) const = default;
    };
    using UtcClock = std::function<std::chrono::system_clock::time_point()>;
    // Google's address book is found again after this long.
    static constexpr std::chrono::hours kGoogleAddressBookLifetime{14 * 24};
    // Cards fetched per addressbook-multiget.
    static constexpr std::size_t kGoogleMultigetChunk = 50;

    // The process-wide client every DavSync is given.
    static CloudHttp& SharedHttp();

    // Fails as Profile::Validate, with InvalidOperationException for a Microsoft session, with
    // InvalidDataException for an agenda that is not allowed (not a Google calendar client) or whose id
    // is unusable, and with the reconnect sentence for a Google account without its session or a
    // session given to another account.
    DavSync(const Profile& profile, int serviceKind, CloudHttp& http, const AccountSecret& secrets,
            std::optional<RemoteAgenda> agenda = std::nullopt);

    bool Calendars() const { return calendars_; }
    const std::string& BaseAddress() const { return base_; }
    const std::string& ServiceNamespace() const { return namespace_; }
    // "calendar" or "addressbook".
    const std::string& KindName() const { return kind_; }
    // The collections the last read accepted, in listing order.
    const std::vector<std::string>& KnownCollections() const { return known_; }

    // "Basic " + Base64(login ":" password) without a Google session; "Bearer " + the session's access
    // token with one (refreshed when needed).
    std::string Authorization(const std::string& login, const std::string& password, std::stop_token stop) const;

    // One DAV request whose answer must be a 207 multistatus: the body gets the "d" and "c"
    // declarations, a 301, 302, 307 or 308 with a Location is followed while redirects are left (same
    // method, body, Depth and Authorization), any other status outside 2xx fails with its code, a
    // success other than 207 and a root other than DAV multistatus with InvalidDataException.
    XmlDocument RequestXml(std::string_view method, std::string_view url, const DavElement& body,
                           std::string_view depth, const std::optional<std::string>& authorization,
                           std::stop_token stop, int redirects) const;
    // RequestXml without redirects; the DAV response children of the root, in document order.
    std::vector<XmlElement> Request(std::string_view method, std::string_view url, const DavElement& body,
                                    std::string_view depth, const std::optional<std::string>& authorization,
                                    std::stop_token stop) const;

    // The reference resolved against base; "Serveur DAV différent." unless it is https, on the base
    // address's authority exactly, without user information.
    std::string Resolve(std::string_view base, std::string_view reference) const;
    // InvalidDataException unless the URL (no query, no fragment, no trailing "/") lies directly inside
    // a known collection once decoded: no "/" or "\" in its last segment, which is neither "." nor "..".
    void CheckResourcePath(std::string_view url) const;
    // The quoted string of a strong entity tag; InvalidDataException for a weak, wildcard or malformed one.
    static std::string StrongTag(std::string_view tag);
    // UnauthorizedAccessException "Agenda en lecture seule." for an agenda that may not be written.
    void RequireWritable() const;

    const std::optional<Checkpoint>& SyncCheckpoint() const { return checkpoint_; }
    void SetSyncCheckpoint(std::optional<Checkpoint> checkpoint) { checkpoint_ = std::move(checkpoint); }
    // The clock the address-book slot's time limit is measured with (the system's by default).
    void SetClock(UtcClock clock) { clock_ = std::move(clock); }

    // The Google account's one address book (DavGoogleContacts.cpp): the session's slot while it is
    // fresh, else discovery from the well-known address, which fills the slot for 14 days.
    // InvalidDataException "Propriété CardDAV absente." for a principal or home set without href,
    // InvalidOperationException when no single book is "/default" or the only one.
    std::string GoogleCollection(std::stop_token stop) const;
    // The Google address book's cards, incrementally from SyncCheckpoint when it belongs to this book:
    // one sync-collection REPORT for the changes (a refused token, 400, 403, 409 or 410, falls back to a
    // full PROPFIND listing in the same read) and one addressbook-multiget per 50 changed cards. A read
    // that completes leaves the new checkpoint (none without a token); a failed one leaves the old.
    // InvalidDataException "Collection incomplète." for a listing without the book or an increment
    // without a token, "Réponse Google incomplète." for a multiget missing a card asked for.
    std::vector<DavEntry> ReadGoogle(std::stop_token stop, bool listingOnly, bool confirmEmpty);

    // The Google Calendar API client (DavGoogleCalendar.cpp), for the agenda's calendar or "primary".
    // The events URL: the calendar id percent-encoded as a data string.
    std::string GoogleEvents() const;
    // The URL of an event of this calendar; InvalidDataException "Identifiant d’événement invalide."
    // unless the id is ASCII letters, digits, "-" and "_" only.
    std::string GoogleEvent(std::string_view id) const;
    // A stored event URL checked to be exactly one of this calendar's event URLs (InvalidDataException).
    std::string CheckedGoogleEvent(std::string_view url) const;
    // One request on this API host with the Bearer token; PATCH and DELETE need a strong entity tag,
    // sent in If-Match. A status outside 2xx fails with its code; the reply is read by the bounded
    // JSON reader (JsonException), DELETE gives none.
    std::optional<nlohmann::json> CalendarRequest(std::string_view method, std::string_view url, std::stop_token stop,
                                                  const std::optional<std::string>& etag = std::nullopt,
                                                  const std::optional<nlohmann::ordered_json>& body = std::nullopt) const;
    // The calendar's events, incrementally from SyncCheckpoint when it belongs to this calendar (a 410
    // reads in full within the same call). An unchanged calendar costs one request and no rebuilding.
    std::vector<DavEntry> ReadGoogleCalendar(std::stop_token stop);
    // Creation (no URL) by import, an update by PATCH under If-Match, an occurrence through its
    // instance. Events with participants are never written (NotSupportedException), nor a read-only agenda.
    std::string SaveGoogleEvent(const std::optional<std::string>& url, const std::optional<std::string>& etag,
                                const CalendarFile& file, std::stop_token stop);

    // The service URL found at the well-known address, or none. OPTIONS requests without Authorization,
    // up to three redirects followed on the same server.
    std::optional<std::string> Discover(std::stop_token stop) const;
    // Every event or card of every calendar or address book. listingOnly stops after the collections
    // are known (an empty list); confirmEmpty makes an empty collection prove it is empty.
    std::vector<DavEntry> Read(const std::string& login, const std::string& password, std::stop_token stop,
                               bool listingOnly = false, bool confirmEmpty = false);
    // The one calendar of the account and its events (NotSupportedException when there are several).
    std::pair<std::string, std::vector<CalendarFile>> ReadSingleCalendar(const std::string& login,
                                                                         const std::string& password,
                                                                         std::stop_token stop);
    // ReadSingleCalendar, confirmed by VerifyListing.
    std::pair<std::string, std::vector<CalendarFile>> ReadVerifiedCalendar(const std::string& login,
                                                                           const std::string& password,
                                                                           std::stop_token stop);
    using ListedResource = std::pair<std::optional<std::string>, std::optional<std::string>>;  // URL, ETag
    // InvalidDataException unless the collection lists exactly these resources with these strong tags.
    void VerifyListing(std::string_view collection, const std::vector<ListedResource>& expected,
                       const std::string& login, const std::string& password, std::stop_token stop) const;

    // Writes of single resources (DavWriter.h has their whole contract). Every update and delete names
    // the resource's strong entity tag in If-Match, every creation sends If-None-Match "*" to a fresh
    // name inside the account's one collection; nothing is retried.
    std::optional<std::string> SaveResource(const std::optional<std::string>& url, const std::optional<std::string>& etag,
                                            const std::string& text, const std::string& login,
                                            const std::string& password, std::stop_token stop);
    void DeleteResource(const std::string& url, const std::optional<std::string>& etag, const std::string& login,
                        const std::string& password, std::stop_token stop);
    void DeleteEvent(const CalendarFile& event, const std::string& login, const std::string& password,
                     std::stop_token stop, bool allowParticipants = false);
    void DeleteContact(const ContactCard& card, const std::string& login, const std::string& password,
                       std::stop_token stop);
    DavEntry UpdateContact(const ContactCard& stored, const ContactCard& edited, const std::string& login,
                           const std::string& password, std::stop_token stop);
    std::string RestoreContact(const ContactCard& deleted, const std::string& login, const std::string& password,
                               std::stop_token stop);
    std::string ReadContactForMove(const ContactCard& card, const std::string& login, const std::string& password,
                                   std::stop_token stop);

    // Copies of contact data that are read back and must hold every line sent (DavCopies.h).
    ContactCard VerifyCopy(const std::string& sent, const std::string& address, const std::string& login,
                           const std::string& password, std::stop_token stop);
    ContactCard CopyContactVerified(const std::string& text, const std::string& login, const std::string& password,
                                    std::stop_token stop);
    void VerifyMerge(const ContactCard& card, const std::string& merged, const std::string& login,
                     const std::string& password, std::stop_token stop);
    std::string VerifyContactBook(const std::vector<DavEntry>& cached, const std::string& login,
                                  const std::string& password, std::stop_token stop);

    // The caller's permission for one more write (a lease still held, the rule still wanted); it fails
    // with the reason to stop. Awaited just before the request or store write it guards.
    using Authorize = std::function<void()>;

    // Busy-time blocks and verified event copies (DavAvailability.h has their whole contract).
    CalendarFile WriteBlock(const CalendarFile& block, const std::string& login, const std::string& password,
                            const Authorize& authorize, std::stop_token stop);
    static bool SameBlock(const CalendarFile& written, const CalendarFile& stored);
    static std::vector<CalendarFile::BusySlot> AvailableToCopy(const std::vector<CalendarFile>& origin,
                                                               const std::vector<CalendarFile>& destination,
                                                               DateTime windowStart, std::stop_token stop,
                                                               bool includeDetails);
    void CopyEvent(const CalendarFile& file, const std::string& login, const std::string& password,
                   std::stop_token stop);
    // An event created (no URL) or replaced (its URL and strong tag) and read back: the stored file.
    CalendarFile SaveEventVerified(const std::optional<std::string>& url, const std::optional<std::string>& etag,
                                   const CalendarFile& file, const std::string& login, const std::string& password,
                                   std::stop_token stop);
    // Keeps the destination's blocks in step with the origin's busy times over 30 days; the number of
    // blocks written or freed. Defined in core/mirror (it keeps the rule's copy list in the store): a
    // program that runs mirrors links tarnwick_mirror.
    int MirrorAvailability(const AccountCache& store, const AvailabilityRule& rule, std::string_view originUrl,
                           const std::vector<CalendarFile>& origin, std::string_view destinationUrl,
                           const std::vector<CalendarFile>& destination, DateTime windowStart,
                           const std::string& login, const std::string& password, const Authorize& authorize,
                           std::stop_token stop);

    // Contact replicas between address books of two accounts (DavReplicas.h has their whole contract).
    ContactReplication StartReplica(std::string_view space, int source, int target, const BookContact& planned,
                                    DavSync& sourceClient, const std::string& sourceLogin,
                                    const std::string& sourcePassword, const std::string& login,
                                    const std::string& password, const Authorize& authorize, std::stop_token stop);
    ContactReplication UpdateReplica(const ContactReplication& pair, const ContactCard& sourceCard,
                                     const ContactCard& cachedTarget, const std::string& login,
                                     const std::string& password, const Authorize& authorize, std::stop_token stop);

  private:
    friend class DavReader;
    friend class DavWriter;
    friend class DavCopies;
    friend class DavAvailability;

    CloudHttp& http_;
    std::string base_;
    std::string authority_;
    bool calendars_;
    std::string namespace_;
    std::string kind_;
    std::vector<std::string> known_;
    std::shared_ptr<GoogleSession> google_;
    std::optional<RemoteAgenda> agenda_;
    mutable std::optional<std::string> googleCollection_;
    std::optional<Checkpoint> checkpoint_;
    UtcClock clock_ = [] { return std::chrono::system_clock::now(); };
};

}  // namespace tarnwick
