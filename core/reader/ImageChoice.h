#pragma once
// The remote-image protection of an account and the standing choice that applies to one sender; the
// store keeps them, the reader decides with them.
#include <cstdint>

namespace tarnwick {

// Per account, stored as the integer preference "mail." + account index + ".protect"; a missing value,
// or any stored value but 0 and 2, reads as Standard.
enum class MailProtectionLevel : std::int32_t { Basic = 0, Standard = 1, Strict = 2 };
// The standing remote-image choice for a sender: Once (images only on demand), the sender's domain
// allowed, or all senders of the account allowed. Under Strict it always reads Once.
enum class ImageChoice : std::int32_t { Once = 0, Domain = 1, All = 2 };

}  // namespace tarnwick
