#pragma once
// The card offered when the user creates a contact from a message: the sender's display name split into
// given and family name, and what the signature block at the end of the body tells (organisation, title,
// department, country, up to three telephone numbers, the company's own web site, a postal address).
//
// The body is outside text, so the analysis is bounded before any pattern runs: bodies over 250,000
// characters are not read at all, only the last 18 lines of under 250 characters before the quoted part
// are looked at, and every pattern is RE2 (linear in its input). It touches only its arguments and runs
// on the thread pool. Nothing is sent anywhere; the card is stored only when the user saves it.
#include <string>
#include <string_view>
#include <vector>

#include "contacts/ContactCard.h"
#include "store/Header.h"

namespace tarnwick {

// A text the address parser reads as one mailbox whose address is the whole text (no display name, no
// angle brackets, no comment).
bool PlainAddress(std::string_view text);

// The mailboxes of an address-list text, groups flattened; none for an empty or unreadable text.
std::vector<std::string> Participants(const std::string& text);

// The address a row opens: for the sent and drafts slots its first recipient (else its reply address),
// otherwise its sender; only when that is a plain address.
std::optional<std::string> ContactAddress(const Header& header);

// header: the message, whose Sender is the name to suggest; address: the address to create; body: the
// message's plain text (ignored for the sent and drafts slots). The card has "EMAIL" and "FN" at least.
ContactCard SuggestedContact(const Header& header, const std::string& address, const std::string& body);

}  // namespace tarnwick
