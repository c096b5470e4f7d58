#include "accounts/GoogleSession.h"

#include "base/Bytes.h"
#include "base/Errors.h"

namespace tarnwick {

GoogleSession::GoogleSession(std::string clientId, std::string refreshToken, std::optional<GoogleToken> token,
                             std::optional<std::string> scope)
    : clientId_(std::move(clientId)), refreshToken_(std::move(refreshToken)), token_(std::move(token)) {
    scope_ = scope ? std::move(*scope) : token_ ? token_->Scope : std::string();
}

GoogleSession::~GoogleSession() {
    Wipe(refreshToken_);
    if (token_) {
        Wipe(token_->AccessToken);
        Wipe(token_->RefreshToken);
        Wipe(token_->IdToken);
    }
}

std::optional<GoogleToken> GoogleSession::Token() const {
    std::lock_guard lock(tokenMutex_);
    return token_;
}

std::optional<GoogleSession::AddressBookSlot> GoogleSession::AddressBook() const {
    std::lock_guard lock(addressBookMutex_);
    return addressBook_;
}

void GoogleSession::SetAddressBook(AddressBookSlot slot) {
    std::lock_guard lock(addressBookMutex_);
    addressBook_ = std::move(slot);
}

void GoogleSession::SetToken(GoogleToken token) {
    std::lock_guard lock(tokenMutex_);
    if (token_) {
        Wipe(token_->AccessToken);
        Wipe(token_->RefreshToken);
        Wipe(token_->IdToken);
    }
    token_ = std::move(token);
}

bool GoogleSession::Granted(std::string_view scope) const {
    std::string_view rest = scope_;
    while (true) {
        std::size_t blank = rest.find(' ');
        if (rest.substr(0, blank) == scope) return true;
        if (blank == std::string_view::npos) return false;
        rest.remove_prefix(blank + 1);
    }
}

GoogleSession::RefreshTurn::RefreshTurn(GoogleSession& session, std::stop_token stop) : session_(session) {
    std::unique_lock lock(session_.turnMutex_);
    if (!session_.turnFree_.wait(lock, stop, [&] { return !session_.turnTaken_; })) throw OperationCanceledException();
    session_.turnTaken_ = true;
}

GoogleSession::RefreshTurn::~RefreshTurn() {
    {
        std::lock_guard lock(session_.turnMutex_);
        session_.turnTaken_ = false;
    }
    session_.turnFree_.notify_one();
}

std::string GoogleSession::Serialize() const {
    std::string text(kVersion);
    text += '\0';
    text += clientId_;
    text += '\0';
    text += refreshToken_;
    text += '\0';
    text += scope_;
    return text;
}

}  // namespace tarnwick
