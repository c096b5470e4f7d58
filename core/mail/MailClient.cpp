#include "mail/MailClient.h"

#include <algorithm>
#include <stdexcept>

#include "mail/MailErrors.h"
#include "text/Case.h"

namespace tarnwick {

void MailClient::SetTimeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    if (wire_) wire_->SetTimeout(timeout);
}

void MailClient::Connect(const std::string& host, int port, bool startTls, std::stop_token stop) {
    if (wire_) throw InvalidOperationException();
    wire_ = std::make_unique<MailWire>(host, port, !startTls, timeout_, stop);
    const bool greeted = Call(stop, [&] {
        bool ok = Greet(wire_->Stream());
        wire_->Release();  // the session owns the stream now, also when it closed it on failure
        return ok;
    });
    if (!greeted) ThrowCallFailure(false, "greeting: " + Reply());
    connected_ = true;
    Refresh(stop);
    if (!startTls || !OffersStartTls()) return;
    if (!Call(stop, [&] { return RequestStartTls(); })) {
        if (wire_->LastFault() != MailWire::Fault::None) wire_->ThrowFault();
        return;  // refused: the client stays in clear and is refused by the caller
    }
    wire_->StartTls(stop);
    Refresh(stop);  // what the server said in clear is not to be trusted (RFC 3207, 2595)
}

void MailClient::Disconnect(std::stop_token stop) {
    if (!IsConnected()) return;
    Call(stop, [&] { Goodbye(); });
    connected_ = false;
    ThrowIfCancelled(stop);
}

bool MailClient::Announces(const std::string& mechanism) const {
    return std::find(mechanisms_.begin(), mechanisms_.end(), UpperInvariant(mechanism)) != mechanisms_.end();
}

bool MailClient::Has(const std::string& capability) const {
    return std::find(capabilities_.begin(), capabilities_.end(), UpperInvariant(capability)) != capabilities_.end();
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
    if (authentication) throw MailAuthenticationException(mailtext::LoginRefused, "", inner);
    std::rethrow_exception(Refusal(inner));
}

}  // namespace tarnwick
