#pragma once
// Fixed names that stored secrets are bound to. Changing any of them makes every stored blob of that
// kind unreadable: they never change once released.
#include <string_view>

namespace tarnwick::purposes {

// Secret Service attribute "service" of the master key item (a reverse-DNS name of the application).
inline constexpr std::string_view kKeychainService = "app.tarnwick.desktop";
// Secret Service attribute "account" of the master key item.
inline constexpr std::string_view kKeychainAccount = "device";
// Associated data of the wrapped database key in the ".key" side file (19 bytes).
inline constexpr std::string_view kDatabaseKey = "Tarnwick.store.key1";
// Prefix of the associated data of a protected profile file, followed by its logical name (17 bytes).
inline constexpr std::string_view kProfileFile = "Tarnwick.profile.";

static_assert(kProfileFile.size() == 17 && kProfileFile.back() == '.');
static_assert(kDatabaseKey.size() == 19);

}  // namespace tarnwick::purposes
