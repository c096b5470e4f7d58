// The request layer of the Graph client: construction, the token, the form of every request and the
// checks on every answer, paging, and the verified deletion every delete goes through.
#include "graph/MicrosoftOrganizer.h"

#include <set>

#include "accounts/MicrosoftSession.h"
#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "cloud/CloudHttp.h"
#include "cloud/VaultJsonReader.h"
#include "graph/GraphText.h"
#include "dav/DavUrl.h"
#include "signin/ProviderHttp.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using graph::HasControl;
using graph::Member;

// The request's secrets go with it: the Authorization value is wiped once the request is sent.
struct WipedRequest {
    HttpRequest request;
    // Runs on every way out of Send, a throw from the transport included, and wipes the value of
    // each header, not only Authorization.
    ~WipedRequest() {
        for (auto& [name, value] : request.Headers) Wipe(value);
    }
};

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx: "é" (C3 A9) gives 1. The
// text is not validated.
std::size_t CodePoints(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// RFC 9110 entity-tag: [W/] DQUOTE *etagc DQUOTE, etagc = %x21 / %x23-7E / obs-text.
bool EntityTag(std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    // The length test keeps a lone quote from serving as both the opening and the closing one; an
    // empty tag, two quotes, passes.
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
    // Inner quotes, spaces and DEL fail here, but C1 controls pass as bytes from 0x80 up, so
    // callers pair this test with HasControl.
    for (const char c : tag.substr(1, tag.size() - 2)) {
        const auto b = static_cast<unsigned char>(c);
        if (!(b == 0x21 || (b >= 0x23 && b <= 0x7E) || b >= 0x80)) return false;
    }
    return true;
}

}  // namespace

CloudHttp& MicrosoftOrganizer::SharedHttp() {
    return CloudHttp::Organizer();
}

// keyPrefix_ and the session test read profile_, not the parameter, which has been moved from by
// then. This relies on profile_ being declared before keyPrefix_ in the class.
MicrosoftOrganizer::MicrosoftOrganizer(Profile profile, const AccountSecret& secrets, CloudHttp& http)
    : profile_(std::move(profile)), keyPrefix_(LowerInvariant(profile_.Address) + '\n'), session_(secrets.Microsoft),
      http_(http) {
    if (!session_ || !session_->Matches(profile_)) throw InvalidOperationException();
}

std::string MicrosoftOrganizer::Text(const json& element, std::string_view name) {
    if (!element.is_object()) throw JsonException();
    const json* value = Member(element, name);
    if (value == nullptr || value->is_null()) return {};
    if (!value->is_string()) throw JsonException();
    // Ids and entity tags come through here too, so comparisons elsewhere see the trimmed text.
    return graph::Trimmed(value->get_ref<const std::string&>());
}

// Only the address is lowered; the id is hashed byte for byte, so ids that differ in case get
// different keys.
std::string MicrosoftOrganizer::ItemKey(std::string_view id) const {
    std::string material = keyPrefix_;
    material += id;
    return HexUpper(Sha256(std::span(reinterpret_cast<const std::uint8_t*>(material.data()), material.size())));
}

std::string MicrosoftOrganizer::ItemSegment(std::string_view id) {
    // Dots are unreserved in URLs, so percent-encoding would leave "." and ".." as path steps;
    // they are refused instead. The limit counts code points, not bytes: 2,048 two-byte characters
    // still pass.
    if (id.empty() || id == "." || id == ".." || HasControl(id) || CodePoints(id) > kMaxIdLength)
        throw InvalidDataException();
    return ProviderHttp::Escape(id);
}

bool MicrosoftOrganizer::Versioned(const std::optional<std::string>& tag) {
    return tag && !HasControl(*tag) && *tag != "*" && EntityTag(*tag);
}

