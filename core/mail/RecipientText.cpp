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

// The name as RFC 2047 encoded words (UTF-8, "Q" form: letters and digits as they are, every other byte
// as =XX), each at most 75 characters and never splitting a character, which any reader decodes back to
// exactly these bytes. Not the "B" form: GMime joins the Base64 of adjacent words before decoding, and
// stops at the padding of the first.
std::string EncodedWords(std::string_view name) {
    constexpr std::size_t kPayload = 75 - 12;  // "=?utf-8?q?" and "?="
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out, word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += "=?utf-8?q?" + word + "?=";
        word.clear();
    };
    for (std::size_t at = 0; at < name.size();) {
        std::size_t end = at + 1;
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
        std::string piece;
        for (std::size_t i = at; i < end; ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (std::isalnum(c) && c < 0x80) {
                piece += static_cast<char>(c);
            } else {
                piece += '=';
                piece += kHex[c >> 4];
                piece += kHex[c & 15];
            }
        }
        if (word.size() + piece.size() > kPayload) flush();
        word += piece;
        at = end;
    }
    flush();
    return out;
}

}  // namespace

std::string Mailbox::Standard() const {
    if (Name.empty()) return Address;
    // A name holding what looks like an encoded word is decoded by the parser even inside quotes
    // ("=?utf-8?q?Boss?=" reads back as "Boss"): such a name is written encoded itself.
    if (Name.find("=?") != std::string::npos) return EncodedWords(Name) + " <" + Address + ">";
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
