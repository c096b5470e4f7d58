#pragma once
// The Microsoft Graph v1.0 client of one Microsoft account's calendars and contacts. The pages make one
// for a task (list calendars or folders, read, save, delete) and drop it; it keeps nothing between
// calls and takes no lock. Every request goes through the process's organizer transport
// (CloudHttp::Organizer: no redirect followed, no cookie, every content coding decoded, 12,000,000
// bytes at most) with the account's Bearer token, which is never logged, and Prefer
// IdType="ImmutableId" so that ids survive moves between folders.
//
// What every request and answer passes:
// - every Graph id put into a path goes through ItemSegment (percent-encoded, ".", ".." and control
//   characters refused), so an id can never reach another path of the user;
// - an answer outside 2xx is an HttpRequestException with its status; a 2xx other than the one exact
//   status of the operation (200 reads and PATCH, 201 POST, 204 DELETE) is InvalidDataException;
// - an item answer is an object whose "id" is the one asked for and that carries neither "error" nor
//   "@removed";
// - a next-page link may change only the query: same scheme and authority, no user information, no
//   fragment, the same path once both are percent-decoded (Graph writes "=" where the first request had
//   "%3D" in a calendar id), never a page read before, at most 2,000 pages and 200,000 items.
// Writes and deletes first prove that the server copy is the local one (else 412, `Conflict`), send the
// smallest change under If-Match and read the item back; creations are made idempotent by a stored
// reservation whose operation id travels as Graph's "transactionId".
//
// Failures: HttpRequestException (status; 412 for a server copy that changed), InvalidDataException (an
// answer that breaks the rules above, a read-back that does not show the change), KeyNotFoundException
// (a required member missing), JsonException (malformed JSON or a member of the wrong kind),
// NotSupportedException (an event or change this client does not make), InvalidOperationException (a
// local copy of another account or key, a session that does not match), UnauthorizedAccessException (the
// calendar is no longer active for writing; nothing was sent after the test), OperationCanceledException,
// UnconfirmedCreation. Nothing is retried; the only repeated requests are the second reads of an empty
// list that the caller asks for.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "accounts/RemoteAgenda.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "contacts/ContactCard.h"
#include "graph/GraphRecurrence.h"

namespace tarnwick {

class AccountCache;
class CloudHttp;
class MicrosoftSession;

// What the series editor holds of a series opened through one of its occurrences.
struct GraphSeries {
    CalendarFile Occurrence;
    DavEntry Master;
    std::optional<GraphRecurrence> Schedule;  // none: a rule the editor cannot express
    std::string ETag;                         // the master's "@odata.etag"
    nlohmann::json Recurrence;                // the master's "recurrence" as read

    bool operator==(const GraphSeries&) const = default;
};

class MicrosoftOrganizer {
  public:
    // The public Graph endpoint; tests route its host to a fake.
    static constexpr std::string_view kServiceRoot = "https://graph.microsoft.com/";
    static constexpr int kContacts = 0;
    static constexpr int kEvents = 1;
    static constexpr std::size_t kMaxPages = 2000;
    static constexpr std::size_t kMaxItems = 200000;
    static constexpr std::size_t kMaxIdLength = 2048;
    static constexpr std::size_t kMaxFolders = 512;
    static constexpr std::size_t kMaxFolderDepth = 32;
    // The colour of a calendar whose own is not "#" and six hexadecimal digits.
    static constexpr std::string_view kDefaultColor = "#2563EB";
    // Every contact read asks for these members and no others.
    static constexpr std::string_view kContactMembers =
        "id,changeKey,displayName,givenName,surname,middleName,companyName,department,jobTitle,emailAddresses,"
        "mobilePhone,homePhones,businessPhones,birthday,homeAddress,businessAddress,otherAddress,businessHomePage";

