#include "contacts/ContactGrouping.h"

#include <gmime/gmime.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <unordered_map>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Guid.h"
#include "contacts/ContactIndex.h"
#include "contacts/ContactText.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

constexpr std::string_view kRoleMailboxes[] = {
    "info",   "contact", "hello", "sales",     "service",   "services", "office",  "support",    "admin",    "team",
    "help",   "reception", "accueil", "comptabilite", "billing", "marketing", "postmaster", "webmaster", "noreply",
    "no-reply"};

bool IsRoleMailbox(std::string_view local) {
    const std::string lower = ContactText::FoldCase(local);
    return std::any_of(std::begin(kRoleMailboxes), std::end(kRoleMailboxes),
                       [&](std::string_view role) { return lower == role; });
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A bare "local@domain" of the common characters only (dot-separated atoms, no name, quote, comment or
// list), which the address parser would give back unchanged. Most cards hold nothing else, and parsing
// each through GMime was the largest part of grouping a big list.
bool IsPlainAddress(std::string_view value) {
    const std::size_t at = value.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= value.size()) return false;
    const auto dotted = [](std::string_view part, auto allowed) {
        if (part.front() == '.' || part.back() == '.') return false;
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (part[i] == '.') {
                if (part[i - 1] == '.') return false;
            } else if (!allowed(part[i])) {
                return false;
            }
        }
        return true;
    };
    return dotted(value.substr(0, at), [](char c) { return IsAlnum(c) || c == '_' || c == '%' || c == '+' || c == '-'; }) &&
           dotted(value.substr(at + 1), [](char c) { return IsAlnum(c) || c == '-'; });
}

}  // namespace

// The address of a value that reads as one mailbox, with or without a display name.
std::optional<std::string> ContactGrouping::MailAddress(std::string_view value) {
    if (value.empty()) return std::nullopt;
    if (IsPlainAddress(value)) return std::string(value);
    return ParsedAddress(value);
}

std::optional<std::string> ContactGrouping::ParsedAddress(std::string_view value) {
    if (value.empty()) return std::nullopt;
    EnsureMimeLibrary();
    const std::string copy(value);
    InternetAddressList* list = internet_address_list_parse(nullptr, copy.c_str());
    if (list == nullptr) return std::nullopt;
    std::optional<std::string> address;
    if (internet_address_list_length(list) == 1) {
        InternetAddress* first = internet_address_list_get_address(list, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first));
            const std::string_view text = addr ? std::string_view(addr) : std::string_view();
            const std::size_t at = text.rfind('@');
            if (at != std::string_view::npos && at > 0 && at + 1 < text.size()) address = std::string(text);
        }
    }
    g_object_unref(list);
    return address;
}

