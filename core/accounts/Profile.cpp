#include "accounts/Profile.h"

#include <gmime/gmime.h>

#include "base/Errors.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {

bool IsBareMailAddress(std::string_view text, bool asciiForm) {
    if (text.empty() || HasControlCharacter(text) || !IsValidUtf8(text)) return false;
    EnsureMimeLibrary();
    std::string copy(text);
    InternetAddressList* list = internet_address_list_parse(nullptr, copy.c_str());
    if (list == nullptr) return false;
    bool ok = false;
    if (internet_address_list_length(list) == 1) {
        InternetAddress* address = internet_address_list_get_address(list, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            auto* mailbox = INTERNET_ADDRESS_MAILBOX(address);
            const char* addr = internet_address_mailbox_get_addr(mailbox);
            const char* idn = asciiForm ? internet_address_mailbox_get_idn_addr(mailbox) : nullptr;
            ok = (addr != nullptr && copy == addr) || (idn != nullptr && copy == idn);
        }
    }
    g_object_unref(list);
    return ok;
}

void Profile::Validate() const {
    if (!IsBareMailAddress(Address)) throw ArgumentException("Adresse e-mail");
    Incoming.Validate();
    Outgoing.Validate();
}

std::string Profile::ToString() const {
    return "Profile { Address = " + Address + ", Pop = " + BoolText(Pop) + ", Incoming = " + Incoming.ToString() +
           ", Outgoing = " + Outgoing.ToString() + ", Label = " + Label + ", Color = " + Color + " }";
}

}  // namespace tarnwick
