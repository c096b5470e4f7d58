#pragma once
// The recipient texts of the composer's To, Cc and Bcc fields: the recipient around a caret, the parse
// that turns a text into mailboxes (only single mailboxes with an "@"), and the standard form a mailbox
// is written back in. Comma and semicolon both separate, except inside quotes or angle brackets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct RecipientSpan {
    // text with every separator written as ","
    std::u16string Normalised;
    std::size_t Start = 0, End = 0;
};

struct Mailbox {
    std::string Name, Address;
    bool operator==(const Mailbox&) const = default;
    // "Name <address>" with the name quoted as needed, or the bare address.
    std::string Standard() const;
};

// The recipient around caret (UTF-16 units): from after the last separator before it, past white
// space, up to the first separator at or after it.
RecipientSpan RecipientPart(std::u16string_view text, std::size_t caret);
// The mailboxes of text (UTF-8); none for an empty text, a text the address parser refuses, an empty
// list, a group or an address without "@".
std::optional<std::vector<Mailbox>> ParseRecipients(std::string_view text);

}  // namespace tarnwick
