/*
 * Cards are kept in arrival order and filed by position under case-folded, prefixed keys made from
 * their fields and text. A lookup derives the same keys from the new card, so a change to how keys
 * are built or folded has to reach Add and Matches alike. A shared key only nominates an earlier
 * card; Compatible then judges the pair by the kind of key. Cards are appended and not removed
 * here, which keeps the stored positions valid.
 */
#include "contacts/ContactIndex.h"

#include <algorithm>
#include <set>

#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

std::set<std::string> EmailKeys(const ContactCard& card) {
    std::set<std::string> keys;
    for (const auto& key : ContactIndex::Keys(card))
        if (key.starts_with("email:")) keys.insert(ContactText::FoldCase(key));
    return keys;
}

}  // namespace

std::string ContactIndex::Phone(std::string_view value) {
    std::string out;
    for (char c : ContactText::RemoveWhiteSpace(ContactText::Trim(value)))
        if (c != '(' && c != ')' && c != '.' && c != '/' && c != '-') out += c;
    // Runs after the separators are gone, so "(00)49 30/12-3" becomes "+4930123", the same key as
    // "+49 30 123".
    if (out.starts_with("00")) out.replace(0, 2, "+");
    return out;
}

std::vector<std::string> ContactIndex::Keys(const ContactCard& card) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : *card.Fields) {
        if (key.find(':') != std::string::npos || ContactText::IsBlank(value)) continue;
        // The part from '#' on is cut off, so "EMAIL#2" counts as EMAIL; without '#', find gives
        // npos and the whole key is taken.
        const std::string_view name = std::string_view(key).substr(0, key.find('#'));
        if (name == "EMAIL") {
            keys.push_back("email:" + std::string(ContactText::Trim(value)));
        } else if (name == "TEL") {
            if (std::string phone = Phone(value); !phone.empty()) keys.push_back("tel:" + phone);
        }
    }
    // Taken before the UID is added: a card with a UID but no e-mail or telephone still gets a
    // name key.
    const bool reachable = !keys.empty();
    if (card.Original) {
        for (const auto& line : ContactCard::Lines(*card.Original)) {
            const std::string unfolded = ContactCard::Unfold(line);
            if (!ContactText::StartsWithIgnoreCase(unfolded, "UID:")) continue;
            // A blank UID would make every card without one the same contact.
            if (const auto uid = ContactText::Trim(std::string_view(unfolded).substr(4)); !uid.empty())
                keys.push_back("uid:" + std::string(uid));
            // Only the first UID line counts, even when it is blank.
            break;
        }
    }
    if (!reachable) {
        if (const std::string display = card.Display(); display != "Sans nom")
            keys.push_back("name:" + ContactText::CollapseWhiteSpace(display));
    }
    return keys;
}

std::string ContactIndex::Name(const ContactCard& card) {
    std::string name = card.FullName();
    if (name.empty()) name = card.Get("FN");
    if (ContactText::IsBlank(name)) name = card.Get("ORG.0");
    return ContactText::UpperInvariant(ContactText::CollapseWhiteSpace(name));
}

// Rules run from strongest key to weakest. A UID joins even cards with different names; for the
// other kinds two different non-empty names rule the pair out, while a missing name does not
// contradict an e-mail match.
bool ContactIndex::Compatible(const ContactCard& existing, const ContactCard& candidate, std::string_view key) {
    if (key.starts_with("uid:")) return true;
    const std::string a = Name(existing), b = Name(candidate);
    if (!a.empty() && !b.empty() && a != b) return false;
    if (key.starts_with("email:")) return true;
    if (key.starts_with("tel:") && !a.empty() && a == b) {
        // Same number and same name: the e-mail addresses may still veto, but only when both cards
        // have some and none is shared.
        const auto mine = EmailKeys(existing), theirs = EmailKeys(candidate);
        if (mine.empty() || theirs.empty()) return true;
        return std::any_of(mine.begin(), mine.end(), [&](const std::string& k) { return theirs.contains(k); });
    }
    // A name alone (or a shared number without names) only joins cards that hold the same data.
    if (a != b) return false;
    if (existing.Fields->size() != candidate.Fields->size()) return false;
    for (const auto& [k, value] : *existing.Fields) {
        const std::string* other = candidate.Fields->Find(k);
        if (other == nullptr || *other != value) return false;
    }
    if (existing.Original == candidate.Original) return true;
    return existing.Original && candidate.Original &&
           ContactCard::ContainsCard(*existing.Original, *candidate.Original, true);
}

void ContactIndex::Add(const ContactCard& card) {
    const std::size_t position = cards_.size();
    cards_.push_back(card);
    std::set<std::string> seen;
    for (const auto& key : Keys(card)) {
        std::string folded = ContactText::FoldCase(key);
        if (seen.insert(folded).second) keys_[std::move(folded)].push_back(position);
    }
}

std::vector<std::size_t> ContactIndex::Matches(const ContactCard& card) const {
    std::vector<std::size_t> found;
    for (const auto& key : Keys(card)) {
        const auto entry = keys_.find(ContactText::FoldCase(key));
        if (entry == keys_.end()) continue;
        for (std::size_t position : entry->second) {
            // Only accepted positions are skipped. A card refused under its e-mail key is tried
            // again under a later key, such as the UID, which may accept it.
            if (std::find(found.begin(), found.end(), position) != found.end()) continue;
            if (Compatible(cards_[position], card, key)) found.push_back(position);
        }
    }
    return found;
}

bool ContactIndex::TryAdd(const ContactCard& card) {
    if (!Matches(card).empty()) return false;
    Add(card);
    return true;
}

}  // namespace tarnwick