namespace {

std::optional<std::string> PhoneEvidence(std::string_view value) {
    const std::string phone = ContactIndex::Phone(value);
    const std::string_view digits = phone.starts_with('+') ? std::string_view(phone).substr(1) : std::string_view(phone);
    if (digits.size() < 8 || digits.size() > 15) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return phone;
}

void AppendEscape(std::string& out, std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

Guid FromDigest(const Sha256Digest& digest) {
    Guid id;
    std::copy_n(digest.begin(), 16, id.Bytes.begin());
    id.Bytes[6] = std::uint8_t((id.Bytes[6] & 0x0F) | 0x80);
    id.Bytes[8] = std::uint8_t((id.Bytes[8] & 0x3F) | 0x80);
    return id;
}

bool HexLess(const Guid& a, const Guid& b) { return a.Bytes < b.Bytes; }

// Union and find over positions, with path halving.
class Components {
public:
    explicit Components(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t(0)); }
    std::size_t Find(std::size_t x) {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void Join(std::size_t a, std::size_t b) {
        a = Find(a);
        b = Find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<std::size_t> parent_;
};

struct Check {
    bool accepted = false;  // a person group (automatic or confirmed)
    bool proposed = false;  // single groups that carry the candidates and pair keys
    std::vector<std::string> pairKeys;
};

// Each card's evidence keys, sorted and without repeats.
using Keys = std::vector<std::string>;
using Holders = std::unordered_map<std::string, std::vector<std::size_t>>;

Check CandidateCheck(const std::vector<std::size_t>& members, const std::vector<ContactSource>& sources,
                     const std::vector<Keys>& evidence, const Holders& holders,
                     const ContactGrouping::Decisions& decisions) {
    const std::size_t k = members.size();
    Keys common = evidence[members.front()];
    for (std::size_t i = 1; i < k; ++i) {
        Keys next;
        std::set_intersection(common.begin(), common.end(), evidence[members[i]].begin(), evidence[members[i]].end(),
                              std::back_inserter(next));
        common = std::move(next);
    }
    bool sharedEmail = false, sharedPhone = false;
    for (const auto& key : common) {
        if (holders.at(key).size() != k) continue;  // someone outside the component has it too
        if (key.starts_with("email/")) sharedEmail = true;
        if (key.starts_with("tel/")) sharedPhone = true;
    }
    if (!sharedEmail && !sharedPhone) return {};

    std::set<std::string> names, birthdays;
    for (std::size_t m : members) {
        names.insert(ContactGrouping::Name(sources[m].Card));
        birthdays.insert(sources[m].Card.Get("BDAY"));
    }
    const auto nonEmpty = [](const std::set<std::string>& values) {
        return std::count_if(values.begin(), values.end(), [](const std::string& v) { return !v.empty(); });
    };
    const std::string& onlyName = *names.begin();
    const bool commonName = names.size() == 1 && onlyName.find(' ') != std::string::npos &&
                            onlyName.find('@') == std::string::npos;
    const bool commonBirthday = birthdays.size() == 1 && !birthdays.begin()->empty();
    const bool conflict = nonEmpty(names) >= 2 || nonEmpty(birthdays) >= 2;

    if (!sharedEmail && !commonName) return {};
    if (k >= 3 && !(commonName && !conflict && (sharedEmail || commonBirthday))) return {};
    const bool automatic =
        !conflict && ((sharedEmail && (sharedPhone || commonName)) || (commonName && commonBirthday && sharedPhone));

    Check check;
    bool confirmed = true, rejected = false;
    for (std::size_t i = 1; i < k; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            std::string key = ContactGrouping::Preference(sources[members[i]], sources[members[j]]);
            const auto decision = decisions.find(key);
            const int value = decision == decisions.end() ? 0 : decision->second;
            if (value != 1) confirmed = false;
            if (value == -1) rejected = true;
            check.pairKeys.push_back(std::move(key));
        }
    }
    check.accepted = !rejected && (automatic || confirmed);
    check.proposed = !check.accepted;
    return check;
}

}  // namespace

std::optional<Guid> ContactSource::SourceId() const {
    if (ContactText::IsBlank(Id)) return std::nullopt;
    return ContactGrouping::Identity({"source", Book, Id});
}

std::string ContactSource::ToString() const {
    const auto id = SourceId();
    return "ContactSource { Book = " + Book + ", Id = " + Id + ", Card = " + Card.ToString() +
           ", SourceId = " + (id ? id->ToString() : std::string()) + " }";
}

std::vector<std::size_t> ContactGroup::Members() const {
    return Grouped ? Candidates : std::vector<std::size_t>{Position};
}

std::string ContactGrouping::HashedJson(const std::vector<std::string>& texts) {
    std::string json = "[";
    std::size_t size = 2;
    for (const std::string& text : texts) size += text.size() + 3;
    json.reserve(size);
    for (std::size_t n = 0; n < texts.size(); ++n) {
        if (n) json += ',';
        json += '"';
        const std::string& text = texts[n];
        char32_t c;
        for (std::size_t i = 0, step; i < text.size(); i += step) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                step = 1;
                c = static_cast<unsigned char>(text[i]);
            } else {
                step = ContactText::NextScalar(text, i, c);
            }
            switch (c) {
                case '\\': json += "\\\\"; continue;
                case '\b': json += "\\b"; continue;
                case '\f': json += "\\f"; continue;
                case '\n': json += "\\n"; continue;
                case '\r': json += "\\r"; continue;
                case '\t': json += "\\t"; continue;
                case '"': case '&': case '\'': case '+': case '<': case '>': case '`': AppendEscape(json, c); continue;
                default: break;
            }
            if (c < 0x20 || c > 0x7E) {
                if (c > 0xFFFF) {
                    AppendEscape(json, U16_LEAD(c));
                    AppendEscape(json, U16_TRAIL(c));
                } else {
                    AppendEscape(json, std::uint32_t(c));
                }
            } else {
                json += char(c);
            }
        }
        json += '"';
    }
    return json + "]";
}

Guid ContactGrouping::Identity(const std::vector<std::string>& texts) {
    const std::string json = HashedJson(texts);
    return FromDigest(Sha256(ToBytes(json)));
}

