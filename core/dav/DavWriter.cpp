/*
 * Builds and sends the single-resource requests behind DavSync's save, delete, update, restore and
 * read-for-move operations. The DavSync methods at the end pass themselves in as the first
 * argument, and the static writer methods keep no state of their own: the listed collections, the
 * account kind and the credentials' use all come from that DavSync. An operation first refuses
 * what it can judge locally, then resolves the target, obtains an Authorization value and goes
 * through Exchange, whose answer RequireSuccess turns into an exception unless it is a 2xx. Entity
 * tags pass through PreconditionTag before they enter an If-Match header.
 */
#include "dav/DavWriter.h"

#include "base/Bytes.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "dav/DavUrl.h"
#include "signin/CurlSupport.h"

namespace tarnwick {
namespace {

constexpr std::string_view kChangedVersion = "Version modifiée.";
constexpr std::string_view kIncompleteCard = "Fiche incomplète.";
constexpr std::string_view kContactChanged = "Contact modifié";

// The Authorization value of one operation, wiped when it ends, whatever its end.
struct WipedAuthorization {
    std::string value;
    ~WipedAuthorization() { Wipe(value); }
};

// Exchange copies the Authorization value into the header list, so wiping the caller's
// WipedAuthorization alone would leave that copy behind. The destructor wipes the header values on
// a normal return and when Send throws.
struct WipedRequest {
    HttpRequest request;
    ~WipedRequest() {
        for (auto& [name, value] : request.Headers) Wipe(value);
    }
};

std::string ContentType(const DavSync& sync) {
    return sync.Calendars() ? "text/calendar; charset=utf-8" : "text/vcard; charset=utf-8";
}

// An absent URL and an empty one count the same. Callers test this before they dereference the
// card's Url.
bool HasUrl(const ContactCard& card) { return card.Url && !card.Url->empty(); }

}  // namespace

HttpAnswer DavWriter::Exchange(const DavSync& sync, const std::string& method, const std::string& url,
                               const std::optional<std::string>& authorization,
                               const std::map<std::string, std::string>& headers, const std::string& body,
                               std::stop_token stop) {
    // Checked before the request is built, so a cancelled operation makes no further copy of the
    // credential.
    ThrowIfCancelled(stop);
    WipedRequest wire;
    wire.request.Method = method;
    wire.request.Url = url;
    if (authorization) wire.request.Headers.emplace_back("Authorization", *authorization);
    for (const auto& [name, value] : headers) wire.request.Headers.emplace_back(name, value);
    wire.request.Body = body;
    // An answer of another status is still returned here. Callers pair this with RequireSuccess,
    // and may then look at the status, headers or body themselves.
    return sync.http_.Send(wire.request, stop, CloudHttp::kLargestOrganizerAnswer);
}

void DavWriter::RequireSuccess(const HttpAnswer& answer) {
    // 202 and 207 pass as successes here, which is why DeleteResource narrows the status further.
    // The message stays empty: the status carries the reason.
    if (!answer.Success()) throw HttpRequestException(std::string(), answer.Status, "Unknown", nullptr);
}

std::string DavWriter::PreconditionTag(const std::optional<std::string>& etag) {
    if (!etag) throw NotSupportedException();
    try {
        // StrongTag's InvalidDataException becomes NotSupportedException, so callers see a missing
        // tag and an unusable one as the same refusal.
        return DavSync::StrongTag(*etag);
    } catch (const InvalidDataException&) {
        throw NotSupportedException();
    }
}

std::string DavWriter::Destination(const std::vector<std::string>& known) {
    // A lone collection is taken whatever its name; the search for "/personal" matters only among
    // several. An empty list falls through to NotSupportedException.
    if (known.size() == 1) return known.front();
    const std::string* personal = nullptr;
    for (const std::string& collection : known) {
        const auto parsed = DavUrl::Parse(collection);
        if (!parsed) continue;
        // Compared decoded, in lower case and without trailing slashes: "/u/Personal/" becomes
        // "/u/personal" and matches, while "/u/mypersonal" does not, because the slash belongs to
        // the suffix. The collection is returned as listed, not in this normalized form.
        const std::string path = curl::Lower(WithoutTrailingSlashes(parsed->DecodedPath()));
        if (!path.ends_with("/personal")) continue;
        // Two books both called "personal" leave the choice to nobody.
        if (personal != nullptr) throw InvalidOperationException();
        personal = &collection;
    }
    if (personal == nullptr) throw NotSupportedException();
    return *personal;
}

DavEntry DavWriter::EntryOf(ContactCard card) {
    DavEntry entry;
    entry.Title = card.Display();
    entry.Detail = card.Summary();
    // The move comes last because Display and Summary above still read the card.
    entry.Contact = std::move(card);
    return entry;
}

void DavWriter::CheckTarget(DavSync& sync, const std::string& target, const std::string& login,
                            const std::string& password, std::stop_token stop) {
    // This read is why sync is not const: it fills known_, which CheckResourcePath then tests the
    // target against. With collections already known, no listing is requested.
    if (sync.known_.empty()) sync.Read(login, password, stop, true, false);
    sync.CheckResourcePath(target);
}

// With a URL this replaces an existing resource, without one it creates a new one. Both branches
// set the target and its precondition header, then share one PUT. The result always holds the
// resolved address, as failures are thrown.
std::optional<std::string> DavWriter::SaveResource(DavSync& sync, const std::optional<std::string>& url,
                                                   const std::optional<std::string>& etag, const std::string& text,
                                                   const std::string& login, const std::string& password,
                                                   std::stop_token stop) {
    sync.RequireWritable();
    // Google events and contacts are written by their own clients.
    if (sync.google_) throw NotSupportedException();
    std::map<std::string, std::string> headers{{"Content-Type", ContentType(sync)}};
    std::string target;
    if (url) {
        // The tag is checked before anything is sent, the listing a path check needs included.
        headers.emplace("If-Match", PreconditionTag(etag));
        target = sync.Resolve(sync.BaseAddress(), *url);
        CheckTarget(sync, target, login, password, stop);
    } else {
        // No path check follows in this branch, since the target is built directly under a
        // collection taken from known_.
        if (sync.known_.empty()) sync.Read(login, password, stop, true, false);
        const std::string destination = Destination(sync.known_);
        const auto parsed = DavUrl::Parse(destination);
        if (!parsed) throw InvalidDataException();
        // Trailing slashes are stripped before one is added, so "/u/personal" and "/u/personal/"
        // both give "/u/personal/<32 hex digits>.vcf" on an address book.
        const std::string name = std::string(WithoutTrailingSlashes(parsed->Path)) + "/" + NewGuidHex() +
                                 (sync.Calendars() ? ".ics" : ".vcf");
        target = sync.Resolve(destination, name);
        // Should the generated name already be in use, the server refuses with 412 instead of
        // replacing what is there.
        headers.emplace("If-None-Match", "*");
    }
    // Obtained after the listing and the checks, so an operation refused earlier never holds this
    // value.
    WipedAuthorization authorization{sync.Authorization(login, password, stop)};
    RequireSuccess(Exchange(sync, "PUT", target, authorization.value, headers, text, stop));
    return target;
}

void DavWriter::DeleteResource(DavSync& sync, const std::string& url, const std::optional<std::string>& etag,
                               const std::string& login, const std::string& password, std::stop_token stop) {
    sync.RequireWritable();
    if (sync.google_) throw NotSupportedException();
    const std::string target = sync.Resolve(sync.BaseAddress(), url);
    const auto parsed = DavUrl::Parse(target);
    // In WebDAV a DELETE on a collection removes its members too, so an address ending in "/" is
    // refused rather than sent.
    if (!parsed || parsed->Query || parsed->Fragment || parsed->Path.ends_with('/')) throw NotSupportedException();
    // Taken before CheckTarget, which may send a listing request: an unusable tag fails without
    // any traffic.
    const std::string tag = PreconditionTag(etag);
    CheckTarget(sync, target, login, password, stop);
    WipedAuthorization authorization{sync.Authorization(login, password, stop)};
    const HttpAnswer answer = Exchange(sync, "DELETE", target, authorization.value, {{"If-Match", tag}}, {}, stop);
    RequireSuccess(answer);
    // 202 says the delete may still not happen, 207 that part of it failed: neither is a delete done.
    if (answer.Status != 200 && answer.Status != 204) throw InvalidDataException();
}

// Reads the server's current card, patches the edited fields into that text and writes it back
// under the tag just read. A change made elsewhere is caught at two points: before the GET by
// comparing with the stored tag, and between GET and PUT by If-Match.
DavEntry DavWriter::UpdateContact(DavSync& sync, const ContactCard& stored, const ContactCard& edited,
                                  const std::string& login, const std::string& password, std::stop_token stop) {
    if (sync.Calendars() || !HasUrl(stored)) throw InvalidOperationException();
    // An edit that changes nothing returns the stored card's entry without a request.
    if (!ContactCard::HasChanges(stored, edited)) return EntryOf(stored);
    const std::string target = sync.Resolve(sync.BaseAddress(), *stored.Url);
    CheckTarget(sync, target, login, password, stop);
    WipedAuthorization authorization{sync.Authorization(login, password, stop)};
    const HttpAnswer current = Exchange(sync, "GET", target, authorization.value, {}, {}, stop);
    RequireSuccess(current);
    // This tag belongs to the text about to be patched, so it is the one the PUT must carry. With
    // stored "a" and server "b" the comparison below stops with 412 and no PUT is sent; with "a"
    // on both sides the PUT goes out with If-Match "a".
    const std::string tag = PreconditionTag(current.Header("etag"));
    // An empty stored tag (a card never listed with one) skips the comparison: the patch then lands on
    // the server's current text, whose changed fields still stop it.
    if (stored.ETag && !stored.ETag->empty() && *stored.ETag != tag)
        throw HttpRequestException(std::string(kContactChanged), 412, "Unknown", nullptr);
    std::string text = ContactCard::Patch(stored, current.Body, edited);
    const HttpAnswer written = Exchange(sync, "PUT", target, authorization.value,
                                        {{"Content-Type", ContentType(sync)}, {"If-Match", tag}}, text, stop);
    RequireSuccess(written);
    // The entry is parsed from the text sent, not read back. If the PUT answer has no ETag the
    // card gets none, and a later delete of it is refused by PreconditionTag until a listing
    // supplies one.
    return EntryOf(ContactCard::Parse(std::move(text), stored.Url, written.Header("etag")));
}

std::string DavWriter::RestoreContact(DavSync& sync, const ContactCard& deleted, const std::string& login,
                                      const std::string& password, std::stop_token stop) {
    if (sync.Calendars() || !HasUrl(deleted) || !deleted.Original) throw InvalidOperationException();
    if (sync.google_) throw NotSupportedException();
    const std::string target = sync.Resolve(sync.BaseAddress(), *deleted.Url);
    CheckTarget(sync, target, login, password, stop);
    {
        // The inner block ends the life of this value before VerifyCopy runs, which receives the
        // login and password itself.
        WipedAuthorization authorization{sync.Authorization(login, password, stop)};
        // If-None-Match "*": an address taken meanwhile answers 412, and the card there stays.
        RequireSuccess(Exchange(sync, "PUT", target, authorization.value,
                                {{"Content-Type", ContentType(sync)}, {"If-None-Match", "*"}}, *deleted.Original,
                                stop));
    }
    // The PUT has already succeeded here, so an exception from this step reaches the caller with
    // the card present on the server.
    sync.VerifyCopy(*deleted.Original, target, login, password, stop);
    return target;
}

// Fetches the card's full text only if it is still the version the caller holds, and returns the
// server's text rather than the cached one.
std::string DavWriter::ReadContactForMove(DavSync& sync, const ContactCard& card, const std::string& login,
                                          const std::string& password, std::stop_token stop) {
    if (sync.Calendars() || !HasUrl(card)) throw NotSupportedException();
    const std::string tag = PreconditionTag(card.ETag);
    const std::string target = sync.Resolve(sync.BaseAddress(), *card.Url);
    WipedAuthorization authorization{sync.Authorization(login, password, stop)};
    const HttpAnswer answer = Exchange(sync, "GET", target, authorization.value, {{"If-Match", tag}}, {}, stop);
    RequireSuccess(answer);
    const auto replied = answer.Header("etag");
    // The reply's own tag is compared as well, so a server that ignores If-Match on a GET cannot
    // pass off a newer version: a card tagged "a1" answered with "a2", or with no tag, is refused.
    if (!replied || DavXml::Trim(*replied) != tag) throw InvalidDataException(std::string(kChangedVersion));
    // Matching tags are not enough: the cached text must exist and be contained in the body
    // received, else the card counts as incomplete.
    if (!card.Original || !ContactCard::ContainsCard(*card.Original, answer.Body, false))
        throw InvalidDataException(std::string(kIncompleteCard));
    return answer.Body;
}

// DavSync's entry points.

std::optional<std::string> DavSync::SaveResource(const std::optional<std::string>& url,
                                                 const std::optional<std::string>& etag, const std::string& text,
                                                 const std::string& login, const std::string& password,
                                                 std::stop_token stop) {
    return DavWriter::SaveResource(*this, url, etag, text, login, password, stop);
}

void DavSync::DeleteResource(const std::string& url, const std::optional<std::string>& etag, const std::string& login,
                             const std::string& password, std::stop_token stop) {
    DavWriter::DeleteResource(*this, url, etag, login, password, stop);
}

void DavSync::DeleteEvent(const CalendarFile& event, const std::string& login, const std::string& password,
                          std::stop_token stop, bool allowParticipants) {
    // The URL is tested here because the call below dereferences it. An event with participants
    // goes through only when the caller sets allowParticipants.
    if (!calendars_ || (!allowParticipants && event.HasParticipants()) || !event.Url() || event.Url()->empty())
        throw NotSupportedException();
    DeleteResource(*event.Url(), event.ETag(), login, password, stop);
}

void DavSync::DeleteContact(const ContactCard& card, const std::string& login, const std::string& password,
                            std::stop_token stop) {
    // DeleteResource does not look at the client's kind, so a contact delete on a calendar client
    // has to be stopped here.
    if (calendars_ || !card.Url || card.Url->empty()) throw InvalidOperationException();
    DeleteResource(*card.Url, card.ETag, login, password, stop);
}

DavEntry DavSync::UpdateContact(const ContactCard& stored, const ContactCard& edited, const std::string& login,
                                const std::string& password, std::stop_token stop) {
    return DavWriter::UpdateContact(*this, stored, edited, login, password, stop);
}

std::string DavSync::RestoreContact(const ContactCard& deleted, const std::string& login, const std::string& password,
                                    std::stop_token stop) {
    return DavWriter::RestoreContact(*this, deleted, login, password, stop);
}

std::string DavSync::ReadContactForMove(const ContactCard& card, const std::string& login, const std::string& password,
                                        std::stop_token stop) {
    return DavWriter::ReadContactForMove(*this, card, login, password, stop);
}

}  // namespace tarnwick
