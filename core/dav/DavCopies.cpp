/*
 * Writes contact text through DavSync's own save, then counts the write only once a fresh GET
 * shows the text on the server. Copies and merges share that path: SaveResource sends,
 * ReadAndCompare fetches the resource again and compares. A copy then parses the fetched body into
 * the card it returns, while a merge needs only the comparison. The book check writes nothing and
 * holds a cached listing against the server's. The DavSync methods at the end forward here, and
 * what is known about the server stays in the DavSync passed in.
 */
#include "dav/DavCopies.h"

#include "base/Bytes.h"
#include "base/Errors.h"
#include "dav/DavWriter.h"

namespace tarnwick {
namespace {

constexpr std::string_view kIncompleteCopy = "Copie incomplète.";

// ETag stays empty when the answer has no such header; a read-back without a tag still succeeds.
struct ReadBack {
    std::string Body;
    std::optional<std::string> ETag;
};

// A GET of the resource with the Authorization alone, which must hold every line sent.
ReadBack ReadAndCompare(const DavSync& sync, const std::string& sent, const std::string& address,
                        const std::string& login, const std::string& password, std::stop_token stop) {
    const std::string target = sync.Resolve(sync.BaseAddress(), address);
    std::string authorization = sync.Authorization(login, password, stop);
    HttpAnswer answer;
    try {
        answer = DavWriter::Exchange(sync, "GET", target, authorization, {}, {}, stop);
    } catch (...) {
        // The value carries the login, so it is wiped on both ways out: here before the exception
        // travels on, and below before the status and content checks, which can throw too.
        Wipe(authorization);
        throw;
    }
    Wipe(authorization);
    DavWriter::RequireSuccess(answer);
    if (!ContactCard::ContainsCard(sent, answer.Body, false))
        throw IncompleteContactCopyException(std::string(kIncompleteCopy));
    // Only Body is moved out, after the comparison has used it, so the header lookup still finds
    // its data.
    return {std::move(answer.Body), answer.Header("etag")};
}

}  // namespace

ContactCard DavCopies::VerifyCopy(const DavSync& sync, const std::string& sent, const std::string& address,
                                  const std::string& login, const std::string& password, std::stop_token stop) {
    ReadBack back = ReadAndCompare(sync, sent, address, login, password, stop);
    std::optional<std::string> etag;
    if (back.ETag) etag = std::string(DavXml::Trim(*back.ETag));
    // The card is built from the server's text, not from the text sent, so lines the server added
    // are part of it.
    return ContactCard::Parse(std::move(back.Body), address, std::move(etag));
}

ContactCard DavCopies::CopyContactVerified(DavSync& sync, const std::string& text, const std::string& login,
                                           const std::string& password, std::stop_token stop) {
    if (sync.Calendars()) throw InvalidOperationException();
    const auto address = sync.SaveResource(std::nullopt, std::nullopt, text, login, password, stop);
    if (!address) throw InvalidDataException();
    return VerifyCopy(sync, text, *address, login, password, stop);
}

void DavCopies::VerifyMerge(DavSync& sync, const ContactCard& card, const std::string& merged,
                            const std::string& login, const std::string& password, std::stop_token stop) {
    if (sync.Calendars() || !card.Url || card.Url->empty() || !card.ETag) throw InvalidOperationException();
    try {
        // Called only for its exception: a tag that is not strong means the caller's card cannot
        // be merged, which is reported as a wrong state and not as bad data.
        DavSync::StrongTag(*card.ETag);
    } catch (const InvalidDataException&) {
        throw InvalidOperationException();
    }
    sync.SaveResource(card.Url, card.ETag, merged, login, password, stop);
    // The returned body is dropped and only the throw matters. The caller's card is const and
    // keeps the tag from before the merge.
    ReadAndCompare(sync, merged, *card.Url, login, password, stop);
}

std::string DavCopies::VerifyContactBook(const DavSync& sync, const std::vector<DavEntry>& cached,
                                         const std::string& login, const std::string& password,
                                         std::stop_token stop) {
    if (sync.Calendars() || sync.google_) throw NotSupportedException();
    // A book addition compares one book with its cache: with several, which one was cached is unknown.
    if (sync.known_.size() != 1) throw NotSupportedException();
    std::vector<DavSync::ListedResource> listed;
    listed.reserve(cached.size());
    for (const DavEntry& entry : cached) {
        // An entry without a contact still adds an empty record, so listed has one element per
        // cached entry and the gap takes part in the comparison.
        if (entry.Contact) listed.emplace_back(entry.Contact->Url, entry.Contact->ETag);
        else listed.emplace_back();
    }
    sync.VerifyListing(sync.known_.front(), listed, login, password, stop);
    return sync.known_.front();
}

// DavSync's entry points.

ContactCard DavSync::VerifyCopy(const std::string& sent, const std::string& address, const std::string& login,
                                const std::string& password, std::stop_token stop) {
    return DavCopies::VerifyCopy(*this, sent, address, login, password, stop);
}

ContactCard DavSync::CopyContactVerified(const std::string& text, const std::string& login,
                                         const std::string& password, std::stop_token stop) {
    return DavCopies::CopyContactVerified(*this, text, login, password, stop);
}

void DavSync::VerifyMerge(const ContactCard& card, const std::string& merged, const std::string& login,
                          const std::string& password, std::stop_token stop) {
    DavCopies::VerifyMerge(*this, card, merged, login, password, stop);
}

std::string DavSync::VerifyContactBook(const std::vector<DavEntry>& cached, const std::string& login,
                                       const std::string& password, std::stop_token stop) {
    return DavCopies::VerifyContactBook(*this, cached, login, password, stop);
}

}  // namespace tarnwick