Guid ContactGrouping::PersonId(const Guid& anchor) { return Identity({"person", HexLower(anchor.Bytes)}); }

std::string ContactGrouping::Preference(const ContactSource& first, const ContactSource& second) {
    const bool swap = second.Book < first.Book;
    const ContactSource& a = swap ? second : first;
    const ContactSource& b = swap ? first : second;
    const std::string json = HashedJson({a.Book, a.Id, b.Book, b.Id});
    return "contact.pair." + HexUpper(Sha256(ToBytes(json)));
}

std::string ContactGrouping::Name(const ContactCard& card) {
    std::string name = card.FullName();
    if (ContactText::IsBlank(name)) name = card.Get("FN");
    return ContactText::UpperInvariant(ContactText::CollapseWhiteSpace(name));
}

bool ContactGrouping::ValidDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::vector<std::string> ContactGrouping::Evidence(const ContactCard& card) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : *card.Fields) {
        if (key.find(':') != std::string::npos) continue;
        const std::string_view name = std::string_view(key).substr(0, key.find('#'));
        if (name == "EMAIL") {
            const auto address = MailAddress(ContactText::Trim(value));
            if (!address) continue;
            const std::string_view local = std::string_view(*address).substr(0, address->rfind('@'));
            if (IsRoleMailbox(local.substr(0, local.find('+')))) continue;
            keys.push_back("email/" + ContactText::UpperInvariant(*address));
        } else if (name == "TEL") {
            if (const auto phone = PhoneEvidence(value)) keys.push_back("tel/" + *phone);
        }
    }
    return keys;
}

std::vector<ContactGroup> ContactGrouping::Project(const std::vector<ContactSource>& sources,
                                                   const Decisions& decisions) {
    const std::size_t n = sources.size();
    std::vector<Keys> evidence(n);
    Holders holders;
    holders.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (ContactText::IsBlank(sources[i].Id)) continue;
        Keys keys = Evidence(sources[i].Card);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const auto& key : keys) holders[key].push_back(i);
        evidence[i] = std::move(keys);
    }

    Components components(n);
    for (const auto& [key, positions] : holders) {
        if (positions.size() < 2) continue;
        std::set<std::string_view> books;
        for (std::size_t p : positions) books.insert(sources[p].Book);
        if (books.size() != positions.size()) continue;  // twice within one book: links nothing
        for (std::size_t p : positions) components.Join(positions.front(), p);
    }
    std::vector<std::vector<std::size_t>> byRoot(n);  // roots are the smallest positions
    for (std::size_t i = 0; i < n; ++i) byRoot[components.Find(i)].push_back(i);

    std::vector<ContactGroup> groups;
    const auto single = [&](std::size_t member, std::vector<std::size_t> candidates, std::vector<std::string> keys) {
        ContactGroup group;
        group.Candidates = std::move(candidates);
        group.Position = member;
        group.PairKeys = std::move(keys);
        groups.push_back(std::move(group));
    };
    for (const std::vector<std::size_t>& members : byRoot) {
        if (members.empty()) continue;
        Check check;
        if (members.size() > 1) {
            std::set<std::string_view> books;
            for (std::size_t m : members) books.insert(sources[m].Book);
            if (books.size() == members.size()) check = CandidateCheck(members, sources, evidence, holders, decisions);
        }
        if (check.accepted) {
            ContactGroup group;
            group.Candidates = members;
            group.Position = members.front();
            group.Grouped = true;
            group.PairKeys = std::move(check.pairKeys);
            groups.push_back(std::move(group));
        } else if (check.proposed) {
            for (std::size_t m : members) single(m, members, check.pairKeys);
        } else {
            for (std::size_t m : members) single(m, {m}, {});
        }
    }

    std::vector<std::optional<Guid>> ids(n);
    std::unordered_map<std::array<std::uint8_t, 16>, std::size_t, GuidBytesHash> counts;
    counts.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if ((ids[i] = sources[i].SourceId())) ++counts[ids[i]->Bytes];
    for (auto& group : groups) {
        for (std::size_t m : group.Members())
            if (ids[m] && counts[ids[m]->Bytes] == 1) group.SourceIds.emplace(m, *ids[m]);
        if (group.SourceIds.empty()) continue;
        const Guid* smallest = nullptr;
        for (const auto& [position, id] : group.SourceIds)
            if (!smallest || HexLess(id, *smallest)) smallest = &id;
        group.PersonId = PersonId(*smallest);
    }
    return groups;
}

}  // namespace tarnwick
