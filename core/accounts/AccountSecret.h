#pragma once
// The credentials of one account as the transport receives them: a Google session, a Microsoft session,
// or the two server passwords. At most one session is set; with a session both passwords are empty.
#include <memory>
#include <string>

#include "accounts/GoogleSession.h"
#include "accounts/MicrosoftSession.h"
#include "base/Bytes.h"

namespace tarnwick {

struct AccountSecret {
    std::shared_ptr<GoogleSession> Google;
    std::shared_ptr<MicrosoftSession> Microsoft;
    std::string IncomingSecret;
    std::string OutgoingSecret;

    AccountSecret() = default;
    AccountSecret(std::shared_ptr<GoogleSession> google, std::shared_ptr<MicrosoftSession> microsoft,
                  std::string incoming, std::string outgoing)
        : Google(std::move(google)), Microsoft(std::move(microsoft)), IncomingSecret(std::move(incoming)),
          OutgoingSecret(std::move(outgoing)) {}
    AccountSecret(const AccountSecret&) = default;
    AccountSecret(AccountSecret&&) = default;
    AccountSecret& operator=(const AccountSecret& other) {
        if (this != &other) {
            Wipe(IncomingSecret);
            Wipe(OutgoingSecret);
            Google = other.Google;
            Microsoft = other.Microsoft;
            IncomingSecret = other.IncomingSecret;
            OutgoingSecret = other.OutgoingSecret;
        }
        return *this;
    }
    AccountSecret& operator=(AccountSecret&& other) noexcept {
        if (this != &other) {
            Wipe(IncomingSecret);
            Wipe(OutgoingSecret);
            Google = std::move(other.Google);
            Microsoft = std::move(other.Microsoft);
            IncomingSecret = std::move(other.IncomingSecret);
            OutgoingSecret = std::move(other.OutgoingSecret);
        }
        return *this;
    }
    // The passwords are wiped with the record.
    ~AccountSecret() {
        Wipe(IncomingSecret);
        Wipe(OutgoingSecret);
    }
};

}  // namespace tarnwick
