// Comparing, sharing and merging cards at the level of their vCard texts.
#include <algorithm>
#include <map>
#include <set>

#include "base/Errors.h"
#include "contacts/ContactCard.h"
#include "contacts/ContactIndex.h"
#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

std::string_view AfterLastDot(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

// A line in the form containment compares: parameter case and order, TYPE lists against repeated TYPE
// parameters, trailing empty name parts and escaped colons in notes and addresses do not count.
std::optional<std::string> Normalised(std::string_view logical) {
    const std::string line = ContactCard::Unfold(logical);
    if (line.empty()) return std::nullopt;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    const std::string head = ContactText::UpperInvariant(std::string_view(line).substr(0, colon));
    std::string value = line.substr(colon + 1);
    const auto pieces = ContactText::SplitOn(head, ';');
    const std::string_view name = AfterLastDot(pieces.front());
    if (name == "REV" || name == "PRODID" || (name == "X-ABLABEL" && value.empty())) return std::nullopt;
    if (name == "N") {
        auto parts = ContactCard::Split(value);
        while (!parts.empty() && parts.back().empty()) parts.pop_back();
        value.clear();
        for (std::size_t i = 0; i < parts.size(); ++i) value += (i ? ";" : "") + parts[i];
    } else if (name == "NOTE" || name == "URL") {
        std::string plain;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ':') continue;
            plain += value[i];
        }
        value = std::move(plain);
    }
    std::string normal(pieces.front());
    std::vector<std::string_view> types;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].starts_with("TYPE=")) {
            for (auto type : ContactText::SplitOn(pieces[i].substr(5), ',')) types.push_back(type);
        } else {
            normal += ";" + std::string(pieces[i]);
        }
    }
    std::sort(types.begin(), types.end());
    for (auto type : types) normal += ";TYPE=" + std::string(type);
    return normal + ":" + value;
}

std::vector<std::string> Data(std::string_view text) {
    std::vector<std::string> data;
    for (const auto& line : ContactCard::Lines(text))
        if (auto normal = Normalised(line)) data.push_back(std::move(*normal));
    return data;
}

bool IsWholeLine(std::string_view line, std::string_view expected) { return ContactText::EqualsIgnoreCase(line, expected); }

// A text with exactly one BEGIN:VCARD line, first, and END:VCARD last.
void CheckCard(const std::vector<std::string>& lines) {
    const auto begins = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return IsWholeLine(line, "BEGIN:VCARD"); });
    if (lines.size() < 2 || !IsWholeLine(lines.front(), "BEGIN:VCARD") || !IsWholeLine(lines.back(), "END:VCARD") ||
        begins != 1)
        throw InvalidDataException();
}

std::string LineName(std::string_view line) {
    const std::string_view head = line.substr(0, line.find_first_of(":;"));
    return ContactText::UpperInvariant(AfterLastDot(head));
}

// The form in which a merge recognises a line the first card already has.
std::string ComparisonKey(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    const std::string name = LineName(line);
    const std::string head = ContactText::UpperInvariant(std::string_view(line).substr(0, colon));
    const std::string_view value = std::string_view(line).substr(colon + 1);
    if (name == "EMAIL") return head + ":" + ContactText::UpperInvariant(ContactText::Trim(value));
    if (name == "TEL") return head + ":" + ContactIndex::Phone(value);
    return line;
}

const char* NoteLabel(std::string_view name) {
    static const std::map<std::string_view, const char*> labels = {
        {"N", "Autre nom"},  {"FN", "Autre nom"}, {"ORG", "Entreprise"},  {"BDAY", "Anniversaire"},
        {"NOTE", "Note"},    {"ROLE", "Rôle"},    {"TITLE", "Fonction"}, {"ANNIVERSARY", "Autre date"}};
    const auto found = labels.find(name);
    return found == labels.end() ? nullptr : found->second;
}


}  // namespace

bool ContactCard::ContainsCard(std::string_view inner, std::string_view outer, bool exact) {
    std::map<std::string, std::size_t, std::less<>> counts;
    for (auto& line : Data(outer)) ++counts[std::move(line)];
    for (const auto& line : Data(inner)) {
        const auto found = counts.find(line);
        if (found == counts.end() || found->second == 0) return false;
        --found->second;
    }
    if (!exact) return true;
    return std::all_of(counts.begin(), counts.end(),
                       [](const auto& entry) { return entry.second == 0 || entry.first.starts_with("UID:"); });
}

