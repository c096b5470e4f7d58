/*
 * Builds, guards and sends the DAV requests of one account, handing whole reads and the parsing of
 * answers to DavReader, which receives this object. The constructor fixes the base address and its
 * authority first, because Resolve compares each later URL with them. RequestXml is the sending
 * step: it resolves the address, serialises the body, follows permitted redirects and insists on a
 * multistatus, while Request narrows that to the response elements. The list of known collections
 * is shared state that a read has to fill before CheckResourcePath can accept anything or
 * ReadSingleCalendar can name its calendar.
 */
#include "dav/DavSync.h"

#include <cstdint>
#include <span>

#include "accounts/GoogleMail.h"
#include "base/Bytes.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "cloud/CloudHttp.h"
#include "dav/DavReader.h"
#include "dav/DavUrl.h"
#include "signin/GoogleSignIn.h"

namespace tarnwick {
namespace {

constexpr std::string_view kOtherServer = "Serveur DAV différent.";
constexpr std::string_view kReconnectGoogle =
    "Reconnectez le compte avec Google pour synchroniser les contacts et le calendrier.";
constexpr std::string_view kReadOnlyAgenda = "Agenda en lecture seule.";

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 307 || status == 308; }

bool UsableAgendaId(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (const char c : id) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20, so the comparison needs the unsigned value.
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == '?' || c == '#' || b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

// The header lines carry the Authorization value: wiped once the exchange is over, whatever its end.
struct WipedRequest {
    HttpRequest request;
    ~WipedRequest() {
        for (auto& [name, value] : request.Headers) Wipe(value);
    }
};

}  // namespace

CloudHttp& DavSync::SharedHttp() { return CloudHttp::Organizer(); }

DavSync::DavSync(const Profile& profile, int serviceKind, CloudHttp& http, const AccountSecret& secrets,
                 std::optional<RemoteAgenda> agenda)
    : http_(http), calendars_(serviceKind == kCalendars), agenda_(std::move(agenda)) {
    profile.Validate();
    // Microsoft accounts have their own client over Graph.
    if (secrets.Microsoft) throw InvalidOperationException();
    if (agenda_ && (!calendars_ || !secrets.Google || !UsableAgendaId(agenda_->Id))) throw InvalidDataException();
    namespace_ = std::string(calendars_ ? kCalDavNamespace : kCardDavNamespace);
    kind_ = calendars_ ? "calendar" : "addressbook";
    const bool google = GoogleMail::Matches(profile);
    // Both mismatches fail here: a Google profile without a session, and a session attached to a
    // profile that is not Google's. After this line the presence of google_ alone tells the two
    // kinds of account apart.
    if (google != static_cast<bool>(secrets.Google)) throw GoogleMailException(std::string(kReconnectGoogle));
    if (google) {
        google_ = secrets.Google;
        base_ = std::string(kGoogleApiBase);
    } else {
        const std::string& host = profile.Incoming.Host;
        const bool bareIpv6 = host.find(':') != std::string::npos && !host.starts_with('[');
        base_ = "https://" + (bareIpv6 ? "[" + host + "]" : host) + "/";
    }
    // The authority comes from the same parser that Resolve uses, so both sides of its comparison
    // have the same form.
    const auto base = DavUrl::Parse(base_);
    if (!base) throw InvalidDataException();
    authority_ = base->Authority;
}

// With a Google session the login and password are ignored. The intermediate token or pair is
// wiped here, but the returned value still carries the credential, so wiping it falls to the
// caller, as VerifyListing does. For login "a" and password "b" the pair "a:b" gives "Basic YTpi".
std::string DavSync::Authorization(const std::string& login, const std::string& password,
                                   std::stop_token stop) const {
    if (google_) {
        std::string token = GoogleSignIn::Access(*google_, stop);
        std::string value = "Bearer " + token;
        Wipe(token);
        return value;
    }
    std::string pair = login + ":" + password;
    std::string value =
        "Basic " + Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
    Wipe(pair);
    return value;
}

std::string DavSync::Resolve(std::string_view base, std::string_view reference) const {
    const auto url = DavUrl::Resolve(base, reference);
    if (!url || url->Scheme != "https" || url->Authority != authority_ || url->UserInfo)
        throw InvalidDataException(std::string(kOtherServer));
    return url->Text;
}

// With no known collection the loop accepts nothing and the call throws. For the collection path
// "/cal/work/", "/cal/work/a.ics" is accepted, but "/cal/work/x/a.ics" and "/cal/work2/a.ics" are
// refused.
void DavSync::CheckResourcePath(std::string_view url) const {
    const auto resource = DavUrl::Parse(url);
    if (!resource || resource->Query || resource->Fragment || resource->Path.ends_with('/'))
        throw InvalidDataException();
    // The checks run on the decoded path so that an encoded separator counts as one: "a%2Fb.ics"
    // becomes "a/b.ics" and is no longer a direct child.
    const std::string path = resource->DecodedPath();
    if (path.find('\\') != std::string::npos) throw InvalidDataException();
    for (const std::string& collection : known_) {
        const auto parsed = DavUrl::Parse(collection);
        if (!parsed) continue;
        // The slash put back keeps "/cal/work" from matching "/cal/work2". The view points into
        // the temporary decoded path, so it must be copied into a string within this statement.
        const std::string prefix = std::string(WithoutTrailingSlashes(parsed->DecodedPath())) + "/";
        // The size test catches "/cal/work%2F", which has no trailing slash as written but decodes
        // to the prefix itself and would leave an empty name.
        if (!path.starts_with(prefix) || path.size() <= prefix.size()) continue;
        const std::string_view rest = std::string_view(path).substr(prefix.size());
        // "%2E%2E" decodes to a segment that would name the collection's parent.
        if (rest.find('/') == std::string_view::npos && rest != "." && rest != "..") return;
    }
    throw InvalidDataException();
}

std::string DavSync::StrongTag(std::string_view tag) {
    const std::string_view text = DavXml::Trim(tag);
    // A weak tag ("W/"), the wildcard and anything that is not one quoted string are refused.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') throw InvalidDataException();
    // The inside of the quotes may hold neither a quote nor a space or control byte, so "a" "b" is
    // not taken for one tag. Bytes from 0x80 up pass, and so does the empty tag "".
    for (const char c : text.substr(1, text.size() - 2)) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || b <= 0x20 || b == 0x7F) throw InvalidDataException();
    }
    return std::string(text);
}

