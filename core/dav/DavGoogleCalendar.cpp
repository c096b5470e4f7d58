// The Google Calendar API v3 client of one calendar: the event URLs, the one JSON request, the paged
// and incremental events listing (page tokens, then sync tokens; 410 when Google drops a token), and
// the writes: creation by import, updates by PATCH under If-Match, single occurrences through the
// series' instances. Events with an organizer or attendees are never written: Google would mail them.
#include <algorithm>
#include <map>
#include <set>

#include "accounts/GoogleSession.h"
#include "base/Bytes.h"
#include "base/Errors.h"
#include "cloud/CloudHttp.h"
#include "cloud/VaultJsonReader.h"
#include "dav/DavSync.h"
#include "dav/GoogleEventItems.h"
#include "signin/CurlSupport.h"
#include "signin/ProviderHttp.h"

namespace tarnwick {
namespace {

constexpr std::string_view kInvalidEventId = "Identifiant d’événement invalide.";
constexpr std::string_view kIncompleteSnapshot = "Instantané Google incomplet.";
constexpr std::string_view kRefreshFirst = "Actualisez le calendrier avant de modifier une occurrence.";
// Only the fields the client reads travel.
constexpr std::string_view kListing =
    "?maxResults=500&singleEvents=false&fields=nextPageToken,nextSyncToken,items(id,etag,iCalUID,status,start,end,"
    "originalStartTime,recurringEventId,recurrence,summary,location,description,updated,attendees(email),"
    "eventType,locked)";

// Every header value is wiped when the request goes out of scope, so the bearer token is cleared
// whether Send returns or throws.
struct WipedRequest {
    HttpRequest request;
    ~WipedRequest() {
        for (auto& [name, value] : request.Headers) Wipe(value);
    }
};

}  // namespace

// Without an agenda the API's "primary" alias is used. The id is escaped because calendar ids can
// hold "@" and "#", and a bare "#" would turn the rest of the URL into a fragment.
std::string DavSync::GoogleEvents() const {
    const std::string id = agenda_ ? agenda_->Id : std::string("primary");
    return Resolve(base_, "calendar/v3/calendars/" + ProviderHttp::Escape(id) + "/events");
}

// The id enters the path unescaped, so its characters are restricted instead:
// "abc_20240101T090000Z" passes, while "a/b", "a?b" and an empty id throw.
std::string DavSync::GoogleEvent(std::string_view id) const {
    const auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    if (id.empty() || !std::all_of(id.begin(), id.end(), allowed))
        throw InvalidDataException(std::string(kInvalidEventId));
    return GoogleEvents() + "/" + std::string(id);
}

// Rebuilds the URL from the text after the last slash and requires the same string, so an event of
// another calendar or an address with a query is refused before any request.
std::string DavSync::CheckedGoogleEvent(std::string_view url) const {
    const std::size_t slash = url.rfind('/');
    if (slash == std::string_view::npos) throw InvalidDataException();
    const std::string event = GoogleEvent(url.substr(slash + 1));
    if (event != url) throw InvalidDataException();
    return event;
}

// Returns nullopt for DELETE only; with the other methods a normal return holds parsed JSON, which
// is why callers dereference it directly.
std::optional<nlohmann::json> DavSync::CalendarRequest(std::string_view method, std::string_view url,
                                                       std::stop_token stop, const std::optional<std::string>& etag,
                                                       const std::optional<nlohmann::ordered_json>& body) const {
    const std::string lower = curl::Lower(method);
    const bool conditional = lower == "patch" || lower == "delete";
    std::optional<std::string> precondition;
    if (conditional) {
        // A PATCH or DELETE without a tag would overwrite whatever is stored by then, so it is
        // refused before anything is sent.
        if (!etag) throw InvalidDataException();
        precondition = StrongTag(*etag);
    }
    WipedRequest wire;
    wire.request.Method = std::string(method);
    wire.request.Url = Resolve(base_, url);
    wire.request.Headers.emplace_back("Authorization", Authorization({}, {}, stop));
    if (precondition) wire.request.Headers.emplace_back("If-Match", *precondition);
    if (body) {
        wire.request.Headers.emplace_back("Content-Type", "application/json");
        // The strict handler makes dump throw on invalid UTF-8, where the other handlers would
        // alter the text without notice.
        wire.request.Body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    }
    ThrowIfCancelled(stop);
    const HttpAnswer answer = http_.Send(wire.request, stop, CloudHttp::kLargestOrganizerAnswer);
    // The status travels in the exception because ReadGoogleCalendar looks for 410 in it.
    if (!answer.Success()) throw HttpRequestException(std::string(), answer.Status, "Unknown", nullptr);
    if (lower == "delete") return std::nullopt;
    // The bounded reader: nlohmann's own parser recurses once per bracket.
    return VaultJsonReader::Parse(answer.Body);
}

// Pages are applied to a local copy of the items, and checkpoint_ is replaced only after the last
// step. A failure on the way, other than a dropped token, therefore leaves the old token and items
// in place for the next read.
std::vector<DavEntry> DavSync::ReadGoogleCalendar(std::stop_token stop) {
    const std::string events = GoogleEvents();
    // A token is useful only with the raw items it continues from, and only for the same calendar;
    // otherwise the read starts from nothing.
    const bool resuming = checkpoint_ && checkpoint_->Collection == events && checkpoint_->EventItems;
    GoogleEventItems::Items items = resuming ? *checkpoint_->EventItems : GoogleEventItems::Items();
    std::set<std::string> cancelled, requested;
    bool changed = false;
    std::string query = events + std::string(kListing);
    if (resuming) query += "&syncToken=" + ProviderHttp::Escape(checkpoint_->Token);
    std::string pageToken, syncToken;
    do {
        // The first round records the empty token. A page token that comes back a second time
        // would make the loop endless, so it ends the read.
        if (!requested.insert(pageToken).second) throw InvalidDataException();
        const std::string url = pageToken.empty() ? query : query + "&pageToken=" + ProviderHttp::Escape(pageToken);
        std::optional<nlohmann::json> reply;
        try {
            reply = CalendarRequest("GET", url, stop);
        } catch (const HttpRequestException& e) {
            // Google no longer knows the token: the calendar is read again from the start.
            if (!resuming || e.StatusCode() != 410) throw;
            // With the checkpoint gone the repeated call is not resuming, so another 410 is
            // rethrown and the recursion goes one level deep at most.
            checkpoint_.reset();
            return ReadGoogleCalendar(stop);
        }
        const GoogleEventItems::Page page = GoogleEventItems::Apply(*reply, items, cancelled);
        changed = changed || page.Changed;
        pageToken = page.NextPageToken;
        // Each page overwrites this value, so the one kept is the last page's.
        syncToken = page.NextSyncToken;
    } while (!pageToken.empty());
    if (syncToken.empty()) throw InvalidDataException(std::string(kIncompleteSnapshot));
    // cancelled fills up over all pages, so this step waits until the last one has been applied.
    if (resuming) GoogleEventItems::DropExceptions(items, cancelled);

    std::vector<DavEntry> entries;
    // When no page changed anything the earlier entries are reused without rebuilding them, but
    // the new sync token is still stored below.
    if (resuming && !changed) {
        entries = checkpoint_->Entries;
    } else {
        entries = GoogleEventItems::Entries(items, [this](std::string_view id) { return GoogleEvent(id); }, stop);
    }
    // items can be moved only now, after Entries has read it; entries is copied because it is also
    // the result.
    checkpoint_ = Checkpoint{events, syncToken, entries, std::move(items)};
    return entries;
}

// Without a URL the event is imported and its new address returned. With one, either the event
// itself is patched or, when GoogleChange names a start, the one instance at that start; the
// series' URL is returned in both cases. No path touches checkpoint_, so the entries show the
// change only after the next read.
std::string DavSync::SaveGoogleEvent(const std::optional<std::string>& url, const std::optional<std::string>& etag,
                                     const CalendarFile& file, std::stop_token stop) {
    RequireWritable();
    if (file.HasParticipants()) throw NotSupportedException();
    if (!url) {
        const auto reply = CalendarRequest("POST", GoogleEvents() + "/import", stop, std::nullopt,
                                           CalendarFile::GoogleBody(file, true));
        return GoogleEvent(GoogleEventItems::Text(*reply, "id"));
    }
    const std::string event = CheckedGoogleEvent(*url);
    std::optional<CalendarFile> previous;
    if (checkpoint_) {
        for (const DavEntry& entry : checkpoint_->Entries) {
            if (entry.Event && entry.Event->Url() == *url) {
                previous = entry.Event;
                break;
            }
        }
    }
    // The change is computed against the cached file, so that file must carry the tag the caller
    // edited from; with another tag the difference would mix two versions.
    if (previous && previous->ETag() != etag) throw InvalidOperationException();
    // Without a cached file there is nothing to tell which occurrence changed, so a file holding
    // this property in any letter case is refused before a request.
    if (!previous && curl::Lower(file.Raw()).find("recurrence-id") != std::string::npos)
        throw InvalidOperationException(std::string(kRefreshFirst));
    const auto [start, body] = CalendarFile::GoogleChange(file, previous);
    if (start) {
        // Two results are allowed so that an ambiguous start shows itself; exactly one instance
        // must come back.
        const auto reply = CalendarRequest(
            "GET", event + "/instances?originalStart=" + ProviderHttp::Escape(*start) + "&maxResults=2", stop);
        const nlohmann::json* instances = GoogleEventItems::PageItems(*reply);
        if (instances == nullptr || instances->size() != 1) throw InvalidOperationException();
        const nlohmann::json& instance = instances->front();
        if (GoogleEventItems::Text(instance, "recurringEventId") != event.substr(event.rfind('/') + 1)) throw InvalidDataException();
        const std::string id = GoogleEventItems::Text(instance, "id");
        const std::string target = GoogleEvent(id);
        const std::string tag = GoogleEventItems::Text(instance, "etag");
        // The tag was fetched a moment ago, so If-Match alone would miss an occurrence changed
        // since the last read. Comparing it with the stored item's tag catches that; an occurrence
        // without a stored item has no earlier tag to compare.
        if (checkpoint_ && checkpoint_->EventItems) {
            const auto stored = checkpoint_->EventItems->find(id);
            if (stored != checkpoint_->EventItems->end() && GoogleEventItems::Text(stored->second, "etag") != tag)
                throw InvalidOperationException();
        }
        // A start without a body means the occurrence was removed, so its instance is deleted; the
        // rest of the series stays.
        if (body) CalendarRequest("PATCH", target, stop, tag, body);
        else CalendarRequest("DELETE", target, stop, tag);
        return *url;
    }
    CalendarRequest("PATCH", event, stop, etag, body);
    return *url;
}

}  // namespace tarnwick
