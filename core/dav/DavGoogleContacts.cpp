// Google contacts over CardDAV: finding the account's one address book and reading it incrementally
// with the WebDAV sync-collection report (RFC 6578) and addressbook-multiget (RFC 6352).
//
// Google serves CardDAV on its API host with the account's OAuth token as Bearer authorization; the
// well-known address redirects to the principal. Its books live under one home set, and the account's
// own contacts are the one whose path ends with "/default".
#include <algorithm>
#include <map>
#include <unordered_map>

#include "accounts/GoogleSession.h"
#include "base/Bytes.h"
#include "base/Errors.h"
#include "dav/DavSync.h"
#include "dav/DavUrl.h"

namespace tarnwick {
namespace {

constexpr std::string_view kMissingProperty = "Propriété CardDAV absente.";
constexpr std::string_view kIncompleteCollection = "Collection incomplète.";
constexpr std::string_view kIncompleteAnswer = "Réponse Google incomplète.";

// The statuses with which a server refuses a sync token (RFC 6578 3.2 and what Google answers).
bool RefusedToken(int status) { return status == 400 || status == 403 || status == 409 || status == 410; }

// The text of the first DAV href child among the elements of that name, in document order.
std::string HrefOf(const XmlElement& root, std::string_view name) {
    for (const XmlElement* element : DavXml::Descendants(root, name))
        if (auto href = DavXml::Href(*element)) return *href;
    throw InvalidDataException(std::string(kMissingProperty));
}

// A resource's URL from its response, resolved inside the collection.
std::string ResourceOf(const DavSync& sync, const XmlElement& response, std::string_view collection) {
    const auto href = DavXml::Href(response);
    if (!href) throw InvalidDataException();
    // The slash matters for relative addresses: "a.vcf" resolved against ".../default" would
    // replace "default", while against ".../default/" it lands inside the collection.
    return sync.Resolve(std::string(WithoutTrailingSlashes(collection)) + "/", *href);
}

// Resources are compared by their decoded path without trailing "/".
std::string KeyOf(std::string_view url) {
    // "/books/a%40b/" and "/books/a@b" give the same key, so a server that changes its escaping
    // between answers does not produce a second entry for one card.
    const auto parsed = DavUrl::Parse(url);
    if (!parsed) throw InvalidDataException();
    return std::string(WithoutTrailingSlashes(parsed->DecodedPath()));
}

// The direct DAV status child of a response, when it has one.
const XmlElement* StatusOf(const XmlElement& response) {
    static const std::string status = DavXml::Name(kDavNamespace, "status");
    return response.Element(status);
}

// Compares the second word of the status line as a whole: "HTTP/1.1 404 Not Found" gives "404" and
// true. A text with fewer than two words is no removal.
bool IsRemoval(const XmlElement& status) {
    const std::string text = status.InnerText();
    std::size_t at = 0;
    int word = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n')
            ++end;
        if (end == at) break;
        if (++word == 2) return std::string_view(text).substr(at, end - at) == "404";
        at = end;
    }
    return false;
}

std::optional<std::string> TrimmedText(const XmlElement* element) {
    if (element == nullptr) return std::nullopt;
    // The text needs a name of its own because Trim returns a view into it. Blank text counts as
    // missing, just like a null element.
    const std::string inner = element->InnerText();
    const std::string_view text = DavXml::Trim(inner);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

DavElement Propfind(std::vector<DavElement> properties) {
    return DavElement::D("propfind", {DavElement::D("prop", std::move(properties))});
}

// The Authorization value is wiped whatever the end of the read.
struct WipedText {
    std::string text;
    ~WipedText() { Wipe(text); }
};

// Keys in the order first seen; a later URL for a key replaces the earlier, a removal drops it.
class ChangedSet {
  public:
    void Put(const std::string& key, std::string url) {
        // The position is taken before the push, so it points at the slot about to be added. Put
        // a, put b, remove a, put a again leaves slots a (emptied), b, a, and Items returns b,
        // then a.
        const auto [at, added] = index_.emplace(key, order_.size());
        if (added) order_.emplace_back(key, std::move(url));
        else order_[at->second].second = std::move(url);
    }
    void Remove(const std::string& key) {
        const auto at = index_.find(key);
        if (at == index_.end()) return;
        // The slot is emptied and not erased, since erasing would shift the positions index_ holds
        // for later keys.
        order_[at->second].second.reset();
        index_.erase(at);
    }
    // order_ may still hold emptied slots, so only index_ can tell whether anything is left.
    bool Empty() const { return index_.empty(); }
    std::vector<std::pair<std::string, std::string>> Items() const {
        std::vector<std::pair<std::string, std::string>> items;
        for (const auto& [key, url] : order_)
            if (url) items.emplace_back(key, *url);
        return items;
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> order_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

// Looks first at the address kept in this client, then at the session's slot while it is still
// valid, and only then asks the server: the well-known address gives the principal, the principal
// gives the home set, and the home set lists the books.
std::string DavSync::GoogleCollection(std::stop_token stop) const {
    if (googleCollection_) return *googleCollection_;
    if (!google_) throw NotSupportedException();
    // Google calendars are read through the Calendar API, not CalDAV.
    if (calendars_) {
        googleCollection_ = GoogleEvents();
        return *googleCollection_;
    }
    const auto now = clock_();
    const auto nowUtc = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The expiry is strict: a slot whose UntilUtc equals the current second is already stale and
    // leads to a new discovery.
    if (const auto slot = google_->AddressBook(); slot && slot->UntilUtc > nowUtc) {
        googleCollection_ = Resolve(base_, slot->Url);
        return *googleCollection_;
    }
    WipedText authorization{Authorization({}, {}, stop)};
    const std::string wellKnown = Resolve(base_, ".well-known/carddav");
    const XmlDocument principalAnswer =
        RequestXml("PROPFIND", wellKnown, Propfind({DavElement::D("current-user-principal")}), "0",
                   authorization.text, stop, 3);
    const std::string principal =
        Resolve(wellKnown, HrefOf(principalAnswer.Root, DavXml::Name(kDavNamespace, "current-user-principal")));
    const XmlDocument homeAnswer = RequestXml("PROPFIND", principal, Propfind({DavElement::C("addressbook-home-set")}),
                                              "0", authorization.text, stop, 0);
    const std::string home =
        Resolve(principal, HrefOf(homeAnswer.Root, DavXml::Name(kCardDavNamespace, "addressbook-home-set")));
    const auto responses =
        Request("PROPFIND", home, Propfind({DavElement::D("resourcetype")}), "1", authorization.text, stop);
    const std::string addressBook = DavXml::Name(kCardDavNamespace, "addressbook");
    std::vector<std::string> books;
    for (const XmlElement& response : responses) {
        if (!DavXml::HasResourceType(response, addressBook)) continue;
        const auto href = DavXml::Href(response);
        if (!href) throw InvalidDataException();
        books.push_back(Resolve(home, *href));
    }
    std::vector<std::string> defaults;
    for (const std::string& book : books) {
        const auto parsed = DavUrl::Parse(book);
        // Trailing slashes are dropped first, so ".../lists/default/" counts as well as
        // ".../lists/default".
        if (parsed && WithoutTrailingSlashes(parsed->Path).ends_with("/default")) defaults.push_back(book);
    }
    std::string chosen;
    // One default book wins however many others exist, and a lone book is accepted without that
    // name. Two defaults, several books without a default, or no book at all throw, so a book is
    // never picked at random.
    if (defaults.size() == 1) chosen = defaults.front();
    else if (defaults.empty() && books.size() == 1) chosen = books.front();
    else throw InvalidOperationException();
    // Set only once the choice has succeeded, so a failed discovery runs again on the next call.
    // The lifetime below counts from nowUtc, read before the requests.
    googleCollection_ = chosen;
    google_->SetAddressBook(
        {chosen, nowUtc + std::chrono::duration_cast<std::chrono::seconds>(kGoogleAddressBookLifetime).count()});
    return chosen;
}

// Works in two stages: a listing says which cards changed, then multiget requests bring their
// text. An incremental read starts from the checkpoint's entries and applies changes and removals;
// a full read starts empty, so cards no longer listed disappear. The new token is stored only at
// the end.
std::vector<DavEntry> DavSync::ReadGoogle(std::stop_token stop, bool listingOnly, bool confirmEmpty) {
    const std::string collection = GoogleCollection(stop);
    if (std::find(known_.begin(), known_.end(), collection) == known_.end()) known_.push_back(collection);
    // The collection has been found and added to known_ by now, which is all such a call gets; no
    // card is requested.
    if (listingOnly) return {};
    WipedText authorization{Authorization({}, {}, stop)};

    // The map sorts by decoded path, so full and incremental reads return the cards in the same
    // order.
    std::map<std::string, DavEntry> entries;
    std::optional<XmlDocument> answer;
    const bool resuming = checkpoint_ && checkpoint_->Collection == collection;
    bool incremental = false;
    if (resuming) {
        DavElement token = DavElement::D("sync-token");
        token.Text = checkpoint_->Token;
        DavElement level = DavElement::D("sync-level");
        level.Text = "1";
        const DavElement body = DavElement::D(
            "sync-collection", {std::move(token), std::move(level), DavElement::D("prop", {DavElement::D("getetag")})});
        try {
            answer = RequestXml("REPORT", collection, body, "1", authorization.text, stop, 0);
            incremental = true;
        } catch (const HttpRequestException& e) {
            // A refused token leaves incremental false, and the full listing below takes over. Any
            // other status goes to the caller with the checkpoint untouched.
            if (!RefusedToken(e.StatusCode())) throw;
        }
        // Cached cards are loaded only after the server has accepted the token; loaded earlier,
        // cards deleted meanwhile would survive the fallback to a full read.
        if (incremental)
            for (const DavEntry& entry : checkpoint_->Entries)
                if (entry.Contact && entry.Contact->Url) entries.insert_or_assign(KeyOf(*entry.Contact->Url), entry);
    }
    if (!incremental)
        answer = RequestXml("PROPFIND", collection,
                            Propfind({DavElement::D("getetag"), DavElement::D("sync-token")}), "1",
                            authorization.text, stop, 2);

    const std::string tokenName = DavXml::Name(kDavNamespace, "sync-token");
    std::string token;
    // A sync report carries its new token directly under the root. A PROPFIND returns it as a
    // property of the collection, so it is picked up from that response in the loop.
    if (const XmlElement* own = answer->Root.Element(tokenName)) token = own->InnerText();
    const std::string collectionKey = KeyOf(collection);
    bool sawCollection = false;
    ChangedSet changed;
    for (const XmlElement* response : DavXml::Responses(answer->Root)) {
        const std::string url = ResourceOf(*this, *response, collection);
        const std::string key = KeyOf(url);
        if (key == collectionKey) {
            if (token.empty())
                if (const XmlElement* inside = DavXml::FirstDescendant(*response, tokenName)) token = inside->InnerText();
            sawCollection = true;
            continue;
        }
        CheckResourcePath(url);
        const XmlElement* status = StatusOf(*response);
        // A 404 means a removal only in a sync report. In a full listing it falls through to the
        // status check below and throws.
        if (incremental && status != nullptr && IsRemoval(*status)) {
            entries.erase(key);
            // An earlier response in the same answer may have announced this card as changed; left
            // in the set, it would be requested although it is gone.
            changed.Remove(key);
            continue;
        }
        // A response without a status is accepted. One with a status must hold 200 between spaces,
        // as in "HTTP/1.1 200 OK".
        if (status != nullptr && status->InnerText().find(" 200 ") == std::string::npos) throw InvalidDataException();
        changed.Put(key, url);
    }
    // A full listing must contain the collection's own response, and a sync report must bring a
    // new token. A full listing without a token is accepted: the checkpoint is then dropped at the
    // end and the next read is full again.
    if ((!incremental && !sawCollection) || (incremental && DavXml::Trim(token).empty()))
        throw InvalidDataException(std::string(kIncompleteCollection));

    if (confirmEmpty && incremental && entries.empty() && changed.Empty() && !checkpoint_->Entries.empty()) {
        // Every card gone in one step is more often a server's mistake than the user's: read it all.
        checkpoint_.reset();
        known_.clear();
        // confirmEmpty is false this time, so a second empty answer is accepted and the recursion
        // stops. The repeated call puts the collection back into known_.
        return ReadGoogle(stop, false, false);
    }

    const std::string addressData = DavXml::Name(kCardDavNamespace, "address-data");
    const std::string getetag = DavXml::Name(kDavNamespace, "getetag");
    const auto items = changed.Items();
    // The last chunk may be shorter: five cards with a chunk of two would go out as 0-1, 2-3 and
    // 4. Without changed cards no request is made and the entries stay as they are.
    for (std::size_t first = 0; first < items.size(); first += kGoogleMultigetChunk) {
        const std::size_t last = std::min(items.size(), first + kGoogleMultigetChunk);
        DavElement multiget = DavElement::C(
            kind_ + "-multiget",
            {DavElement::D("prop", {DavElement::D("getetag"), DavElement::C("address-data")})});
        std::unordered_map<std::string, bool> expected;
        for (std::size_t i = first; i < last; ++i) {
            DavElement href = DavElement::D("href");
            // The path is sent still escaped and without the host. Parse cannot fail here, because
            // KeyOf already parsed the same URL when the card was listed.
            href.Text = DavUrl::Parse(items[i].second)->Path;
            multiget.Children.push_back(std::move(href));
            expected.emplace(items[i].first, false);
        }
        const auto fetched = Request("REPORT", collection, multiget, "1", authorization.text, stop);
        for (const XmlElement& response : fetched) {
            ThrowIfCancelled(stop);
            const std::string url = ResourceOf(*this, response, collection);
            CheckResourcePath(url);
            const std::string key = KeyOf(url);
            // A card not asked for, or the same card twice.
            if (expected.erase(key) == 0) throw InvalidDataException();
            const XmlElement* dataElement = DavXml::FirstDescendant(response, addressData);
            std::string data = dataElement != nullptr ? dataElement->InnerText() : std::string();
            const auto etag = TrimmedText(DavXml::FirstDescendant(response, getetag));
            // A card deleted between the listing and this request has no text, so the read fails
            // here. The checkpoint is still the old one, and the next read starts again from its
            // token.
            if (DavXml::Trim(data).empty() || !etag) throw InvalidDataException();
            DavEntry entry;
            entry.Contact = ContactCard::Parse(std::move(data), url, *etag);
            entry.Title = entry.Contact->Display();
            entry.Detail = entry.Contact->Summary();
            entries.insert_or_assign(key, std::move(entry));
        }
        // Keys still present were requested but not answered. Going on would store the new token,
        // and later sync reports would no longer mention those changes.
        if (!expected.empty()) throw InvalidDataException(std::string(kIncompleteAnswer));
    }

    std::vector<DavEntry> result;
    result.reserve(entries.size());
    for (auto& [key, entry] : entries) result.push_back(std::move(entry));
    // Stored after all chunks have arrived, since the token declares every change up to it as
    // read. The last member stays empty because contacts have no event items.
    if (!DavXml::Trim(token).empty()) checkpoint_ = Checkpoint{collection, token, result, {}};
    else checkpoint_.reset();
    return result;
}

}  // namespace tarnwick
