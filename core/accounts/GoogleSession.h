#pragma once
// One Google account's OAuth session: the client it was made with, its refresh token, the last token
// response (in memory only) and the granted scopes. Its text form is what the account's protected
// credentials keep: "google-oauth-v2", client id, refresh token, scope, joined by NUL.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarnwick {

struct GoogleToken {
    std::string AccessToken;
    std::optional<std::int64_t> ExpiresInSeconds;
    std::int64_t IssuedUtc = 0;  // Unix seconds
    std::string RefreshToken;
    std::string Scope;
    std::string IdToken;
};

class GoogleSession {
public:
    static constexpr std::string_view kVersion = "google-oauth-v2";
    // The older form without the scope; still read, as a session whose scope is unknown.
    static constexpr std::string_view kVersion1 = "google-oauth-v1";

    // A missing scope is taken from the token response, else "".
    GoogleSession(std::string clientId, std::string refreshToken, std::optional<GoogleToken> token,
                  std::optional<std::string> scope);
    ~GoogleSession();
    GoogleSession(const GoogleSession&) = delete;
    GoogleSession& operator=(const GoogleSession&) = delete;

    const std::string& ClientId() const { return clientId_; }
    const std::string& RefreshToken() const { return refreshToken_; }
    const std::string& Scope() const { return scope_; }
    std::optional<GoogleToken> Token() const;
    void SetToken(GoogleToken token);

    // The account's CardDAV address book as the last discovery found it, and the UTC time (Unix seconds)
    // until which it may be used without asking again. The contact and calendar syncs of one account
    // run at once and share the session, so the slot is only touched under its own lock.
    struct AddressBookSlot {
        std::string Url;
        std::int64_t UntilUtc = 0;
    };
    std::optional<AddressBookSlot> AddressBook() const;
    void SetAddressBook(AddressBookSlot slot);

    // One of the space-separated granted scopes equals scope exactly.
    bool Granted(std::string_view scope) const;
    // The session text; the caller wipes it when done (it holds the refresh token).
    std::string Serialize() const;

    // Serialises the token refreshes of this session: one caller holds the turn while the others wait,
    // each wait ending with OperationCanceledException when its stop is asked.
    class RefreshTurn {
    public:
        RefreshTurn(GoogleSession& session, std::stop_token stop);
        RefreshTurn(const RefreshTurn&) = delete;
        RefreshTurn& operator=(const RefreshTurn&) = delete;
        ~RefreshTurn();

    private:
        GoogleSession& session_;
    };

private:
    std::string clientId_;
    std::string refreshToken_;
    std::string scope_;
    mutable std::mutex tokenMutex_;
    std::optional<GoogleToken> token_;
    mutable std::mutex addressBookMutex_;
    std::optional<AddressBookSlot> addressBook_;
    std::mutex turnMutex_;
    std::condition_variable_any turnFree_;
    bool turnTaken_ = false;
};

}  // namespace tarnwick
