/*
 * Decides whether two cards can be followed as a pair, and guards each later copy between them.
 * Pair creates the record from two cards whose public details already agree; Project checks the
 * cards against the record and hands out the details to write; Advance, given the cards as read
 * back after the write, renews the entity tags. The record itself is not modified: Advance returns
 * a new one, which the caller has to keep for the next Project to accept the target.
 */
#include "contacts/ContactReplication.h"

#include "base/Errors.h"
#include "base/Random.h"
#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

// Both tables the same size, every entry of the details standing with the same value in each card.
bool DetailsAreOwnFields(const ContactCard& details, const ContactCard& otherDetails, const ContactCard& source,
                         const ContactCard& target) {
    // The loop walks one table only; the size test catches entries that exist just in the other.
    if (details.Fields->size() != otherDetails.Fields->size()) return false;
    for (const auto& [key, value] : *details.Fields) {
        for (const ContactCard* card : {&otherDetails, &source, &target}) {
            const std::string* theirs = card->Fields->Find(key);
            if (theirs == nullptr || *theirs != value) return false;
        }
    }
    return true;
}

}  // namespace

// "\"a1\"" passes and so does the empty quoted string; "W/\"a1\"" fails on its first character and
// "*" on its length. A quote inside is refused, which also rejects a list such as "\"a\", \"b\"".
bool IsStrongEntityTag(std::string_view tag) {
    tag = ContactText::Trim(tag);
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
    return tag.substr(1, tag.size() - 2).find('"') == std::string_view::npos;
}

std::optional<std::string> ContactReplication::CardUid(const ContactCard& card) {
    if (!card.Original) return std::nullopt;
    // Line ends are unified and folded lines joined before the split, so that a UID is compared as
    // one line.
    const std::string text = ContactCard::Unfold(ContactText::NormalizeLineEnds(*card.Original));
    std::optional<std::string> uid;
    std::size_t found = 0;
    for (const auto line : ContactText::SplitOn(text, '\n')) {
        if (line.size() < 4 || !ContactText::EqualsIgnoreCase(line.substr(0, 4), "UID:")) continue;
        // Two UID lines leave the identity ambiguous, so the card has none, even if both carry the
        // same value.
        if (++found > 1) return std::nullopt;
        uid = std::string(ContactText::Trim(line.substr(4)));
    }
    if (!uid || uid->empty()) return std::nullopt;
    return uid;
}

std::optional<std::string> ContactReplication::Uid(const ContactCard& card) {
    if (!card.Original || !card.Url || card.Url->empty() || !card.ETag || !IsStrongEntityTag(*card.ETag))
        return std::nullopt;
    return CardUid(card);
}

std::optional<ContactReplication> ContactReplication::Pair(std::string_view space, int source,
                                                           const ContactCard& sourceCard, int target,
                                                           const ContactCard& targetCard) {
    // Account indices start at 0, and a pair within one account is refused.
    if (source < 0 || target < 0 || source == target || ContactText::IsBlank(space)) return std::nullopt;
    const auto sourceUid = Uid(sourceCard), targetUid = Uid(targetCard);
    if (!sourceUid || !targetUid) return std::nullopt;
    const auto sourceDetails = ContactCard::PublicDetails(sourceCard);
    const auto targetDetails = ContactCard::PublicDetails(targetCard);
    if (!sourceDetails || !targetDetails) return std::nullopt;
    if (!DetailsAreOwnFields(*sourceDetails, *targetDetails, sourceCard, targetCard)) return std::nullopt;
    // The values are matched to the members by position, so this list has to follow the
    // declaration order in the header.
    return ContactReplication{NewGuidHex(),  std::string(space), source,          *sourceCard.Url,
                              *sourceUid,    *sourceCard.ETag,   target,          *targetCard.Url,
                              *targetUid,    *targetCard.ETag};
}

ContactCard ContactReplication::Project(const ContactReplication& pair, const ContactCard& sourceCard,
                                        const ContactCard& targetCard) {
    // The source tag is not compared, because a changed source is the very reason to copy; a
    // changed target tag means someone else wrote there, and the copy stops. An optional without a
    // value is unequal to any string, so a card that lost its UID or strong tag fails here too.
    if (sourceCard.Url != pair.SourceUrl || targetCard.Url != pair.TargetUrl || Uid(sourceCard) != pair.SourceUid ||
        Uid(targetCard) != pair.TargetUid || targetCard.ETag != pair.TargetTag)
        throw InvalidDataException();
    const auto source = ContactCard::PublicDetails(sourceCard);
    const auto target = ContactCard::PublicDetails(targetCard);
    if (!source || !target || source->Fields->size() != target->Fields->size()) throw InvalidDataException();
    // Equal sizes and every target key present in the source mean the same set of keys. Values may
    // differ, since those differences are what gets written.
    for (const auto& [key, value] : *target->Fields)
        if (!source->Fields->Contains(key)) throw InvalidDataException();
    // Each detail must also be a field of both cards themselves, under the same key.
    for (const auto& [key, value] : *source->Fields)
        if (!targetCard.Fields->Contains(key) || !sourceCard.Fields->Contains(key)) throw InvalidDataException();
    return *source;
}

ContactReplication ContactReplication::Advance(const ContactReplication& pair, const ContactCard& sourceCard,
                                               const ContactCard& targetCard) {
    // Going through Pair again demands that the public details are now equal, so a write that did
    // not take effect is not recorded as done.
    auto next = Pair(pair.Space, pair.Source, sourceCard, pair.Target, targetCard);
    if (!next || next->SourceUrl != pair.SourceUrl || next->SourceUid != pair.SourceUid ||
        next->TargetUrl != pair.TargetUrl || next->TargetUid != pair.TargetUid)
        throw InvalidDataException();
    // Pair has drawn a new identifier; the old one is put back so that the result still stands for
    // the same record.
    next->Id = pair.Id;
    return *next;
}

std::string ContactReplication::ToString() const {
    return "ContactReplication { Id = " + Id + ", Space = " + Space + ", Source = " + std::to_string(Source) +
           ", SourceUrl = " + SourceUrl + ", SourceUid = " + SourceUid + ", SourceTag = " + SourceTag +
           ", Target = " + std::to_string(Target) + ", TargetUrl = " + TargetUrl + ", TargetUid = " + TargetUid +
           ", TargetTag = " + TargetTag + " }";
}

}  // namespace tarnwick