std::optional<ContactCard> ContactCard::PublicDetails(const ContactCard& card) {
    if (card.Original) {
        for (const auto& logical : Lines(*card.Original)) {
            const std::string line = Unfold(logical);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string_view head = std::string_view(line).substr(0, colon);
            const std::string_view name = AfterLastDot(head.substr(0, head.find(';')));
            if (ContactText::EqualsIgnoreCase(name, "CLASS") &&
                !ContactText::EqualsIgnoreCase(ContactText::Trim(std::string_view(line).substr(colon + 1)), "PUBLIC"))
                return std::nullopt;
            if (ContactText::ContainsIgnoreCase(head, "PRIVATE") || ContactText::ContainsIgnoreCase(head, "CONFIDENTIAL"))
                return std::nullopt;
        }
    }
    ContactFields details;
    std::string first;
    for (std::string_view name : {"EMAIL", "TEL"}) {
        std::size_t taken = 0;
        for (const auto& [key, value] : *card.Fields) {
            if (ContactText::IsBlank(value) || !key.starts_with(name)) continue;
            const std::string_view rest = std::string_view(key).substr(name.size());
            const bool numbered = rest.size() > 1 && rest[0] == '#' &&
                                  std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!rest.empty() && !numbered) continue;
            if (first.empty()) first = value;
            details.Set(Key(name, taken++), value);
        }
    }
    if (details.empty()) return std::nullopt;
    std::string display(ContactText::Trim(card.Get("FN")));
    if (display.empty()) display = card.FullName();
    if (display.empty()) display = first;
    details.Set("FN", std::move(display));
    return ContactCard(std::move(details));
}

bool ContactCard::HasChanges(const ContactCard& card, const ContactCard& edited) {
    for (const auto& [key, value] : *edited.Fields) {
        if (key.find(':') != std::string::npos) continue;
        if (ContactText::NormalizeLineEnds(value) != ContactText::NormalizeLineEnds(card.Get(key))) return true;
    }
    return false;
}

std::string ContactCard::ExportWithoutNotes(const ContactCard& card) {
    const auto lines = Lines(card.Export());
    std::set<std::size_t> notes;
    for (const auto& item : Properties(lines))
        if (item.Name == "NOTE") notes.insert(item.Line);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (notes.contains(i) || lines[i].empty()) continue;
        text += ContactText::ToCrLf(lines[i]) + "\r\n";
    }
    return text;
}

std::string ContactCard::Merge(std::string_view first, std::string_view second) {
    if (ContainsCard(second, first, true)) return std::string(first);
    std::vector<std::string> work = Lines(first);
    CheckCard(work);
    const std::vector<std::string> other = Lines(second);
    CheckCard(other);
    work.pop_back();

    std::set<std::string> names, keys;
    for (const auto& line : work) {
        const std::string unfolded = Unfold(line);
        names.insert(LineName(unfolded));
        keys.insert(ComparisonKey(unfolded));
    }
    // Groups of the second card never join groups of the first: each gets the next free "itemN".
    std::map<std::string, std::string> groups;  // folded old name to new name
    std::size_t counter = 0;
    auto groupTaken = [&](const std::string& group) {
        return std::any_of(work.begin(), work.end(),
                           [&](const std::string& line) { return ContactText::StartsWithIgnoreCase(line, group + "."); });
    };
    std::vector<std::string> notes;
    for (const auto& logical : other) {
        std::string line = Unfold(logical);
        const std::string name = LineName(line);
        if (ContactText::IsBlank(line) || name == "BEGIN" || name == "END" || name == "VERSION" || name == "UID" ||
            name == "REV" || name == "PRODID")
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) throw InvalidDataException();
        const std::string_view prefix = std::string_view(line).substr(0, line.find_first_of(":;"));
        if (const std::size_t dot = prefix.find('.'); dot != std::string_view::npos) {
            const std::string group(prefix.substr(0, dot));
            std::string& renamed = groups[ContactText::FoldCase(group)];
            if (renamed.empty()) {
                do renamed = "item" + std::to_string(++counter);
                while (groupTaken(renamed));
            }
            line = renamed + line.substr(dot);
        }
        std::string key = ComparisonKey(line);
        if (keys.contains(key)) continue;
        if (names.contains(name)) {
            if (name == "PHOTO" || name == "LOGO")
                throw NotSupportedException(
                    "Deux images différentes. Choisissez la photo à garder dans les fiches avant la fusion.");
            if (const char* label = NoteLabel(name)) {
                if (IsEncoded(std::string_view(line).substr(0, colon))) throw NotSupportedException();
                notes.push_back(std::string(label) + " : " + Decode(std::string_view(line).substr(colon + 1)));
                continue;
            }
        }
        work.push_back(Fold(line));
        keys.insert(std::move(key));
        names.insert(name);
    }
    if (!notes.empty()) {
        std::string joined;
        for (const auto& note : notes) joined += (joined.empty() ? "" : "\n") + note;
        const std::string encoded = Encode(joined);
        const auto note = std::find_if(work.begin(), work.end(), [](const std::string& line) {
            return LineName(Unfold(line)) == "NOTE";
        });
        if (note != work.end()) {
            if (IsEncoded(std::string_view(*note).substr(0, note->find(':')))) throw NotSupportedException();
            *note = Fold(Unfold(*note) + "\\n" + encoded);
        } else {
            work.push_back(Fold("NOTE:" + encoded));
        }
    }
    work.push_back("END:VCARD");
    std::string text;
    for (const auto& line : work) {
        if (line.empty()) continue;
        text += ContactText::ToCrLf(line) + "\r\n";
    }
    return text;
}

}  // namespace tarnwick
