#include "mail/RecipientBook.h"

#include <algorithm>
#include <set>

#include "contacts/ContactText.h"
#include "mail/RecipientText.h"

namespace tarnwick {
namespace {

// C0 and C1 controls and DEL, read over UTF-8.
bool HasControl(std::string_view text) {
    char32_t c;
    for (std::size_t i = 0, n; i < text.size(); i += n) {
        n = ContactText::NextScalar(text, i, c);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

// A card value that is one bare address and nothing else.
bool Usable(std::string_view value) {
    if (value.find('@') == std::string_view::npos || HasControl(value)) return false;
    const auto parsed = ParseRecipients(value);
    return parsed && parsed->size() == 1 && parsed->front().Address == value;
}

// "EMAIL", "EMAIL#2": not the ":type" keys nor the parts of other properties.
bool EmailKey(std::string_view key) {
    if (key.find(':') != std::string_view::npos) return false;
    return key.substr(0, key.find('#')) == "EMAIL";
}

}  // namespace

std::vector<UsableAddress> UsableAddresses(const std::vector<Person>& persons) {
    std::vector<UsableAddress> out;
    for (std::size_t i = 0; i < persons.size(); ++i) {
        const ContactCard card = persons[i].Data();
        for (const auto& [key, raw] : *card.Fields) {
            if (!EmailKey(key)) continue;
            std::string value(ContactText::Trim(raw));
            if (Usable(value)) out.push_back(UsableAddress{i, std::move(value)});
        }
    }
    return out;
}

std::vector<Recipient> RecipientBook(const std::vector<Person>& persons, const std::vector<UsableAddress>& addresses,
                                     int account) {
    std::vector<Recipient> book;
    book.reserve(addresses.size());
    std::size_t searched = persons.size();
    std::string search;
    std::optional<ContactCard> card;
    for (const UsableAddress& usable : addresses) {
        if (usable.Person >= persons.size()) continue;
        const Person& person = persons[usable.Person];
        if (usable.Person != searched) {
            searched = usable.Person;
            card = person.Data();
            search = person.Name + " " + card->FullName() + " " + card->Get("ORG.0");
        }
        book.push_back(Recipient{person.Name, usable.Address, person.Star, person.Account && *person.Account == account,
                                 search, card});
    }
    return book;
}

std::vector<Recipient> RankSuggestions(const std::vector<Recipient>& book, std::string_view query,
                                       const std::vector<std::string>& excluded, std::string_view language) {
    std::set<std::string> skipped;
    for (const std::string& address : excluded) skipped.insert(ContactText::FoldCase(address));
    skipped.insert(ContactText::FoldCase(query));
    CultureSearch search(query, language);
    struct Found {
        bool prefix;
        const Recipient* entry;
    };
    std::vector<Found> found;
    for (const Recipient& r : book) {
        if (skipped.contains(ContactText::FoldCase(r.Address))) continue;
        if (!search.Contains(r.Address) && !search.Contains(r.Search)) continue;
        found.push_back({search.StartsWith(r.Address) || search.StartsWith(r.Name), &r});
    }
    std::stable_sort(found.begin(), found.end(), [language](const Found& a, const Found& b) {
        if (a.prefix != b.prefix) return a.prefix;
        if (a.entry->Star != b.entry->Star) return a.entry->Star;
        if (a.entry->SameAccount != b.entry->SameAccount) return a.entry->SameAccount;
        return ContactText::Compare(a.entry->Name, b.entry->Name, language, false) < 0;
    });
    std::vector<Recipient> out;
    std::set<std::string> seen;
    for (const Found& f : found) {
        if (!seen.insert(ContactText::FoldCase(f.entry->Address)).second) continue;
        out.push_back(*f.entry);
        if (out.size() == 5) break;
    }
    return out;
}

}  // namespace tarnwick