    // The contact fields the contact writes carry, and the Graph member of each, in the order written.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kCardFields{{
        {"FN", "displayName"},
        {"N.1", "givenName"},
        {"N.0", "surname"},
        {"N.2", "middleName"},
        {"ORG.0", "companyName"},
        {"ORG.1", "department"},
        {"TITLE", "jobTitle"},
        {"URL", "businessHomePage"},
    }};

    // The outcome of a contact creation could not be known. With an operation, no contact carrying it
    // was found and the reservation is old enough to send the contact again under a new one; without,
    // the caller offers only a search.
    class UnconfirmedCreation : public Exception {
      public:
        explicit UnconfirmedCreation(std::optional<Guid> operation,
                                     std::source_location where = std::source_location::current())
            : Exception(std::string(), where), operation_(operation) {}
        std::string_view name() const noexcept override { return "UnconfirmedCreation"; }
        const std::optional<Guid>& Operation() const noexcept { return operation_; }

      private:
        std::optional<Guid> operation_;
    };

    using UtcClock = std::function<std::chrono::system_clock::time_point()>;
    using Visitor = std::function<void(const nlohmann::json& item, const std::string& id)>;
    using ActiveTest = std::function<bool()>;
    using ServerCheck = std::function<void(const nlohmann::json& item)>;

    // The process-wide client every organizer is given.
    static CloudHttp& SharedHttp();

    // InvalidOperationException without a Microsoft session or with one of another account.
    MicrosoftOrganizer(Profile profile, const AccountSecret& secrets, CloudHttp& http);

    const Profile& Account() const { return profile_; }
    // The clock "today" is taken from (the system's by default).
    void SetClock(UtcClock clock) { clock_ = std::move(clock); }

    // Shared pieces.
    // The member's text trimmed; empty when missing or null; JsonException for another kind.
    static std::string Text(const nlohmann::json& element, std::string_view name);
    // SHA-256 of the lower-cased account address, a line feed and the id, as 64 upper-case hex digits.
    std::string ItemKey(std::string_view id) const;
    // The id as one path segment; InvalidDataException for an empty, ".", "..", control-character or
    // over-long id.
    static std::string ItemSegment(std::string_view id);
    // A present, usable entity tag: strong or weak, no control character, not "*".
    static bool Versioned(const std::optional<std::string>& tag);
    // The failure of a server copy that is not the one the change was based on: 412, no message.
    static HttpRequestException Conflict(std::source_location where = std::source_location::current());
    // Every item of a collection, each visited once, page after page. first is an absolute address.
    void ReadPages(std::string_view first, const std::string& token, std::stop_token stop,
                   const Visitor& visit) const;
    // One page's answer (a 200 already): its items visited in order, each id new in visited, and its
    // next link (none: the last page). InvalidDataException for "error" or "@odata.deltaLink", an item
    // without id, with a repeated id or "@removed", more than 200,000 items, a next link that is not a
    // text; KeyNotFoundException without "value"; JsonException for a "value" that is no list.
    static std::optional<std::string> ReadPage(const nlohmann::json& body, std::set<std::string>& visited,
                                               std::stop_token stop, const Visitor& visit);
    // Deletes one item (kind 0 contact, 1 event) after proving the server copy carries the expected
    // entity tag and passes check, then proves it gone (404). collection ends in "/". The active test
    // runs before the token and before each request; beforeDelete runs just before the DELETE.
    void DeleteVerified(int kind, std::string_view collection, std::string_view id, const std::string& etag,
                        const ActiveTest& active, const ServerCheck& check, std::stop_token stop,
                        const std::function<void()>& beforeDelete = {}) const;

    // Calendars and events.
    // The calendars besides the default one, in server order; exactly one must be the default.
    std::vector<RemoteAgenda> Calendars(bool interactive, std::stop_token stop) const;
    // Kind 1: the events of the calendar (none: the default one) from 12 months back to 24 ahead, one
    // entry per occurrence, cancelled ones left out. Kind 0: the main contact list.
    std::vector<DavEntry> Read(int kind, bool interactive, bool confirmEmpty, std::stop_token stop,
                               const std::optional<std::string>& calendarId = std::nullopt) const;
    // The user's own event: a subject, a usable entity tag, not cancelled, organised by the user, no
    // attendees, no online meeting, at most one location.
    static bool PersonalOwner(const nlohmann::json& event);
    // PersonalOwner, no rule of its own, and a single event or one occurrence of a series.
    static bool PersonalEvent(const nlohmann::json& event);
    static bool CanEditEvent(const CalendarFile& file);

    // Contacts.
    static std::string ContactsPath(const std::optional<MicrosoftContactFolder>& folder);
    // Every contact folder at every depth, breadth first, labelled with its parents ("A / B").
    std::vector<MicrosoftContactFolder> ContactFolders(std::stop_token stop) const;
    // The main list's contacts, then each chosen folder's. A list that held contacts in previous (or the
    // main list with confirmEmpty) and answers empty is read once more.
    std::vector<DavEntry> ReadContacts(std::span<const MicrosoftContactFolder> folders, bool interactive,
                                       const std::vector<DavEntry>& previous, std::stop_token stop,
                                       bool confirmEmpty) const;
    static DavEntry Contact(const nlohmann::json& contact, std::string_view key);
    static bool CanEdit(const DavEntry& entry);

    // Contact writes (GraphContactWrites.cpp). Only the card fields that map one to one onto Graph
    // members are written, and every write is read back and compared member by member.
    // The hidden mark of a creation: a named property whose value is the reservation's operation id,
    // searched for before any second attempt. A wire constant: contacts made earlier carry it.
    static constexpr std::string_view kCreationMark =
        "String {d10f313b-0380-4b4e-875b-c7447eef2bf5} Name TarnwickCreation";
    // Every field of the card can be written to Graph.
    static bool SupportsCreation(const ContactCard& card);
    // The members of a new contact; NotSupportedException for a card that is not new or has no name.
    static nlohmann::ordered_json CreationBody(const ContactCard& card);
    // The field key of the card's mobile number (or the key a new one would take).
    static std::string MobileKey(const ContactCard& card);
    // The new card's URL and the account's cached contact list with it. A creation is reserved in the
    // store under its fingerprint first; a reservation found (an earlier attempt, or checkOnly) is
    // answered by searching for the mark, never by a second POST. UnconfirmedCreation for any outcome
    // that cannot be known, with an operation once the reservation is old enough to try again.
    std::pair<std::string, std::vector<DavEntry>> CreateContact(const AccountCache& store, int account,
                                                                const ContactCard& card, std::stop_token stop,
                                                                bool checkOnly,
                                                                const std::optional<MicrosoftContactFolder>& folder) const;
    // The changed fields sent under If-Match after proving the server copy is the cached one
    // (InvalidOperationException otherwise); the contact as read back, or the entry when nothing changed.
    DavEntry UpdateContact(const DavEntry& entry, const ContactCard& edited, std::stop_token stop) const;
    // A verified deletion that leaves a trash copy, written unconfirmed just before the DELETE and
    // confirmed once the contact is proven gone; a changed server copy is 412 with no trash copy.
    void DeleteContact(const AccountCache& store, int account, const DavEntry& entry, bool favourite,
                       std::stop_token stop) const;
    // The elements of "emailAddresses" (none when missing or null).
    static std::vector<nlohmann::json> Addresses(const nlohmann::json& contact);
    // "emailAddresses" for the edited card, each kept server object keeping its other members.
    static nlohmann::ordered_json EditedAddresses(const nlohmann::json& server, const ContactCard& edited);
    // InvalidDataException unless the server shows every value of the body.
    static void VerifyFields(const nlohmann::json& server, const nlohmann::ordered_json& body);

    // Recurrence: the series' rule when the editor's one kind of repetition reproduces it exactly.
    static std::optional<GraphRecurrence> SimpleSchedule(const nlohmann::json& recurrence, const DavEntry& master);

    // Event writes (the active test of all of them is AccountCache::ActiveGraphCalendar).
    DavEntry SaveAppointment(const AccountCache& store, int account, const std::optional<std::string>& calendarId,
                             const std::optional<CalendarFile>& existing, std::string_view subject,
                             std::string_view location, DateTime start, DateTime end, bool allDay,
                             std::stop_token stop, const std::optional<GraphRecurrence>& recurrence = std::nullopt) const;
    void DeleteAppointment(const AccountCache& store, int account, const std::optional<std::string>& calendarId,
                           const CalendarFile& file, std::stop_token stop) const;
    // GET, PATCH or DELETE of the series of an occurrence; the master after the request (null after a
    // DELETE). PATCH and DELETE need the expected series.
    nlohmann::json SeriesRequest(const AccountCache& store, int account, const std::optional<std::string>& calendarId,
                                 const CalendarFile& occurrence, std::string_view method, std::stop_token stop,
                                 const std::optional<GraphSeries>& expected = std::nullopt,
                                 const std::optional<nlohmann::ordered_json>& body = std::nullopt) const;
    GraphSeries ReadSeries(const AccountCache& store, int account, const std::optional<std::string>& calendarId,
                           const CalendarFile& occurrence, std::stop_token stop) const;
    void SaveSeries(const AccountCache& store, int account, const std::optional<std::string>& calendarId,
                    const GraphSeries& series, std::string_view subject, std::string_view location, DateTime start,
                    DateTime end, bool allDay, const std::optional<GraphRecurrence>& recurrence,
                    std::stop_token stop) const;
    void DeleteSeries(const AccountCache& store, int account, const std::optional<std::string>& calendarId,
                      const GraphSeries& series, std::stop_token stop) const;
    GraphSeries SeriesPreview(const CalendarFile& occurrence, const nlohmann::json& master) const;

    // The request layer every operation above uses. The address is relative to the user ("calendars")
    // or absolute (a next link). A status outside 2xx fails with it; the body is JSON unless empty.
    struct Answer {
        int Status = 0;
        nlohmann::json Body;
    };
    Answer Send(std::string_view method, std::string_view address, const std::string& token, std::stop_token stop,
                const std::optional<std::string>& etag = std::nullopt,
                const std::optional<nlohmann::ordered_json>& body = std::nullopt) const;
    // The absolute address of a path under the user.
    static std::string Address(std::string_view path);
    // An access token for the service (0 contacts, 1 calendars).
    std::string Access(int service, bool interactive, bool write, std::stop_token stop) const;
    // InvalidDataException unless the answer has exactly that status.
    static void RequireStatus(const Answer& answer, int status);
    // The item checks: an object with that id (any id when none) and neither "error" nor "@removed".
    static void CheckItem(const nlohmann::json& item, const std::optional<std::string>& id);

  private:
    std::vector<DavEntry> Snapshot(const std::string& address, const std::string& token, std::stop_token stop) const;
    // Today's UTC date (time 00:00, UTC kind).
    DateTime Today() const;

    Profile profile_;
    // The address as item keys hash it, lowered once: a read makes a key for every item.
    std::string keyPrefix_;
    std::shared_ptr<MicrosoftSession> session_;
    CloudHttp& http_;
    UtcClock clock_ = [] { return std::chrono::system_clock::now(); };
};

}  // namespace tarnwick
