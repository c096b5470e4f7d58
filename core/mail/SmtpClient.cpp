#include "mail/SmtpClient.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "mail/MailErrors.h"
#include "mail/ScramClient.h"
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
    if (ScramClient::ForMechanism(mechanism)) {
        // AUTH <mechanism> <initial response> (RFC 4954 4): challenges are "334 " and Base64, a 2xx reply
        // ends the exchange with a yes and any other reply with a no; only the last line of a reply
        // of several counts.
        ScramLogin(session_->stream, mechanism, "AUTH " + mechanism, AnyLength, user, password,
                   [](std::string_view line) -> SaslLine {
                       const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                                          std::isdigit(static_cast<unsigned char>(line[1])) &&
                                          std::isdigit(static_cast<unsigned char>(line[2]));
                       if (!coded) return {SaslLine::Failure};
                       if (line.size() > 3 && line[3] == '-') return {};
                       const std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
                       if (line.starts_with("334")) return {SaslLine::Challenge, text};
                       if (line[0] == '2') return {SaslLine::Success, text};
                       return {SaslLine::Failure};
                   },
                   stop);
        return;
    }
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

int SmtpClient::MailEightBit(const std::string& from) {
    session_->response_code = 0;  // no earlier reply may stand for this one
    const std::string command = "MAIL FROM:<" + from + "> BODY=8BITMIME\r\n";
    if (mailstream_write(session_->stream, command.data(), command.size()) !=
            static_cast<ssize_t>(command.size()) ||
        mailstream_flush(session_->stream) == -1)
        return MAILSMTP_ERROR_STREAM;
    // A reply of one or more lines, "250-..." then "250 ...".
    for (;;) {
        char* line = mailstream_read_line_remove_eol(session_->stream, session_->line_buffer);
        if (line == nullptr) return MAILSMTP_ERROR_STREAM;
        const std::size_t length = std::strlen(line);
        if (length < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
            !std::isdigit(static_cast<unsigned char>(line[1])) ||
            !std::isdigit(static_cast<unsigned char>(line[2])))
            return MAILSMTP_ERROR_UNEXPECTED_CODE;
        if (length > 3 && line[3] == '-') continue;
        session_->response_code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        mmap_string_assign(session_->response_buffer, length > 4 ? line + 4 : "");
        session_->response = session_->response_buffer->str;
        return session_->response_code / 100 == 2 ? MAILSMTP_NO_ERROR : MAILSMTP_ERROR_MAILBOX_UNAVAILABLE;
    }
}

int SmtpClient::WriteContent(const MessageSource& message, const Progress& progress) {
    // The library ends the content with CRLF "." CRLF itself: a final line end of the message is that
    // CRLF, so it is held back here.
    std::uint64_t size = message.Size();
    std::uint8_t tail[2] = {};
    if (size >= 2 && message.Read(size - 2, tail) == 2 && tail[0] == '\r' && tail[1] == '\n') size -= 2;
    std::vector<std::uint8_t> chunk(64 * 1024);
    bool lineStart = true;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t got =
            message.Read(done, std::span(chunk).first(std::min<std::uint64_t>(chunk.size(), size - done)));
        if (got == 0) return MAILSMTP_ERROR_STREAM;
        // Dot-stuffing (RFC 5321 4.5.2): a line that starts with "." gets one more.
        std::size_t from = 0;
        for (std::size_t i = 0; i < got; ++i) {
            if (lineStart && chunk[i] == '.') {
                if (mailstream_write(session_->stream, chunk.data() + from, i - from) < 0 ||
                    mailstream_write(session_->stream, ".", 1) < 0)
                    return MAILSMTP_ERROR_STREAM;
                from = i;
            }
            lineStart = chunk[i] == '\n';
        }
        if (mailstream_write(session_->stream, chunk.data() + from, got - from) < 0)
            return MAILSMTP_ERROR_STREAM;
        done += got;
        if (progress) progress(static_cast<std::size_t>(done), static_cast<std::size_t>(message.Size()));
    }
    // From here the server may take the message, whatever becomes of its reply.
    dataEnded_ = true;
    const int r = mailsmtp_data_message(session_, "", 0);
    if (r == MAILSMTP_NO_ERROR && progress)
        progress(static_cast<std::size_t>(message.Size()), static_cast<std::size_t>(message.Size()));
    return r;
}

void SmtpClient::SendMail(const std::string& from, const std::vector<std::string>& recipients,
                          const MessageSource& message, bool eightBit, std::stop_token stop,
                          const Progress& progress) {
    dataEnded_ = false;
    if (!IsConnected()) throw InvalidOperationException();
    // Written into commands as they are: nothing in them may end a command.
    auto writable = [](const std::string& address) {
        return !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x21 || c == 0x7F || c == '<' || c == '>';
        });
    };
    if (!writable(from) || !std::all_of(recipients.begin(), recipients.end(), writable))
        throw FormatException();
    if (Call(stop, [&] { return eightBit ? MailEightBit(from) : mailsmtp_mail(session_, from.c_str()); }) !=
        MAILSMTP_NO_ERROR)
        ThrowTransactionFailure("MAIL FROM");
    for (const auto& recipient : recipients)
        if (Call(stop, [&] { return mailsmtp_rcpt(session_, recipient.c_str()); }) != MAILSMTP_NO_ERROR)
            ThrowTransactionFailure("RCPT TO");
    if (Call(stop, [&] { return mailsmtp_data(session_); }) != MAILSMTP_NO_ERROR)
        ThrowTransactionFailure("DATA");
    if (Call(stop, [&] { return WriteContent(message, progress); }) != MAILSMTP_NO_ERROR)
        ThrowTransactionFailure("message");
}

}  // namespace tarnwick
