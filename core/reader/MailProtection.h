#pragma once
// The pure rules of the reader's protection against tracking and deception: the risk signs of one
// element, whether an element is hidden (its remote images count as tracking pixels), whether an
// address is a tracker by its path, and whether a message's remote images wait for the user.
// Nothing here fails on message content: unreadable sizes mean no limit, unreadable addresses no risk.
// Stateless; safe on any thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include "html/HtmlTree.h"
#include "reader/ImageChoice.h"

namespace tarnwick {

// Risk signs of a message, OR-ed over its elements.
enum class MailRisk : std::int32_t { None = 0, Password = 1, MisleadingLink = 2 };
constexpr MailRisk operator|(MailRisk a, MailRisk b) { return MailRisk(std::int32_t(a) | std::int32_t(b)); }
constexpr MailRisk& operator|=(MailRisk& a, MailRisk b) { return a = a | b; }
constexpr bool Has(MailRisk flags, MailRisk flag) { return (std::int32_t(flags) & std::int32_t(flag)) != 0; }


class MailProtection {
public:
    // Folder slots whose messages never load images by themselves.
    static constexpr int kTrashSlot = 4;
    static constexpr int kJunkSlot = 5;

    // Password for a password input; MisleadingLink for a web link that carries user information or
    // whose text is a web address on another host than its target. Sees the untouched element.
    static MailRisk Inspect(const HtmlNode& element);
    // The element itself is hidden or too small to be seen (a "hidden" attribute, display none,
    // visibility hidden, opacity 0, a zero side, or both sides at most 2 pixels).
    static bool Hidden(const HtmlNode& element);
    // A tracker by its path: ".../wf/open", ".../track/open/...", or a known pixel file name.
    static bool TrackingPath(std::string_view address);
    static bool OnDemand(MailProtectionLevel level, int folderSlot, MailRisk risk);
    // The level of a stored preference value: 0 and 2 as they are, anything else (or none) Standard.
    static MailProtectionLevel Level(std::optional<std::int64_t> stored);
};

}  // namespace tarnwick
