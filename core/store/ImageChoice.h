#pragma once
// The remote-image protection of an account and the allow rule that applies to one sender.
#include <cstdint>

namespace tarnwick {

// Stored as the integer preference "mail.<account>.protect"; any stored value but 0 and 2 reads as Standard.
enum class MailProtectionLevel : std::int32_t { Off = 0, Standard = 1, Strict = 2 };

// Which allow rule lets a message's remote images load.
enum class ImageChoice : std::int32_t { None = 0, Domain = 1, AllSenders = 2 };

}  // namespace tarnwick
