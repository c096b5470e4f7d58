// Cards built from Microsoft Graph contact objects: the Graph members are written as the vCard lines the
// rest of the program reads, and the card is parsed from that text like any other.
#include <charconv>
#include <chrono>

#include "base/Errors.h"
#include "contacts/ContactCard.h"
#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

using Json = nlohmann::json;

// A string member, trimmed; empty when missing or null. Another JSON kind is a reader failure.
std::string Text(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return {};
    if (!found->is_string()) throw InvalidDataException();
    return std::string(ContactText::Trim(found->get_ref<const std::string&>()));
}

bool Number(std::string_view text, std::size_t at, std::size_t digits, int& out) {
    if (at + digits > text.size()) return false;
    for (std::size_t i = at; i < at + digits; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return std::from_chars(text.data() + at, text.data() + at + digits, out).ec == std::errc();
}

// The UTC calendar date of an ISO 8601 date or date-time; a time without offset is taken as UTC.
std::optional<std::string> UtcDate(std::string_view text) {
    using namespace std::chrono;
    int y, mo, d;
    if (!Number(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !Number(text, 5, 2, mo) || text[7] != '-' ||
        !Number(text, 8, 2, d))
        return std::nullopt;
    const year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
    if (!date.ok()) return std::nullopt;
    sys_seconds when = sys_days(date);
    std::size_t at = 10;
    if (at < text.size()) {
        int h, mi, s = 0;
        if ((text[at] != 'T' && text[at] != ' ') || !Number(text, at + 1, 2, h) || text.size() < at + 6 ||
            text[at + 3] != ':' || !Number(text, at + 4, 2, mi) || h > 23 || mi > 59)
            return std::nullopt;
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!Number(text, at + 1, 2, s) || s > 59) return std::nullopt;
            at += 3;
            if (at < text.size() && text[at] == '.') {
                ++at;
                const std::size_t digits = at;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
                if (at == digits) return std::nullopt;
            }
        }
        when += hours(h) + minutes(mi) + seconds(s);
        if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
            ++at;
        } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            int oh, om;
            if (!Number(text, at + 1, 2, oh) || text.size() < at + 6 || text[at + 3] != ':' ||
                !Number(text, at + 4, 2, om) || oh > 14 || om > 59)
                return std::nullopt;
            const minutes offset = hours(oh) + minutes(om);
            when -= text[at] == '+' ? offset : -offset;
            at += 6;
        }
        if (at != text.size()) return std::nullopt;
    }
    const year_month_day utc{floor<days>(when)};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(utc.year()), unsigned(utc.month()), unsigned(utc.day()));
    return std::string(out);
}

void AddLine(std::vector<std::string>& lines, std::string_view head, const std::vector<std::string>& values) {
    bool any = false;
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i].empty()) any = true;
        joined += (i ? ";" : "") + ContactCard::Encode(values[i]);
    }
    if (any) lines.push_back(ContactCard::Fold(std::string(head) + ":" + joined));
}

// The array member, or null when it is missing or null; another JSON kind is a reader failure.
const Json* Array(const Json& contact, const char* name) {
    const auto found = contact.find(name);
    if (found == contact.end() || found->is_null()) return nullptr;
    if (!found->is_array()) throw InvalidDataException();
    return &*found;
}

void AddAddress(std::vector<std::string>& lines, const Json& contact, const char* name, std::string_view head) {
    const auto found = contact.find(name);
    if (found == contact.end() || found->is_null()) return;
    if (!found->is_object()) throw InvalidDataException();
    const Json& a = *found;
    AddLine(lines, head,
            {"", "", Text(a, "street"), Text(a, "city"), Text(a, "state"), Text(a, "postalCode"),
             Text(a, "countryOrRegion")});
}

void AddPhones(std::vector<std::string>& lines, const Json& contact, const char* name, std::string_view head) {
    const Json* phones = Array(contact, name);
    if (!phones) return;
    for (const Json& phone : *phones) {
        if (!phone.is_string() && !phone.is_null()) throw InvalidDataException();
        AddLine(lines, head, {phone.is_null() ? "" : std::string(ContactText::Trim(phone.get_ref<const std::string&>()))});
    }
}

}  // namespace

ContactCard ContactCard::GraphContact(const nlohmann::json& contact, std::string_view key) {
    if (!contact.is_object()) throw InvalidDataException();
    std::vector<std::string> lines = {"BEGIN:VCARD", "VERSION:3.0", "UID:" + std::string(key) + "@graph.tarnwick"};
    AddLine(lines, "FN", {Text(contact, "displayName")});
    AddLine(lines, "N", {Text(contact, "surname"), Text(contact, "givenName"), Text(contact, "middleName"), "", ""});
    AddLine(lines, "ORG", {Text(contact, "companyName"), Text(contact, "department")});
    AddLine(lines, "TITLE", {Text(contact, "jobTitle")});
    AddLine(lines, "URL", {Text(contact, "businessHomePage")});
    if (const auto birthday = UtcDate(Text(contact, "birthday"))) AddLine(lines, "BDAY", {*birthday});
    AddLine(lines, "TEL;TYPE=CELL", {Text(contact, "mobilePhone")});
    if (const Json* emails = Array(contact, "emailAddresses")) {
        for (const Json& email : *emails) {
            if (!email.is_object()) throw InvalidDataException();
            AddLine(lines, "EMAIL", {Text(email, "address")});
        }
    }
    AddPhones(lines, contact, "businessPhones", "TEL;TYPE=WORK");
    AddPhones(lines, contact, "homePhones", "TEL;TYPE=HOME");
    AddAddress(lines, contact, "homeAddress", "ADR;TYPE=HOME");
    AddAddress(lines, contact, "businessAddress", "ADR;TYPE=WORK");
    AddAddress(lines, contact, "otherAddress", "ADR");
    lines.push_back("END:VCARD");

    std::string text;
    for (const auto& line : lines) text += ContactText::ToCrLf(line) + "\r\n";
    std::string etag = Text(contact, "@odata.etag");
    return Parse(std::move(text), "urn:tarnwick:graph:" + std::string(key),
                 etag.empty() ? std::nullopt : std::optional<std::string>(std::move(etag)));
}

}  // namespace tarnwick
