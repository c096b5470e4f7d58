// Contact replicas between address books of two accounts: a source card's public details (its
// e-mail addresses and telephone numbers) copied into a card of another account's book, and later
// kept equal there. Both operations belong to the DAV client of the target book; neither keeps state.
// Every card is read afresh under its listed entity tag before anything is written, every write is
// read back whole, and a write the server answered without a new version does not count: a card
// changed on either side since it was listed stops the operation ("Version modifiée.", "Fiche
// incomplète.", 412), a plan or pair that no longer fits is InvalidDataException.
#include "base/Errors.h"
#include "contacts/ContactBookPlan.h"
#include "contacts/ContactText.h"
#include "dav/DavSync.h"

namespace tarnwick {
namespace {

// The card as the server now holds it, under the tag and address it was listed with.
ContactCard Fresh(DavSync& sync, const ContactCard& listed, const std::string& login, const std::string& password,
                  std::stop_token stop) {
    return ContactCard::Parse(sync.ReadContactForMove(listed, login, password, stop), listed.Url, listed.ETag);
}

}  // namespace

ContactReplication DavSync::StartReplica(std::string_view space, int source, int target, const BookContact& planned,
                                         DavSync& sourceClient, const std::string& sourceLogin,
                                         const std::string& sourcePassword, const std::string& login,
                                         const std::string& password, const Authorize& authorize,
                                         std::stop_token stop) {
    if (calendars_ || sourceClient.Calendars() || source < 0 || target < 0 || source == target ||
        ContactText::IsBlank(space))
        throw InvalidOperationException();
    const ContactCard fresh = Fresh(sourceClient, planned.Source, sourceLogin, sourcePassword, stop);
    const std::optional<ContactCard> details = ContactCard::PublicDetails(fresh);
    if (!details) throw InvalidDataException();
    if (!ContactReplication::Uid(fresh) ||
        !planned.Matches(BookContact{fresh, planned.Destination, *details}))
        throw InvalidDataException();
    ContactCard targetCard;
    if (planned.Destination) {
        targetCard = Fresh(*this, *planned.Destination, login, password, stop);
    } else {
        if (authorize) authorize();
        ThrowIfCancelled(stop);
        targetCard = CopyContactVerified(details->Export(), login, password, stop);
    }
    const auto pair = ContactReplication::Pair(space, source, fresh, target, targetCard);
    if (!pair) throw InvalidDataException();
    return *pair;
}

ContactReplication DavSync::UpdateReplica(const ContactReplication& pair, const ContactCard& sourceCard,
                                          const ContactCard& cachedTarget, const std::string& login,
                                          const std::string& password, const Authorize& authorize,
                                          std::stop_token stop) {
    const ContactCard fresh = Fresh(*this, cachedTarget, login, password, stop);
    const ContactCard projection = ContactReplication::Project(pair, sourceCard, fresh);
    if (!ContactCard::HasChanges(fresh, projection)) return ContactReplication::Advance(pair, sourceCard, fresh);
    // The fresh card with the source's details over it: Patch writes only those.
    ContactFields fields = *fresh.Fields;
    for (const auto& [key, value] : *projection.Fields) fields.Set(key, value);
    const ContactCard edited(std::move(fields), fresh.Url, fresh.ETag, fresh.Original);
    const std::string text = ContactCard::Patch(fresh, *fresh.Original, edited);
    if (authorize) authorize();
    ThrowIfCancelled(stop);
    SaveResource(fresh.Url, fresh.ETag, text, login, password, stop);
    const ContactCard written = VerifyCopy(text, *fresh.Url, login, password, stop);
    if (written.ETag == fresh.ETag) throw InvalidDataException();
    return ContactReplication::Advance(pair, sourceCard, written);
}

}  // namespace tarnwick
