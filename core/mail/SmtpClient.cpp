#include "mail/SmtpClient.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "mail/MailErrors.h"
#include "text/Case.h"

namespace tarnwick {
SmtpClient::~SmtpClient() {
    if (session_ != nullptr) mailsmtp_free(session_);
}

std::string SmtpClient::Reply() const {
    return session_ != nullptr && session_->response != nullptr ? session_->response : "";
}

std::exception_ptr SmtpClient::Refusal(std::exception_ptr inner) const {
    const int status = session_ != nullptr ? session_->response_code : 0;
    return std::make_exception_ptr(SmtpCommandException(mailtext::ExchangeFailed, status, "", std::move(inner)));
}

bool SmtpClient::Greet(mailstream* stream) {
    session_ = mailsmtp_new(0, nullptr);
    if (session_ == nullptr) throw std::bad_alloc();
    return mailsmtp_connect(session_, stream) == MAILSMTP_NO_ERROR;
}

bool SmtpClient::OffersStartTls() const { return (session_->esmtp & MAILSMTP_ESMTP_STARTTLS) != 0; }

bool SmtpClient::RequestStartTls() { return mailesmtp_starttls(session_) == MAILSMTP_NO_ERROR; }

void SmtpClient::Goodbye() { mailsmtp_quit(session_); }

void SmtpClient::Refresh(std::stop_token stop) {
    int r = Call(stop, [&] {
        // An address literal rather than the machine's name, which is nobody's business.
        int result = mailesmtp_ehlo_with_ip(session_, 1);
        return result == MAILSMTP_ERROR_NOT_IMPLEMENTED ? mailsmtp_helo_with_ip(session_, 1) : result;
    });
    if (r != MAILSMTP_NO_ERROR) ThrowCallFailure(false, "EHLO: " + Reply());
    // The EHLO reply lines, one keyword and its parameters a line ("AUTH PLAIN LOGIN", also "AUTH=...").
    capabilities_.clear();
    mechanisms_.clear();
    std::istringstream lines(Reply());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(UpperInvariant(line));
        std::string keyword;
        words >> keyword;
        if (keyword.rfind("AUTH=", 0) == 0) {
            mechanisms_.push_back(keyword.substr(5));
            keyword = "AUTH";
        } else if (keyword == "AUTH") {
            for (std::string mechanism; words >> mechanism;) mechanisms_.push_back(mechanism);
        }
        if (!keyword.empty()) capabilities_.push_back(keyword);
    }
    std::sort(mechanisms_.begin(), mechanisms_.end());
    mechanisms_.erase(std::unique(mechanisms_.begin(), mechanisms_.end()), mechanisms_.end());
}

void SmtpClient::Authenticate(const std::string& user, const std::string& password, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    const std::string mechanism = PasswordMechanism(mechanisms_);
    if (mechanism.empty()) throw NotSupportedException(mailtext::FeatureMissing);
    int r = Call(stop, [&] {
        return mailesmtp_auth_sasl(session_, mechanism.c_str(), wire_->Host().c_str(), nullptr, nullptr,
                                   user.c_str(), user.c_str(), password.c_str(), nullptr);
    });
    if (r != MAILSMTP_NO_ERROR) ThrowCallFailure(true, "AUTH: " + Reply());
}

void SmtpClient::AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    int r = Call(stop, [&] { return mailsmtp_oauth2_authenticate(session_, user.c_str(), token.c_str()); });
    if (r != MAILSMTP_NO_ERROR) ThrowCallFailure(true, "XOAUTH2: " + Reply());
}

}  // namespace tarnwick

namespace tarnwick {

void SmtpClient::Noop(std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    if (Call(stop, [&] { return mailsmtp_noop(session_); }) != MAILSMTP_NO_ERROR) ThrowCallFailure(false, "NOOP: " + Reply());
}

void SmtpClient::ThrowTransactionFailure(const std::string& command) const {
    if (wire_ && wire_->LastFault() != MailWire::Fault::None) wire_->ThrowFault();
    auto inner = std::make_exception_ptr(std::runtime_error(command + ": " + Reply()));
    // An error reply is the server's own answer (RFC 5321 4.2.1: 4yz and 5yz); anything else means the
    // answer could not be read as SMTP.
    const int status = session_ != nullptr ? session_->response_code : 0;
    if (status >= 400 && status < 600) throw SmtpCommandException(mailtext::ExchangeFailed, status, "", inner);
    throw MailLibraryException(mailtext::ExchangeFailed, " smtp=Protocol", inner);
}

void SmtpClient::SendMail(const std::string& from, const std::vector<std::string>& recipients,
                          std::span<const std::uint8_t> message, std::stop_token stop, const Progress& progress) {
    if (!IsConnected()) throw InvalidOperationException();
    if (Call(stop, [&] { return mailsmtp_mail(session_, from.c_str()); }) != MAILSMTP_NO_ERROR)
        ThrowTransactionFailure("MAIL FROM");
    for (const auto& recipient : recipients)
        if (Call(stop, [&] { return mailsmtp_rcpt(session_, recipient.c_str()); }) != MAILSMTP_NO_ERROR)
            ThrowTransactionFailure("RCPT TO");
    if (Call(stop, [&] { return mailsmtp_data(session_); }) != MAILSMTP_NO_ERROR) ThrowTransactionFailure("DATA");
    struct Context {
        const Progress* progress;
    } context{&progress};
    if (progress)
        mailsmtp_set_progress_callback(
            session_, [](std::size_t done, std::size_t total, void* c) { (*static_cast<Context*>(c)->progress)(done, total); },
            &context);
    // The library ends the content with CRLF "." CRLF itself: a final line end of the message is that CRLF,
    // so the server receives exactly the message's bytes.
    std::size_t size = message.size();
    if (size >= 2 && message[size - 2] == '\r' && message[size - 1] == '\n') size -= 2;
    const int r = Call(stop, [&] {
        return mailsmtp_data_message(session_, reinterpret_cast<const char*>(message.data()), size);
    });
    if (progress) mailsmtp_set_progress_callback(session_, nullptr, nullptr);
    if (r != MAILSMTP_NO_ERROR) ThrowTransactionFailure("message");
}

}  // namespace tarnwick
