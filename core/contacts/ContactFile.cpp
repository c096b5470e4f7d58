#include "contacts/ContactFile.h"

#include "base/Errors.h"
#include "contacts/ContactText.h"
#include "contacts/CsvReader.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

struct Alias {
    std::string_view Header;  // lower case
    std::string_view Key;
};

constexpr Alias kAliases[] = {
    {"name", "FN"},           {"display name", "FN"},          {"first name", "N.1"},
    {"last name", "N.0"},     {"company", "ORG.0"},            {"email", "EMAIL"},
    {"e-mail address", "EMAIL"}, {"e-mail 1 - value", "EMAIL"}, {"adresse de messagerie", "EMAIL"},
    {"phone", "TEL"},         {"mobile phone", "TEL"},         {"phone 1 - value", "TEL"},
};

bool IsFormulaStart(std::string_view value) {
    const std::string_view rest = ContactText::TrimStart(value);
    return !rest.empty() && (rest[0] == '-' || rest[0] == '+' || rest[0] == '=' || rest[0] == '@');
}

std::string_view MappedKey(std::string_view header) {
    for (const auto& column : ContactFile::Columns())
        if (ContactText::EqualsIgnoreCase(header, column.Header)) return column.Key;
    const std::string lower = ContactText::LowerInvariant(header);
    for (const auto& alias : kAliases)
        if (lower == alias.Header) return alias.Key;
    return {};
}

std::string Cell(std::string_view value) {
    std::string cell = "\"";
    for (char c : ContactFile::Guard(value)) {
        if (c == '"') cell += '"';
        cell += c;
    }
    return cell + "\"";
}

std::vector<ContactCard> ImportVCards(std::string_view text) {
    const std::string normal = ContactText::NormalizeLineEnds(text);
    std::vector<ContactCard> cards;
    std::size_t at = 0, begin = std::string::npos;
    while (at < normal.size()) {
        std::size_t end = normal.find('\n', at);
        const bool last = end == std::string::npos;
        if (last) end = normal.size();
        const std::string_view line = std::string_view(normal).substr(at, end - at);
        if (begin == std::string::npos) {
            // A block opens with a line that is exactly BEGIN:VCARD followed by a line break.
            if (!last && ContactText::EqualsIgnoreCase(line, "BEGIN:VCARD")) begin = at;
        } else if (ContactText::StartsWithIgnoreCase(line, "END:VCARD") && line.size() == 9) {
            cards.push_back(ContactCard::Parse(normal.substr(begin, end - begin)));
            begin = std::string::npos;
        }
        at = end + 1;
    }
    return cards;
}

std::vector<ContactCard> ImportCsv(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::string_view firstLine = text.substr(0, text.find_first_of("\r\n"));
    const char delimiter = firstLine.find(';') != std::string_view::npos ? ';' : ',';
    const auto records = CsvReader::Read(text, delimiter);
    if (records.empty()) throw InvalidDataException("Le fichier CSV n’a pas de ligne d’en-tête.");

    std::vector<std::string_view> keys;
    for (const auto& header : records.front()) keys.push_back(MappedKey(header));
    std::vector<ContactCard> cards;
    for (std::size_t row = 1; row < records.size(); ++row) {
        const auto& record = records[row];
        ContactFields fields;
        for (std::size_t i = 0; i < record.size() && i < keys.size(); ++i)
            if (!keys[i].empty() && !record[i].empty()) fields.Set(std::string(keys[i]), ToValidUtf8(ContactFile::Unguard(record[i])));
        for (const char* name : {"TEL", "EMAIL"}) {
            const std::string second = std::string(name) + "#1";
            const std::string* bare = fields.Find(name);
            const std::string* other = fields.Find(second);
            if ((bare == nullptr || bare->empty()) && other != nullptr) {
                std::string value = *other;
                fields.Remove(second);
                fields.Set(name, std::move(value));
            }
        }
        if (const std::string* fn = fields.Find("FN"); fn == nullptr || fn->empty()) {
            const ContactCard named(fields);
            const std::string full = named.FullName();
            fields.Set("FN", full.empty() ? named.Summary() : full);
        }
        if (fields.Find("FN")->empty())
            throw InvalidDataException(
                "Un contact du fichier n’a ni nom, ni adresse e-mail, ni téléphone, ni entreprise : aucun contact "
                "n’a été importé.");
        cards.emplace_back(std::move(fields));
    }
    return cards;
}

}  // namespace

const std::vector<ContactFile::Column>& ContactFile::Columns() {
    static const std::vector<Column> columns = {
        {"Nom affiché", "FN"},      {"Prénom", "N.1"},           {"Nom", "N.0"},        {"E-mail", "EMAIL"},
        {"E-mail personnel", "EMAIL#1"}, {"Mobile", "TEL"},      {"Téléphone", "TEL#1"}, {"Entreprise", "ORG.0"},
        {"Service", "ORG.1"},       {"Fonction", "TITLE"},       {"Site web", "URL"},   {"Rue", "ADR.2"},
        {"Code postal", "ADR.5"},   {"Ville", "ADR.3"},          {"Pays", "ADR.6"},     {"Anniversaire", "BDAY"},
        {"Notes", "NOTE"},
    };
    return columns;
}

std::string ContactFile::Guard(std::string_view value) {
    bool guard = IsFormulaStart(value);
    // A value that itself starts with the guard and a formula character would lose its apostrophe on
    // reading; guarding it once more keeps the round trip exact.
    for (std::string_view rest = value; !guard && rest.starts_with('\'');) {
        rest.remove_prefix(1);
        guard = IsFormulaStart(rest);
    }
    return guard ? "'" + std::string(value) : std::string(value);
}

std::string ContactFile::Unguard(std::string_view value) {
    if (value.size() > 1 && value[0] == '\'' && Guard(value.substr(1)).size() > value.size() - 1)
        return std::string(value.substr(1));
    return std::string(value);
}

std::string ContactFile::Export(const std::vector<ContactCard>& cards, bool csv, bool notes) {
    std::string text;
    if (!csv) {
        for (const auto& card : cards) text += notes ? card.Export() : ContactCard::ExportWithoutNotes(card);
        return text;
    }
    const auto& all = Columns();
    const std::size_t count = notes ? all.size() : all.size() - 1;
    for (std::size_t i = 0; i < count; ++i) text += (i ? ";" : "") + Cell(all[i].Header);
    text += "\r\n";
    for (const auto& card : cards) {
        for (std::size_t i = 0; i < count; ++i) text += (i ? ";" : "") + Cell(card.Get(all[i].Key));
        text += "\r\n";
    }
    return text;
}

std::vector<ContactCard> ContactFile::Import(std::string_view text, bool csv) {
    return csv ? ImportCsv(text) : ImportVCards(text);
}

std::string ContactFile::Identity(const ContactCard& card) {
    // A blank address or number would make every such card the same one; those fall through to the name.
    if (const std::string& email = card.Get("EMAIL"); !ContactText::IsBlank(email))
        return "email:" + ContactText::UpperInvariant(ContactText::Trim(email));
    if (const std::string& tel = card.Get("TEL"); !ContactText::IsBlank(tel))
        return "tel:" + ContactText::RemoveWhiteSpace(tel);
    return "name:" + ContactText::UpperInvariant(card.Display());
}

}  // namespace tarnwick
