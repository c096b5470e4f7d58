#include "contacts/ContactBookPlan.h"

#include <map>
#include <set>

#include "base/Errors.h"
#include "contacts/ContactIndex.h"
#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

bool SameCard(const std::optional<ContactCard>& a, const std::optional<ContactCard>& b) {
    if (!a || !b) return !a && !b;
    const auto text = [](const ContactCard& card) {
        return card.Original ? std::optional<std::string>(ContactText::NormalizeLineEnds(*card.Original))
                             : std::nullopt;
    };
    return a->Url == b->Url && a->ETag == b->ETag && text(*a) == text(*b);
}

// Each card's index keys without repeats (ignoring letter case).
std::vector<std::vector<std::string>> FoldedKeys(const std::vector<ContactCard>& cards) {
    std::vector<std::vector<std::string>> all;
    for (const auto& card : cards) {
        std::set<std::string> seen;
        std::vector<std::string> keys;
        for (const auto& key : ContactIndex::Keys(card))
            if (std::string folded = ContactText::FoldCase(key); seen.insert(folded).second)
                keys.push_back(std::move(folded));
        all.push_back(std::move(keys));
    }
    return all;
}

std::map<std::string, std::vector<std::size_t>> Lookup(const std::vector<std::vector<std::string>>& keys) {
    std::map<std::string, std::vector<std::size_t>> lookup;
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (const auto& key : keys[i]) lookup[key].push_back(i);
    return lookup;
}

std::string CardText(const std::optional<ContactCard>& card) { return card ? card->ToString() : std::string(); }

}  // namespace

bool BookContact::Matches(const BookContact& other) const {
    if (!SameCard(Source, other.Source) || !SameCard(Destination, other.Destination)) return false;
    return *Details.Fields == *other.Details.Fields;
}

std::string BookContact::ToString() const {
    return "BookContact { Source = " + Source.ToString() + ", Destination = " + CardText(Destination) +
           ", Details = " + Details.ToString() + " }";
}

std::string ContactBookPlan::ToString() const {
    std::string contacts;
    for (const auto& contact : *Contacts) contacts += (contacts.empty() ? "" : ", ") + contact.ToString();
    return "ContactBookPlan { Contacts = [" + contacts + "], Excluded = " + std::to_string(Excluded) + " }";
}

ContactBookPlan ContactBookPlan::Preview(std::string_view space, int source, int target,
                                         const std::vector<ContactCard>& sourceCards,
                                         const std::vector<ContactCard>& targetCards,
                                         const std::vector<ContactReplication>& pairs) {
    if (source < 0 || target < 0 || source == target || ContactText::IsBlank(space)) throw ArgumentException();
    std::set<std::pair<std::string, int>> paired;
    for (const auto& pair : pairs) {
        if (pair.Space != space) continue;
        paired.emplace(pair.SourceUrl, pair.Source);
        paired.emplace(pair.TargetUrl, pair.Target);
    }
    const auto isPaired = [&](const ContactCard& card, int account) {
        return card.Url && paired.contains({*card.Url, account});
    };
    const auto sourceKeys = FoldedKeys(sourceCards);
    const auto sourceLookup = Lookup(sourceKeys);
    const auto targetLookup = Lookup(FoldedKeys(targetCards));

    std::vector<BookContact> entries;
    for (std::size_t i = 0; i < sourceCards.size(); ++i) {
        const ContactCard& card = sourceCards[i];
        if (!ContactReplication::Uid(card) || isPaired(card, source)) continue;
        const auto details = ContactCard::PublicDetails(card);
        if (!details) continue;
        bool own = true;
        for (const auto& [key, value] : *details->Fields) {
            const std::string* mine = card.Fields->Find(key);
            if (mine == nullptr || *mine != value) own = false;
        }
        if (!own) continue;
        bool shared = false;
        std::set<std::size_t> found;
        for (const auto& key : sourceKeys[i]) {
            if (sourceLookup.at(key).size() > 1) shared = true;
            if (const auto hit = targetLookup.find(key); hit != targetLookup.end())
                found.insert(hit->second.begin(), hit->second.end());
        }
        if (shared || found.size() > 1) continue;
        std::optional<ContactCard> destination;
        if (found.size() == 1) {
            destination = targetCards[*found.begin()];
            if (isPaired(*destination, target) || !ContactReplication::Pair(space, source, card, target, *destination))
                continue;
        }
        entries.push_back({card, std::move(destination), *details});
    }
    // Two origin cards that would both update one destination card: neither is certain.
    std::map<std::string, std::size_t> claims;
    for (const auto& entry : entries)
        if (entry.Destination && entry.Destination->Url) ++claims[*entry.Destination->Url];
    std::vector<BookContact> kept;
    for (auto& entry : entries)
        if (!entry.Destination || !entry.Destination->Url || claims[*entry.Destination->Url] < 2)
            kept.push_back(std::move(entry));

    ContactBookPlan plan;
    plan.Excluded = static_cast<int>(sourceCards.size() - kept.size());
    plan.Contacts = std::make_shared<const std::vector<BookContact>>(std::move(kept));
    return plan;
}

}  // namespace tarnwick
