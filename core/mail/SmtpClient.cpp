#include "mail/SmtpClient.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <sstream>

#include "mail/MailErrors.h"

namespace tarnwick {
namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); });
    return text;
}

}  // namespace

SmtpClient::~SmtpClient() {
    if (session_ != nullptr) mailsmtp_free(session_);
}

std::string SmtpClient::Reply() const {
    return session_ != nullptr && session_->response != nullptr ? session_->response : "";
}

void SmtpClient::Connect(const std::string& host, int port, bool startTls, std::stop_token stop) {
    if (session_ != nullptr) throw InvalidOperationException();
    wire_ = std::make_unique<MailWire>(host, port, !startTls, timeout_, stop);
    session_ = mailsmtp_new(0, nullptr);
    if (session_ == nullptr) throw std::bad_alloc();
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mailsmtp_connect(session_, wire_->Stream());
        wire_->Release();
    }
    if (r != MAILSMTP_NO_ERROR) ThrowCallFailure(false, "greeting: " + Reply());
    connected_ = true;
    Hello(stop);
    if (!startTls || !(session_->esmtp & MAILSMTP_ESMTP_STARTTLS)) return;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mailesmtp_starttls(session_);
    }
    if (r != MAILSMTP_NO_ERROR) {
        if (wire_->LastFault() != MailWire::Fault::None) wire_->ThrowFault();
        return;  // refused: the client stays in clear and is refused by the caller
    }
    wire_->StartTls(stop);
    Hello(stop);  // RFC 3207: forget everything learnt in clear and greet again
}

void SmtpClient::Hello(std::stop_token stop) {
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        // An address literal rather than the machine's name, which is nobody's business.
        r = mailesmtp_ehlo_with_ip(session_, 1);
        if (r == MAILSMTP_ERROR_NOT_IMPLEMENTED) r = mailsmtp_helo_with_ip(session_, 1);
    }
    if (r != MAILSMTP_NO_ERROR) ThrowCallFailure(false, "EHLO: " + Reply());
    // The EHLO reply lines, one keyword and its parameters a line ("AUTH PLAIN LOGIN", also "AUTH=...").
    extensions_.clear();
    mechanisms_.clear();
    std::istringstream lines(Reply());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(Upper(line));
        std::string keyword;
        words >> keyword;
        if (keyword.rfind("AUTH=", 0) == 0) {
            mechanisms_.push_back(keyword.substr(5));
            keyword = "AUTH";
        } else if (keyword == "AUTH") {
            for (std::string mechanism; words >> mechanism;) mechanisms_.push_back(mechanism);
        }
        if (!keyword.empty()) extensions_.push_back(keyword);
    }
    std::sort(mechanisms_.begin(), mechanisms_.end());
    mechanisms_.erase(std::unique(mechanisms_.begin(), mechanisms_.end()), mechanisms_.end());
}

bool SmtpClient::Has(const std::string& extension) const {
    return std::find(extensions_.begin(), extensions_.end(), Upper(extension)) != extensions_.end();
}

void SmtpClient::Authenticate(const std::string& user, const std::string& password, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    const std::string mechanism = PasswordMechanism(mechanisms_);
    if (mechanism.empty()) throw NotSupportedException(mailtext::FeatureMissing);
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mailesmtp_auth_sasl(session_, mechanism.c_str(), wire_->Host().c_str(), nullptr, nullptr,
                                user.c_str(), user.c_str(), password.c_str(), nullptr);
    }
    if (r != MAILSMTP_NO_ERROR) ThrowCallFailure(true, "AUTH: " + Reply());
}

void SmtpClient::AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mailsmtp_oauth2_authenticate(session_, user.c_str(), token.c_str());
    }
    if (r != MAILSMTP_NO_ERROR) ThrowCallFailure(true, "XOAUTH2: " + Reply());
}

void SmtpClient::Disconnect(std::stop_token stop) {
    if (!IsConnected()) return;
    {
        MailWire::CallScope scope(*wire_, stop);
        mailsmtp_quit(session_);
    }
    connected_ = false;
    ThrowIfCancelled(stop);
}

}  // namespace tarnwick