// The same status a server gives for a failed If-Match, so callers handle both alike. The default
// argument records the caller's position.
HttpRequestException MicrosoftOrganizer::Conflict(std::source_location where) {
    return HttpRequestException(std::string(), 412, "Unknown", nullptr, where);
}

std::string MicrosoftOrganizer::Address(std::string_view path) {
    return std::string(kServiceRoot) + "v1.0/me/" + std::string(path);
}

std::string MicrosoftOrganizer::Access(int service, bool interactive, bool write, std::stop_token stop) const {
    return session_->Access(profile_, stop, service, interactive, write);
}

MicrosoftOrganizer::Answer MicrosoftOrganizer::Send(std::string_view method, std::string_view address,
                                                    const std::string& token, std::stop_token stop,
                                                    const std::optional<std::string>& etag,
                                                    const std::optional<nlohmann::ordered_json>& body) const {
    WipedRequest wire;
    wire.request.Method = std::string(method);
    // An absolute address is used unchanged and the Bearer token goes with it, with no host check
    // here. ReadPages compares each next link with its first address before calling this.
    wire.request.Url = address.starts_with("https://") ? std::string(address) : Address(address);
    wire.request.Headers.emplace_back("Authorization", "Bearer " + token);
    wire.request.Headers.emplace_back("Prefer", "IdType=\"ImmutableId\"");
    if (etag) {
        // An entity tag that would not read as one never goes out as a precondition.
        if (!EntityTag(*etag) || HasControl(*etag)) throw InvalidDataException();
        wire.request.Headers.emplace_back("If-Match", *etag);
    }
    if (body) {
        wire.request.Headers.emplace_back("Content-Type", "application/json");
        // Compact, members in insertion order: the text is also a creation's fingerprint.
        wire.request.Body = body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    ThrowIfCancelled(stop);
    const HttpAnswer answer = http_.Send(wire.request, stop, CloudHttp::kLargestOrganizerAnswer);
    // The status is tested before the body is parsed, so an error answer surfaces as its status
    // even if its body is not JSON.
    if (!answer.Success()) throw HttpRequestException(std::string(), answer.Status, "Unknown", nullptr);
    // With an empty answer, as a 204 has, Body stays JSON null.
    Answer result;
    result.Status = answer.Status;
    // The bounded reader: nlohmann's own parser recurses once per bracket.
    if (!answer.Body.empty()) result.Body = VaultJsonReader::Parse(answer.Body);
    return result;
}

void MicrosoftOrganizer::RequireStatus(const Answer& answer, int status) {
    if (answer.Status != status) throw InvalidDataException();
}

void MicrosoftOrganizer::CheckItem(const json& item, const std::optional<std::string>& id) {
    if (!item.is_object() || item.contains("error") || item.contains("@removed")) throw InvalidDataException();
    const std::string found = Text(item, "id");
    // With an id the match must be exact; without one, any non-empty id will do.
    if (id ? found != *id : found.empty()) throw InvalidDataException();
}

void MicrosoftOrganizer::ReadPages(std::string_view first, const std::string& token, std::stop_token stop,
                                   const Visitor& visit) const {
    const std::optional<DavUrl> origin = DavUrl::Parse(first);
    if (!origin) throw InvalidDataException();
    const std::string originPath = origin->DecodedPath();
    // Both sets span the whole listing: an id repeated on a later page fails the read, and a link
    // back to an earlier page cannot loop.
    std::set<std::string> visited, pages;
    std::string address(first);
    for (;;) {
        const std::optional<DavUrl> page = DavUrl::Parse(address);
        // Paths are compared decoded: Graph re-encodes ids in its next links ("=" for "%3D").
        if (!page || page->Scheme != origin->Scheme || page->Authority != origin->Authority || page->UserInfo ||
            page->Fragment || page->DecodedPath() != originPath || pages.contains(page->Text) ||
            pages.size() >= kMaxPages)
            throw InvalidDataException();
        // The limit was tested before this insertion, so 2,000 pages can be read and a link to one
        // more throws.
        pages.insert(page->Text);
        const Answer answer = Send("GET", page->Text, token, stop);
        RequireStatus(answer, 200);
        // Items are visited as each page arrives. If a later page fails, visit has already seen
        // the earlier ones, so what it gathered is complete only when ReadPages returns.
        const std::optional<std::string> next = ReadPage(answer.Body, visited, stop, visit);
        if (!next) return;
        address = *next;
        if (!DavUrl::Parse(address)) throw InvalidDataException();
    }
}

std::optional<std::string> MicrosoftOrganizer::ReadPage(const json& body, std::set<std::string>& visited,
                                                        std::stop_token stop, const Visitor& visit) {
    if (!body.is_object() || body.contains("error") || body.contains("@odata.deltaLink")) throw InvalidDataException();
    const json* items = Member(body, "value");
    if (items == nullptr) throw KeyNotFoundException();
    if (!items->is_array()) throw JsonException();
    for (const json& item : *items) {
        ThrowIfCancelled(stop);
        const std::string id = Text(item, "id");
        // Text has already thrown for an element that is no object, so contains is asked of
        // objects only.
        if (id.empty() || visited.contains(id) || visited.size() >= kMaxItems || item.contains("@removed"))
            throw InvalidDataException();
        visited.insert(id);
        visit(item, id);
    }
    const json* next = Member(body, "@odata.nextLink");
    // Only a missing link ends the listing; one that is present but null fails the next test. A
    // page without items but with a link carries on.
    if (next == nullptr) return std::nullopt;
    if (!next->is_string()) throw InvalidDataException();
    return next->get<std::string>();
}

void MicrosoftOrganizer::DeleteVerified(int kind, std::string_view collection, std::string_view id,
                                        const std::string& etag, const ActiveTest& active, const ServerCheck& check,
                                        std::stop_token stop, const std::function<void()>& beforeDelete) const {
    const auto stillActive = [&] {
        ThrowIfCancelled(stop);
        if (!active()) throw UnauthorizedAccessException();
    };
    // Tested before Access, so an inactive calendar never causes a token request.
    if (!active()) throw UnauthorizedAccessException();
    const graph::HeldToken held(Access(kind == kContacts ? kContacts : kEvents, true, true, stop));
    const std::string& token = held.text;
    // The collection is joined as it stands, hence its closing "/"; only the id is escaped.
    const std::string item = std::string(collection) + ItemSegment(id);
    const std::string read =
        kind == kContacts ? item + "?$select=" + std::string(kContactMembers) : item;

    stillActive();
    const Answer current = Send("GET", read, token, stop);
    RequireStatus(current, 200);
    const json& copy = current.Body;
    // is_object comes first because Text would throw JsonException for anything else, where a
    // changed copy has to end as 412.
    if (!copy.is_object() || Text(copy, "id") != id || Text(copy, "@odata.etag") != etag || copy.contains("error") ||
        copy.contains("@removed"))
        throw Conflict();
    check(copy);
    // This runs before the last active test, so it may have run although that test then throws and
    // no DELETE is sent.
    if (beforeDelete) beforeDelete();

    stillActive();
    // If-Match covers the time since the read: a change made in between is refused by the server,
    // and Send throws its status.
    const Answer deleted = Send("DELETE", item, token, stop, etag);
    RequireStatus(deleted, 204);

    // From here on the item has been deleted, so a cancellation or a failure below does not mean
    // that it still exists.
    stillActive();
    try {
        Send("GET", read, token, stop);
    } catch (const HttpRequestException& e) {
        // Only a 404 proves the deletion. Another HTTP failure, such as 503, becomes
        // InvalidDataException and so cannot pass for a refused DELETE.
        if (e.StatusCode() == 404) return;
        throw InvalidDataException();
    }
    // Reached when the read succeeded, which means the server still shows the item.
    throw InvalidDataException();
}

}  // namespace tarnwick
