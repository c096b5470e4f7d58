#include "mail/MessageAddresses.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "base/Errors.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

void CollectMailboxes(InternetAddressList* list, std::vector<std::string>& into) {
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* mailbox = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            into.emplace_back(mailbox != nullptr ? mailbox : "");
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), into);
        }
    }
}

}  // namespace

// The one mailbox of From, which must be the account's address exactly.
std::string AccountSender(GMimeMessage* message, const std::string& account) {
    std::vector<std::string> from;
    CollectMailboxes(g_mime_message_get_from(message), from);
    if (from.size() != 1) throw InvalidOperationException();
    if (from.front() != account) throw InvalidOperationException();
    return from.front();
}

// To, then Cc, then Bcc, each address once (the first occurrence kept; letter case counts).
std::vector<std::string> EnvelopeRecipients(GMimeMessage* message) {
    std::vector<std::string> all;
    for (auto type : {GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC, GMIME_ADDRESS_TYPE_BCC})
        CollectMailboxes(g_mime_message_get_addresses(message, type), all);
    std::vector<std::string> unique;
    for (auto& address : all) {
        // Written into RCPT TO as it is: a line end or an angle bracket would change the command.
        if (address.empty() || HasControlCharacter(address) || address.find_first_of("<>\r\n") != std::string::npos)
            throw FormatException();
        if (std::find(unique.begin(), unique.end(), address) == unique.end()) unique.push_back(std::move(address));
    }
    return unique;
}

}  // namespace tarnwick
