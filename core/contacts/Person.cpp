#include "contacts/Person.h"

#include <algorithm>
#include <numeric>

#include "contacts/ContactText.h"

namespace tarnwick {

bool Person::Matches(std::string_view query) const { return PersonSearch(query).Matches(*this); }

PersonSearch::PersonSearch(std::string_view query) : folded_(ContactText::FullFold(query)) {}

bool PersonSearch::In(std::string_view text) const {
    return ContactText::FullFold(text).find(folded_) != std::string::npos;
}

bool PersonSearch::Matches(const Person& person) const {
    if (folded_.empty()) return true;
    if (In(person.Name) || In(person.Address)) return true;
    if (!person.Card) return false;
    for (const auto& [key, value] : *person.Card->Fields)
        if (key.find(':') == std::string::npos && In(value)) return true;
    return false;
}

PersonKey ContactKey(const Person& person) {
    if (person.Account) return {person.Card ? person.Card->Url : std::optional<std::string>(""), *person.Account};
    return {person.LocalId, -1};
}

bool MatchesContactFilter(const Person& person, ContactFilter filter) {
    if (filter == ContactFilter::All) return true;
    if (filter == ContactFilter::Favorites) return person.Star;
    const ContactCard card = person.Data();
    bool company = !ContactText::IsBlank(card.Get("ORG.0")), home = false;
    for (const auto& [key, value] : *card.Fields) {
        if (!key.ends_with(":type")) continue;
        const std::vector<std::string_view> pieces = ContactText::SplitOn(value, ';');
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            std::string_view piece = pieces[i];
            if (ContactText::StartsWithIgnoreCase(piece, "TYPE=")) piece.remove_prefix(5);
            while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
            while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
            for (std::string_view type : ContactText::SplitOn(piece, ',')) {
                if (ContactText::EqualsIgnoreCase(type, "WORK")) company = true;
                if (ContactText::EqualsIgnoreCase(type, "HOME")) home = true;
            }
        }
    }
    if (filter == ContactFilter::Business) return company;
    return home || !company;
}

std::vector<std::size_t> OrderPeople(const std::vector<const Person*>& rows, std::string_view language, bool inverted) {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const Person* row : rows) keys.push_back(ContactText::SortKey(row->Name, language));
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    if (inverted) std::reverse(order.begin(), order.end());
    return order;
}

int AvatarVariantOfHash(std::int32_t hash) { return static_cast<int>(static_cast<std::uint32_t>(hash) % 5u); }

int AvatarVariant(std::string_view name) {
    // FNV-1a: the same colour for a name on every run.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return AvatarVariantOfHash(static_cast<std::int32_t>(hash));
}

int PersonSelection::Get(const std::vector<Person>& people) const {
    if (const auto* key = std::get_if<PersonKey>(&memory_)) {
        for (std::size_t i = 0; i < people.size(); ++i)
            if (ContactKey(people[i]) == *key) return static_cast<int>(i);
        return -1;
    }
    if (const auto* row = std::get_if<Person>(&memory_)) {
        const auto found = std::find(people.begin(), people.end(), *row);
        return found == people.end() ? -1 : static_cast<int>(found - people.begin());
    }
    return -1;
}

void PersonSelection::Set(const std::vector<Person>& people, int index) {
    if (index < 0 || index >= static_cast<int>(people.size())) {
        memory_ = std::monostate{};
        return;
    }
    const Person& row = people[static_cast<std::size_t>(index)];
    if (PersonKey key = ContactKey(row); key.first) memory_ = std::move(key);
    else memory_ = row;
}

}  // namespace tarnwick
