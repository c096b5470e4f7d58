/*
 * Turns a DAV account into a list of entries by following one chain of URLs, each taken from the
 * answer before it: service, principal, home set, collections, then items. Read drives that chain
 * and leaves the collections it found in the client's known_ list, so a call that only lists
 * returns nothing and its result is read there. Entries and WithoutRepeats build the final list.
 * ConfirmEmpty and VerifyListing instead compare a Depth 1 listing with what is believed, and
 * throw on the first disagreement. Names of XML elements depend on whether the client serves
 * calendars or address books, so helpers take the client as a parameter.
 */
#include "dav/DavReader.h"

#include <unordered_map>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "cloud/CloudHttp.h"
#include "dav/DavUrl.h"
#include "reader/WebAddress.h"
#include "signin/CurlSupport.h"

namespace tarnwick {
namespace {

constexpr std::string_view kInconsistentListing = "Liste DAV incohérente.";
// The first request and up to three redirects.
constexpr int kDiscoveryRequests = 4;

// Element names for matching answers, built once per operation. DAV properties use the DAV
// namespace, while data and comp use the service's own, so an instance fits only the kind of
// client it was built from.
struct Names {
    std::string href, response, resourcetype, getetag, data, comp, components;
    Names(const DavSync& sync)
        : href(DavXml::Name(kDavNamespace, "href")),
          response(DavXml::Name(kDavNamespace, "response")),
          resourcetype(DavXml::Name(kDavNamespace, "resourcetype")),
          getetag(DavXml::Name(kDavNamespace, "getetag")),
          data(DavXml::Name(sync.ServiceNamespace(), sync.Calendars() ? "calendar-data" : "address-data")),
          comp(DavXml::Name(sync.ServiceNamespace(), "comp")),
          components(DavXml::Name(sync.ServiceNamespace(), "supported-calendar-component-set")) {}
};

// One PROPFIND asking for these properties (each an empty element, in this order).
DavElement Propfind(std::vector<DavElement> properties) {
    return DavElement::D("propfind", {DavElement::D("prop", std::move(properties))});
}

std::vector<XmlElement> Find(const DavSync& sync, std::string_view url, std::string_view depth,
                             std::vector<DavElement> properties, const std::string& authorization,
                             std::stop_token stop) {
    return sync.Request("PROPFIND", url, Propfind(std::move(properties)), depth, authorization, stop);
}

// The href inside the first element of that property, resolved against the URL asked.
std::string Property(const DavSync& sync, std::string_view url, DavElement property, const std::string& authorization,
                     std::stop_token stop) {
    // The name must be built before the request, because the property is moved into the body there
    // and its fields can't be read afterwards.
    const std::string name =
        DavXml::Name(property.Dav ? kDavNamespace : std::string_view(sync.ServiceNamespace()), property.Local);
    const auto responses = Find(sync, url, "0", {std::move(property)}, authorization, stop);
    // The first usable href in document order wins. Elements of that name without an href are
    // passed over, and an answer with none at all is an error, since the next step would have no
    // address.
    for (const XmlElement& response : responses)
        for (const XmlElement* element : DavXml::Descendants(response, name))
            if (const auto href = DavXml::Href(*element)) return sync.Resolve(url, *href);
    throw InvalidDataException();
}

// The decoded path of a URL without trailing "/", for comparing a collection with an href.
std::string CollectionPath(std::string_view url) {
    const auto parsed = DavUrl::Parse(url);
    if (!parsed) throw InvalidDataException();
    // Decoding makes differently escaped spellings equal: "/a%20b/" and "/a b" both give "/a b".
    // Only the path takes part, so scheme, host and query are not compared.
    return PercentDecode(WithoutTrailingSlashes(parsed->Path));
}

bool IsCollectionOfKind(const DavSync& sync, const XmlElement& response) {
    return DavXml::HasResourceType(response, DavXml::Name(sync.ServiceNamespace(), sync.KindName()));
}

// The data text of a REPORT or multiget response, empty when there is none.
std::string DataOf(const XmlElement& response, const Names& names) {
    const XmlElement* data = DavXml::FirstDescendant(response, names.data);
    return data != nullptr ? data->InnerText() : std::string();
}

// The same, taken out of the tree: a 12 MB answer is then not held twice while its entries are built.
std::string TakeDataOf(XmlElement& response, const Names& names) {
    // The cast only undoes the const added by the lookup, as the response itself is passed in as
    // mutable.
    auto* data = const_cast<XmlElement*>(DavXml::FirstDescendant(response, names.data));
    if (data == nullptr) return {};
    // A leaf gives up its own text without a copy, while text spread over child elements has to be
    // assembled. After a move the element no longer holds the data, so this is called once per
    // response.
    if (data->Children.empty()) return std::move(data->Text);
    return data->InnerText();
}

bool Blank(std::string_view text) { return DavXml::Trim(text).empty(); }

// A missing tag and a blank one both give no value. The trimmed view points into a local string,
// so the result is a copy.
std::optional<std::string> ETagOf(const XmlElement& response, const Names& names) {
    const XmlElement* tag = DavXml::FirstDescendant(response, names.getetag);
    if (tag == nullptr) return std::nullopt;
    const std::string inner = tag->InnerText();
    const std::string_view text = DavXml::Trim(inner);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// An empty REPORT is only believed when the collection's own listing agrees. Every listed item is
// fetched; for a calendar the proof passes when none of them holds an event (tasks and journals are not
// what the VEVENT REPORT lists), for an address book when there is none.
void ConfirmEmpty(const DavSync& sync, const std::string& collection, const Names& names,
                  const std::string& authorization, std::stop_token stop) {
    const auto listing = Find(sync, collection, "1", {DavElement::D("resourcetype"), DavElement::D("getetag")},
                              authorization, stop);
    // The collection must appear in its own listing exactly once and with the right resource type.
    // Without that the answer can't be taken as a listing of this collection, and so proves
    // nothing about its emptiness.
    const std::string own = CollectionPath(collection);
    int itself = 0;
    std::vector<std::string> items;
    for (const XmlElement& response : listing) {
        const auto href = DavXml::Href(response);
        if (!href) throw InvalidDataException(std::string(kInconsistentListing));
        const std::string url = sync.Resolve(collection, *href);
        if (CollectionPath(url) == own) {
            if (!IsCollectionOfKind(sync, response)) throw InvalidDataException(std::string(kInconsistentListing));
            ++itself;
        } else {
            items.push_back(url);
        }
    }
    if (itself != 1) throw InvalidDataException(std::string(kInconsistentListing));
    // A listing of the collection alone agrees with the empty REPORT, so no second request is
    // needed.
    if (items.empty()) return;
    if (!sync.Calendars()) throw InvalidDataException(std::string(kInconsistentListing));
    DavElement multiget = DavElement::C("calendar-multiget", {DavElement::D("prop", {DavElement::D("getetag"),
                                                                                     DavElement::C("calendar-data")})});
    for (const std::string& item : items) {
        DavElement href = DavElement::D("href");
        // The parse can be dereferenced here because CollectionPath already parsed this same URL
        // in the loop above and would have thrown. The href carries the path only.
        href.Text = DavUrl::Parse(item)->Path;
        multiget.Children.push_back(std::move(href));
    }
    const auto fetched = sync.Request("REPORT", collection, multiget, "1", authorization, stop);
    // Tracks which listed items were answered, keyed by resolved URL so that relative and absolute
    // hrefs meet. Answers for items not listed are ignored.
    std::unordered_map<std::string, bool> seen;
    for (const std::string& item : items) seen.emplace(item, false);
    for (const XmlElement& response : fetched) {
        const auto href = DavXml::Href(response);
        if (!href) continue;
        const auto found = seen.find(sync.Resolve(collection, *href));
        if (found == seen.end()) continue;
        const std::string data = DataOf(response, names);
        // Blank data leaves the question open and an event contradicts the empty REPORT, so either
        // one ends the proof.
        if (Blank(data) || DavReader::HoldsEvent(data)) throw InvalidDataException(std::string(kInconsistentListing));
        found->second = true;
    }
    // Silence about an item is not proof. With t1.ics and t2.ics listed and only t1.ics answered
    // as a task, t2.ics is still false and the check throws.
    for (const auto& [item, shown] : seen)
        if (!shown) throw InvalidDataException(std::string(kInconsistentListing));
}

// Calendars ask for VEVENT inside VCALENDAR, so collections of tasks answer with nothing. Address
// books send an empty filter, which leaves the cards unrestricted.
DavElement QueryBody(const DavSync& sync) {
    DavElement filter = DavElement::C("filter");
    if (sync.Calendars())
        filter.Children.push_back(
            DavElement::C("comp-filter", {DavElement::C("comp-filter").With("name", "VEVENT")}).With("name", "VCALENDAR"));
    return DavElement::C(sync.KindName() + "-query",
                         {DavElement::D("prop", {DavElement::D("getetag"),
                                                 DavElement::C(sync.Calendars() ? "calendar-data" : "address-data")}),
                          std::move(filter)});
}

DavEntry EntryOf(const DavSync& sync, std::string data, std::optional<std::string> url,
                 std::optional<std::string> etag) {
    if (sync.Calendars()) return CalendarFile(std::move(data), std::move(url), std::move(etag)).Master();
    DavEntry entry;
    entry.Contact = ContactCard::Parse(std::move(data), std::move(url), std::move(etag));
    entry.Title = entry.Contact->Display();
    entry.Detail = entry.Contact->Summary();
    return entry;
}

}  // namespace

// Returns the URL that finally answered, after redirects, and not the well-known one it started
// from. Read branches off for Google accounts before calling this, so the exception concerns
// direct callers.
std::optional<std::string> DavReader::Discover(const DavSync& sync, std::stop_token stop) {
    if (sync.google_) throw NotSupportedException();
    std::string url = sync.Resolve(sync.BaseAddress(), sync.Calendars() ? "/.well-known/caldav" : "/.well-known/carddav");
    const std::string_view wanted = sync.Calendars() ? "calendar-access" : "addressbook";
    bool redirected = false;
    for (int request = 0; request < kDiscoveryRequests; ++request) {
        ThrowIfCancelled(stop);
        HttpRequest options;
        options.Method = "OPTIONS";
        options.Url = url;
        const HttpAnswer answer = sync.http_.Send(options, stop, CloudHttp::kLargestOrganizerAnswer);
        const auto location = answer.Header("location");
        // A 3xx answer without a Location is not followed and falls through to the header checks.
        // If the fourth request is redirected too, the loop ends and nothing is found.
        if (answer.Status >= 300 && answer.Status <= 399 && location) {
            url = sync.Resolve(url, *location);
            redirected = true;
            continue;
        }
        for (const auto& [name, value] : answer.Headers)
            if (name == "dav" && value.find(wanted) != std::string::npos) return url;
        if (answer.Status == 401) {
            // A 401 elsewhere than where the client was sent counts only where the path says DAV.
            const auto parsed = DavUrl::Parse(url);
            // A 401 straight from the well-known address is accepted as it is. After a redirect,
            // "/dav/user/" would count but "/login" would not, since a login page may also answer
            // 401.
            if (!redirected || (parsed && curl::Lower(parsed->Path).find("dav") != std::string::npos)) return url;
        }
        // Any other answer ends discovery at once; only redirects use up further turns of the
        // loop.
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<DavEntry> DavReader::Read(DavSync& sync, const std::string& login, const std::string& password,
                                      std::stop_token stop, bool listingOnly, bool confirmEmpty) {
    // Cleared first, so a read that fails early doesn't leave the collections of a previous one
    // behind. Entries are added as they are found, which means a later failure can leave a partial
    // list.
    sync.known_.clear();
    // Google accounts are read by their own clients over the same request layer.
    if (sync.google_ && !sync.Calendars()) return sync.ReadGoogle(stop, listingOnly, confirmEmpty);
    if (sync.google_) {
        sync.known_.push_back(sync.GoogleCollection(stop));
        return listingOnly ? std::vector<DavEntry>() : sync.ReadGoogleCalendar(stop);
    }
    const auto service = Discover(sync, stop);
    if (!service) throw NotSupportedException();
    std::string authorization = sync.Authorization(login, password, stop);
    // Wipes the authorization text on every way out, exceptions included. It holds a reference, so
    // it must be declared after the string in order to be destroyed before it.
    struct WipeOnExit {
        std::string& text;
        ~WipeOnExit() { Wipe(text); }
    } wipe{authorization};

    const Names names(sync);
    // Each URL found is also the base against which the next answer's hrefs are resolved, so the
    // order of these requests is fixed.
    const std::string principal = Property(sync, *service, DavElement::D("current-user-principal"), authorization, stop);
    const std::string home = Property(sync, principal, DavElement::C(sync.KindName() + "-home-set"), authorization, stop);
    const auto collections = Find(sync, home, "1",
                                  {DavElement::D("resourcetype"), DavElement::C("supported-calendar-component-set")},
                                  authorization, stop);
    std::vector<DavEntry> entries;
    bool read = false;
    for (const XmlElement& response : collections) {
        if (!IsCollectionOfKind(sync, response)) continue;
        if (sync.Calendars()) {
            const auto components = DavXml::Descendants(response, names.comp);
            // A calendar that declares no components is taken to accept events. One declaring only
            // VTODO is skipped and doesn't enter known_; one declaring VTODO and VEVENT is read.
            bool events = components.empty();
            for (const XmlElement* component : components)
                if (component->Attribute("name") == "VEVENT") events = true;
            if (!events) continue;
        }
        const auto href = DavXml::Href(response);
        if (!href) throw InvalidDataException();
        const std::string collection = sync.Resolve(home, *href);
        sync.known_.push_back(collection);
        if (listingOnly) continue;
        auto responses = sync.Request("REPORT", collection, QueryBody(sync), "1", authorization, stop);
        // Entries appends to one shared list, so emptiness of this collection shows as an
        // unchanged size, not as an empty list.
        const std::size_t before = entries.size();
        Entries(sync, collection, responses, stop, entries);
        if (entries.size() == before && confirmEmpty) ConfirmEmpty(sync, collection, names, authorization, stop);
        read = true;
    }
    if (listingOnly && !sync.known_.empty()) return {};
    // No matching collection is an error, also when only listing. A collection that was read and
    // held nothing still sets read, and gives an empty result.
    if (!read) throw InvalidDataException();
    return WithoutRepeats(std::move(entries));
}

void DavReader::VerifyListing(const DavSync& sync, std::string_view collection,
                              const std::vector<DavSync::ListedResource>& expected, const std::string& authorization,
                              std::stop_token stop) {
    const auto parsed = DavUrl::Parse(collection);
    if (parsed && (parsed->Query || parsed->Fragment)) throw NotSupportedException();
    std::unordered_map<std::string, std::string> tags;
    // Each expected item needs a URL and a tag, and two items resolving to one address are
    // refused, because the map must stand for the expected set exactly.
    for (const auto& [url, etag] : expected) {
        if (!url || !etag) throw InvalidDataException();
        const std::string absolute = sync.Resolve(sync.BaseAddress(), *url);
        sync.CheckResourcePath(absolute);
        if (!tags.emplace(absolute, DavSync::StrongTag(*etag)).second) throw InvalidDataException();
    }
    const std::string target = sync.Resolve(sync.BaseAddress(), collection);
    const Names names(sync);
    const auto listing =
        Find(sync, target, "1", {DavElement::D("resourcetype"), DavElement::D("getetag")}, authorization, stop);
    // A view into target, which has to stay alive and unchanged during the loop. Whole URLs are
    // compared here, unlike the decoded paths used by CollectionPath.
    const std::string_view own = WithoutTrailingSlashes(target);
    bool listedItself = false;
    for (const XmlElement& response : listing) {
        const auto href = DavXml::Href(response);
        if (!href) throw InvalidDataException();
        const std::string url = sync.Resolve(target, *href);
        if (WithoutTrailingSlashes(url) == own) {
            if (listedItself || !IsCollectionOfKind(sync, response)) throw InvalidDataException();
            listedItself = true;
            continue;
        }
        // Matched items are removed, which catches differences in both directions. With a and b
        // expected, a listing of a and c throws at c, a repeated a is no longer found the second
        // time, and a alone leaves b in the map for the final check.
        const auto found = tags.find(url);
        if (found == tags.end()) throw InvalidDataException();
        const auto etag = ETagOf(response, names);
        if (!etag || DavSync::StrongTag(*etag) != found->second) throw InvalidDataException();
        tags.erase(found);
    }
    if (!listedItself || !tags.empty()) throw InvalidDataException();
}

XmlDocument DavReader::Multistatus(std::string_view body) {
    XmlDocument document = XmlDocument::Parse(body, CloudHttp::kLargestOrganizerAnswer);
    if (document.Root.Name != DavXml::Name(kDavNamespace, "multistatus")) throw InvalidDataException();
    return document;
}

void DavReader::Entries(const DavSync& sync, const std::string& collection, std::vector<XmlElement>& responses,
                        std::stop_token stop, std::vector<DavEntry>& entries) {
    const Names names(sync);
    const std::string own = CollectionPath(collection);
    const std::string prefix = own + "/";
    entries.reserve(entries.size() + responses.size());
    for (XmlElement& response : responses) {
        ThrowIfCancelled(stop);
        std::string data = TakeDataOf(response, names);
        const auto href = DavXml::Href(response);
        std::optional<std::string> url;
        if (href) {
            const std::string resolved = sync.Resolve(collection, *href);
            const std::string decoded = DavUrl::Parse(resolved)->DecodedPath();
            const std::string_view path = WithoutTrailingSlashes(decoded);
            // The collection's own response is skipped only when it has no data; blank data for
            // any other address fails just below.
            if (path == own && Blank(data)) continue;  // Xandikos: the collection's own response
            // For the collection "/cal", "/cal/a.ics" keeps its URL, while "/cal/" matches the
            // prefix but is the collection itself, and "/calendar/a.ics" fails on the slash. An
            // entry outside is still added, only without an address.
            if (decoded.starts_with(prefix) && path != own) url = resolved;
        }
        if (Blank(data)) throw InvalidDataException();
        entries.push_back(EntryOf(sync, std::move(data), std::move(url), ETagOf(response, names)));
        // Frees this response's tree as soon as its entry exists, so memory doesn't hold the full
        // answer beside the full list.
        response = XmlElement();
    }
}

std::vector<DavEntry> DavReader::WithoutRepeats(std::vector<DavEntry> entries) {
    // Must agree with the comparison below: entries that count as the same need equal hashes, so
    // cards are hashed by their fields and not by the contact's identity.
    const auto hash = [](const DavEntry& e) -> std::size_t {
        if (!e.Contact) return std::hash<DavEntry>()(e);
        std::size_t seed = 0;
        HashCombine(seed, e.Title, e.Detail, e.Contact->Url, e.Contact->ETag, e.Contact->Original);
        return seed;
    };
    const auto same = [](const DavEntry& a, const DavEntry& b) {
        if (!a.Contact || !b.Contact) return a == b;
        // Works on copies with the contact removed, so that the general comparison covers the
        // remaining fields and the contact is compared by address, tag and text.
        DavEntry left = a, right = b;
        left.Contact.reset();
        right.Contact.reset();
        return left == right && a.Contact->Url == b.Contact->Url && a.Contact->ETag == b.Contact->ETag &&
               a.Contact->Original == b.Contact->Original;
    };
    // Compacted in place: a second list of a large read's entries would double its peak.
    std::unordered_multimap<std::size_t, std::size_t> kept;  // hash, index of the kept entry
    kept.reserve(entries.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t h = hash(entries[i]);
        bool repeat = false;
        // An equal hash only nominates candidates; the full comparison decides. Stored indexes are
        // below next, and those slots are not overwritten again, so they hold live entries.
        for (auto [at, end] = kept.equal_range(h); at != end && !repeat; ++at) repeat = same(entries[at->second], entries[i]);
        if (repeat) continue;
        kept.emplace(h, next);
        // For A, B, A, C the third is dropped and C moves from index 3 to 2, leaving next at 3 and
        // one slot to erase. The test avoids moving an entry onto itself.
        if (next != i) entries[next] = std::move(entries[i]);
        ++next;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(next), entries.end());
    return entries;
}

bool DavReader::HoldsEvent(std::string_view data) {
    constexpr std::string_view kBegin = "BEGIN:VEVENT";
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        std::string_view line = DavXml::Trim(data.substr(start, end - start));
        // The whole trimmed line must match, so "SUMMARY:BEGIN:VEVENT" doesn't count. Comparing
        // sizes first spares lowercasing most lines of other lengths.
        if (line.size() == kBegin.size() && curl::Lower(line) == curl::Lower(kBegin)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace tarnwick