void DavSync::RequireWritable() const {
    if (agenda_ && !agenda_->Writable) throw UnauthorizedAccessException(std::string(kReadOnlyAgenda));
}

XmlDocument DavSync::RequestXml(std::string_view method, std::string_view url, const DavElement& body,
                                std::string_view depth, const std::optional<std::string>& authorization,
                                std::stop_token stop, int redirects) const {
    std::string target = Resolve(base_, url);
    const std::string text = DavXml::Write(body, namespace_);
    for (;;) {
        ThrowIfCancelled(stop);
        // Declared inside the loop, so the headers of one hop are wiped before the next request is
        // built.
        WipedRequest wire;
        wire.request.Method = std::string(method);
        wire.request.Url = target;
        if (authorization) wire.request.Headers.emplace_back("Authorization", *authorization);
        wire.request.Headers.emplace_back("Depth", std::string(depth));
        wire.request.Headers.emplace_back("Content-Type", "application/xml; charset=utf-8");
        wire.request.Body = text;
        HttpAnswer answer = http_.Send(wire.request, stop, CloudHttp::kLargestOrganizerAnswer);
        if (redirects > 0 && IsRedirect(answer.Status)) {
            if (const auto location = answer.Header("location")) {
                // A relative Location is resolved against the URL that sent it, not the base: from
                // "/dav/", "cal/" leads to "/dav/cal/". The authority check inside Resolve runs
                // before the next pass sends Authorization again.
                target = Resolve(target, *location);
                --redirects;
                continue;
            }
        }
        // A redirect that is left over, or one without a Location, ends here with its own code.
        // The order matters: 404 is an HTTP failure, while 200 gets past this line and is refused
        // as inconsistent data by the next.
        if (!answer.Success()) throw HttpRequestException(std::string(), answer.Status, "Unknown", nullptr);
        if (answer.Status != 207) throw InvalidDataException();
        return DavReader::Multistatus(answer.Body);
    }
}

std::vector<XmlElement> DavSync::Request(std::string_view method, std::string_view url, const DavElement& body,
                                         std::string_view depth, const std::optional<std::string>& authorization,
                                         std::stop_token stop) const {
    XmlDocument document = RequestXml(method, url, body, depth, authorization, stop, 0);
    static const std::string response = DavXml::Name(kDavNamespace, "response");
    std::vector<XmlElement> responses;
    // Looks at direct children of the root only and moves them out, which is possible because the
    // document is local and dropped on return.
    for (XmlElement& child : document.Root.Children)
        if (child.Name == response) responses.push_back(std::move(child));
    return responses;
}

std::optional<std::string> DavSync::Discover(std::stop_token stop) const {
    if (google_) return GoogleCollection(stop);
    return DavReader::Discover(*this, stop);
}

std::vector<DavEntry> DavSync::Read(const std::string& login, const std::string& password, std::stop_token stop,
                                    bool listingOnly, bool confirmEmpty) {
    return DavReader::Read(*this, login, password, stop, listingOnly, confirmEmpty);
}

std::pair<std::string, std::vector<CalendarFile>> DavSync::ReadSingleCalendar(const std::string& login,
                                                                              const std::string& password,
                                                                              std::stop_token stop) {
    if (!calendars_ || google_) throw NotSupportedException();
    const std::vector<DavEntry> entries = Read(login, password, stop, false, true);
    // The availability and follow tools work on the account's one calendar.
    if (known_.size() != 1) throw NotSupportedException();
    std::vector<CalendarFile> events;
    events.reserve(entries.size());
    for (const DavEntry& entry : entries) {
        if (!entry.Event) throw InvalidDataException();
        events.push_back(*entry.Event);
    }
    return {known_.front(), std::move(events)};
}

// Reads the events, then compares their URLs and tags with a listing of the same collection. If
// the two disagree, VerifyListing throws and the events are not returned.
std::pair<std::string, std::vector<CalendarFile>> DavSync::ReadVerifiedCalendar(const std::string& login,
                                                                                const std::string& password,
                                                                                std::stop_token stop) {
    auto calendar = ReadSingleCalendar(login, password, stop);
    std::vector<ListedResource> listed;
    listed.reserve(calendar.second.size());
    for (const CalendarFile& event : calendar.second) listed.emplace_back(event.Url(), event.ETag());
    VerifyListing(calendar.first, listed, login, password, stop);
    return calendar;
}

void DavSync::VerifyListing(std::string_view collection, const std::vector<ListedResource>& expected,
                            const std::string& login, const std::string& password, std::stop_token stop) const {
    std::string authorization = Authorization(login, password, stop);
    try {
        DavReader::VerifyListing(*this, collection, expected, authorization, stop);
    } catch (...) {
        // Both ways out wipe the credential, and the bare rethrow keeps the original exception
        // type for the caller.
        Wipe(authorization);
        throw;
    }
    Wipe(authorization);
}

}  // namespace tarnwick
