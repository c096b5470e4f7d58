#include "mail/RecipientText.h"

#include <gmime/gmime.h>

#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {

std::string Mailbox::Standard() const {
    InternetAddress* address = internet_address_mailbox_new(Name.empty() ? nullptr : Name.c_str(), Address.c_str());
    char* text = internet_address_to_string(address, nullptr, FALSE);
    std::string out = text != nullptr ? text : Address;
    g_free(text);
    g_object_unref(address);
    return out;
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
