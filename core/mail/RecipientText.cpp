#include "mail/RecipientText.h"

#include <gmime/gmime.h>

#include <cctype>

#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {

namespace {

// A display name that the address parser reads back as it is without quotes: words of atext (and any
// non-ASCII letters) separated by single blanks.
bool PlainPhrase(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string_view::npos)
        return false;
    for (const unsigned char c : name) {
        if (c >= 0x80 || std::isalnum(c) || c == ' ') continue;
        if (std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

std::string Mailbox::Standard() const {
    if (Name.empty()) return Address;
    // GMime's own formatter leaves a name such as L"a" Martin unquoted, which its parser reads back as
    // "La Martin": names are quoted here, with quotes and backslashes escaped.
    std::string out;
    if (PlainPhrase(Name)) {
        out = Name;
    } else {
        out = "\"";
        for (const char c : Name) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + " <" + Address + ">";
}

RecipientSpan RecipientPart(std::u16string_view text, std::size_t caret) {
    RecipientSpan span{std::u16string(text), 0, text.size()};
    bool quoted = false, angle = false, ended = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quoted) {
            if (c == u'\\') ++i;
            else if (c == u'"') quoted = false;
            continue;
        }
        if (c == u'"') quoted = true;
        else if (c == u'<') angle = true;
        else if (c == u'>') angle = false;
        else if ((c == u',' || c == u';') && !angle) {
            span.Normalised[i] = u',';
            if (i < caret) span.Start = i + 1;
            else if (!ended) {
                span.End = i;
                ended = true;
            }
        }
    }
    while (span.Start < span.End && (span.Normalised[span.Start] == u' ' || span.Normalised[span.Start] == u'\t' ||
                                      span.Normalised[span.Start] == u'\r' || span.Normalised[span.Start] == u'\n'))
        ++span.Start;
    return span;
}

std::optional<std::vector<Mailbox>> ParseRecipients(std::string_view text) {
    if (text.empty()) return std::nullopt;
    EnsureMimeLibrary();
    const std::string normalised = ToUtf8(RecipientPart(ToUtf16(text), 0).Normalised);
    InternetAddressList* list = internet_address_list_parse(nullptr, normalised.c_str());
    if (list == nullptr) return std::nullopt;
    std::vector<Mailbox> out;
    bool valid = internet_address_list_length(list) > 0;
    for (int i = 0; valid && i < internet_address_list_length(list); ++i) {
        InternetAddress* entry = internet_address_list_get_address(list, i);
        if (!INTERNET_ADDRESS_IS_MAILBOX(entry)) {
            valid = false;
            break;
        }
        const char* address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
        const char* name = internet_address_get_name(entry);
        if (address == nullptr || std::string_view(address).find('@') == std::string_view::npos) {
            valid = false;
            break;
        }
        out.push_back(Mailbox{name != nullptr ? ToValidUtf8(name) : "", ToValidUtf8(address)});
    }
    g_object_unref(list);
    if (!valid) return std::nullopt;
    return out;
}

}  // namespace tarnwick
