#include "replication/ContactFamilies.h"

#include <array>
#include <set>

#include "base/Errors.h"
#include "calendar/DavJson.h"
#include "cloud/VaultJson.h"

namespace tarnwick {

namespace {

// The union of both cards' field keys, the first card's first.
std::vector<std::string> UnionKeys(const ContactFields& first, const ContactFields& second) {
    std::vector<std::string> keys;
    std::set<std::string_view> seen;
    for (const ContactFields* fields : {&first, &second})
        for (const auto& [key, value] : *fields)
            if (seen.insert(key).second) keys.push_back(key);
    return keys;
}

ContactFields Slice(const ContactFields& fields, std::string_view family) {
    ContactFields slice;
    for (const auto& [key, value] : fields)
        if (ContactFamilies::Family(key) == family) slice.Set(key, value);
    return slice;
}

TextList Record(std::string_view value) {
    TextList record = VaultJson::Parse<TextList>(value);
    if (record.empty()) throw InvalidDataException();
    return record;
}

}  // namespace

std::string ContactFamilies::Family(std::string_view fieldKey) {
    const std::string_view family = fieldKey.substr(0, fieldKey.find_first_of("#:."));
    return family == "FN" ? std::string("N") : std::string(family);
}

ContactCard ContactFamilies::ContactRow(const TextList& record) {
    if (record.empty()) throw InvalidDataException();
    return DavJson::ReadCard(record.front());
}

bool ContactFamilies::Choosable(std::string_view family) {
    static constexpr std::array<std::string_view, 12> families{"N",    "ADR",  "ORG",  "TEL",   "URL",   "BDAY",
                                                               "IMPP", "NOTE", "ROLE", "EMAIL", "TITLE", "NICKNAME"};
    for (const std::string_view choosable : families)
        if (family == choosable) return true;
    return false;
}

std::vector<ContactDifference> ContactFamilies::ContactDifferences(std::string_view a, std::string_view b) {
    const ContactCard first = ContactRow(Record(a));
    const ContactCard second = ContactRow(Record(b));
    std::vector<std::string> families;
    std::set<std::string> seen;
    for (const std::string& key : UnionKeys(*first.Fields, *second.Fields)) {
        std::string family = Family(key);
        if (seen.insert(family).second) families.push_back(std::move(family));
    }
    std::vector<ContactDifference> differences;
    for (const std::string& family : families) {
        ContactFields mine = Slice(*first.Fields, family);
        ContactFields theirs = Slice(*second.Fields, family);
        if (mine == theirs) continue;
        if (!Choosable(family)) return {};
        differences.push_back({family, ContactCard(std::move(mine)), ContactCard(std::move(theirs))});
    }
    return differences;
}

std::string ContactFamilies::ResolveContact(std::string_view local, std::string_view remote,
                                            const FamilySelection& selection) {
    const std::vector<ContactDifference> differences = ContactDifferences(local, remote);
    if (differences.size() <= 1 || selection.size() != differences.size()) throw InvalidOperationException();
    for (const ContactDifference& difference : differences)
        if (!selection.contains(difference.Family)) throw InvalidOperationException();

    const TextList localRecord = Record(local);
    const ContactCard mine = ContactRow(localRecord);
    const ContactCard theirs = ContactRow(Record(remote));
    ContactFields fields;
    for (const std::string& key : UnionKeys(*mine.Fields, *theirs.Fields)) {
        const auto chosen = selection.find(Family(key));
        const ContactFields& from = chosen == selection.end() || chosen->second ? *mine.Fields : *theirs.Fields;
        if (const std::string* value = from.Find(key)) fields.Set(key, *value);
    }
    const ContactCard resolved(std::move(fields), mine.Url, mine.ETag, mine.Original);
    return VaultJson::Serialize(TextList{DavJson::Write(resolved), localRecord.size() > 1 ? localRecord[1] : ""});
}

}  // namespace tarnwick
