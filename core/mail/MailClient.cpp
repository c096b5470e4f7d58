#include "mail/MailClient.h"

#include <algorithm>
#include <stdexcept>

#include "mail/MailErrors.h"

namespace tarnwick {

void MailClient::SetTimeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    if (wire_) wire_->SetTimeout(timeout);
}

bool MailClient::Announces(const std::string& mechanism) const {
    auto all = Mechanisms();
    return std::find(all.begin(), all.end(), mechanism) != all.end();
}

std::string MailClient::PasswordMechanism(const std::vector<std::string>& announced) {
    // Only mechanisms that need nothing but a user name and a password, strongest first. One name only:
    // libetpan writes it into the AUTHENTICATE/AUTH command as it is.
    static const char* const usable[] = {"SCRAM-SHA-256", "SCRAM-SHA-1", "PLAIN", "LOGIN"};
    for (const char* mechanism : usable)
        if (std::find(announced.begin(), announced.end(), mechanism) != announced.end()) return mechanism;
    return {};
}

void MailClient::ThrowCallFailure(bool authentication, std::string detail) const {
    if (wire_ && wire_->LastFault() != MailWire::Fault::None) wire_->ThrowFault();
    auto inner = std::make_exception_ptr(std::runtime_error(std::move(detail)));
    if (authentication) throw MailAuthenticationException(mailtext::LoginRefused, inner);
    throw MailCommandException(mailtext::ExchangeFailed, inner);
}

}  // namespace tarnwick
