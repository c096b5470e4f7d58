// libFuzzer target over a message as the contact suggestion reads it: the first line of the input is the
// sender's display name, the second the address, the rest the body. The suggestion never throws, always
// holds the address and a name, keeps at most three telephone numbers each with a dialable link, and a
// web site only on the sender's own domain. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "contacts/ContactText.h"
#include "contacts/PhoneLink.h"
#include "contacts/SuggestedContact.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
    Header row;
    row.Real = MessageInfo{};
    row.Sender = text.substr(0, first);
    const std::string address =
        first == std::string::npos ? std::string("a@b.example") : text.substr(first + 1, second - first - 1);
    const std::string body = second == std::string::npos ? std::string() : text.substr(second + 1);
    for (const FolderSlot slot : {FolderSlot::Inbox, FolderSlot::Sent}) {
        row.Folder = slot;
        const ContactCard card = SuggestedContact(row, address, body);
        Require(card.Get("EMAIL") == address, "the card holds the address");
        Require(!card.Get("FN").empty() || address.empty(), "the card has a name");
        Require(card.Fields->Find("TEL#3") == nullptr, "at most three numbers");
        for (const char* key : {"TEL", "TEL#1", "TEL#2"})
            if (const std::string* number = card.Fields->Find(key))
                Require(PhoneLink(*number).has_value(), "every number dials");
        if (slot == FolderSlot::Sent)
            Require(card.Fields->Find("TEL") == nullptr && card.Fields->Find("URL") == nullptr,
                    "a sent message's body is not read");
        if (const std::string* site = card.Fields->Find("URL")) {
            const std::size_t at = address.rfind('@');
            Require(at != std::string::npos && ContactText::ContainsIgnoreCase(*site, address.substr(at + 1)),
                    "the web site is on the sender's domain");
        }
    }
    return 0;
}
