#pragma once
// The plaintext inside an account's protected credentials, and the binding its blob is sealed under.
//
// The text is UTF-8 fields separated by NUL: two passwords (incoming, outgoing), or a session text
// ("msal-v1" with 3 fields, "google-oauth-v2" with 4, and the older "google-oauth-v1" with 3).
// The binding is the SHA-256 of the account's address, POP flag and both servers, so a blob copied to
// another account, or left behind after the servers changed, does not open.
#include <optional>
#include <string>
#include <string_view>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Crypto.h"

namespace tarnwick {

class AccountCredentials {
public:
    static Sha256Digest Binding(const Profile& profile);
    // The text to protect for a secret: the Microsoft session's, else the Google session's, else the two
    // passwords. A password holding NUL could never be read back as itself: ArgumentException
    // "Le mot de passe ne peut pas contenir de caractère nul.". The caller wipes the text.
    static std::string Text(const AccountSecret& secret);
    // The secret an unprotected text stands for, for this account; none for a malformed text or a
    // session of a kind the account does not use. A Microsoft session comes back without its
    // write-back: the store binds it. FormatException for a token cache that is not Base64.
    static std::optional<AccountSecret> Read(const Profile& profile, std::string_view text);
};

}  // namespace tarnwick
