#include "mail/Pop3Client.h"

#include <libetpan/libetpan.h>

#include <algorithm>

#include "base/Bytes.h"
#include "base/Encoding.h"
#include "mail/MailErrors.h"
#include "mail/ScramClient.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// libetpan's POP3 session state once logged in (its private POP3_STATE_TRANSACTION): our own XOAUTH2
// exchange runs beside the library, which must then see the session as logged in.
constexpr int kTransactionState = 2;

std::string_view Trimmed(std::string_view text) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    return text;
}

}  // namespace

Pop3Client::~Pop3Client() {
    if (session_ != nullptr) mailpop3_free(session_);
}

std::string Pop3Client::Reply() const {
    return session_ != nullptr && session_->pop3_response != nullptr ? session_->pop3_response : "";
}

std::exception_ptr Pop3Client::Refusal(std::exception_ptr inner) const {
    // An answer in words ("-ERR ..."): the server turned this command down, and the log keeps why.
    if (refused_ && !Faulted())
        return std::make_exception_ptr(
            Pop3RefusedException(mailtext::CommandRefused, RefusalDetail(Reply(), "pop3=Err"), std::move(inner)));
    return std::make_exception_ptr(Pop3CommandException(mailtext::ExchangeFailed, " pop3=Err", std::move(inner)));
}

bool Pop3Client::Refused(int status) {
    return status == MAILPOP3_ERROR_DENIED || status == MAILPOP3_ERROR_CANT_LIST || status == MAILPOP3_ERROR_NO_SUCH_MESSAGE;
}

bool Pop3Client::Greet(mailstream* stream) {
    session_ = mailpop3_new(0, nullptr);
    if (session_ == nullptr) throw std::bad_alloc();
    return mailpop3_connect(session_, stream) == MAILPOP3_NO_ERROR;
}

bool Pop3Client::RequestStartTls() { return mailpop3_stls(session_) == MAILPOP3_NO_ERROR; }

void Pop3Client::Goodbye() { mailpop3_quit(session_); }

void Pop3Client::Refresh(std::stop_token stop) {
    clist* list = nullptr;
    int r = Call(stop, [&] { return mailpop3_capa(session_, &list); });
    capabilities_.clear();
    mechanisms_.clear();
    if (r == MAILPOP3_ERROR_CAPA_NOT_SUPPORTED) return;  // an old server: no capabilities known
    if (r != MAILPOP3_NO_ERROR) {
        refused_ = Refused(r);
        ThrowCallFailure(false, "CAPA: " + Reply());
    }
    for (clistiter* i = clist_begin(list); i != nullptr; i = clist_next(i)) {
        auto* cap = static_cast<struct mailpop3_capa*>(clist_content(i));
        std::string name = UpperInvariant(cap->cap_name != nullptr ? cap->cap_name : "");
        capabilities_.push_back(name);
        if (name != "SASL" || cap->cap_param == nullptr) continue;
        for (clistiter* p = clist_begin(cap->cap_param); p != nullptr; p = clist_next(p))
            mechanisms_.push_back(UpperInvariant(static_cast<char*>(clist_content(p))));
    }
    mailpop3_capa_resp_free(list);
}

void Pop3Client::Authenticate(const std::string& user, const std::string& password, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    const std::string mechanism = PasswordMechanism(mechanisms_);
    if (ScramClient::ForMechanism(mechanism)) {
        // AUTH <mechanism> [initial response] (RFC 5034 4): challenges are "+ " and Base64, the exchange
        // ends with +OK or -ERR. The initial response goes on the command while the line stays within
        // the 255 octets a server must take, its CRLF included.
        ScramLogin(session_->pop3_stream, mechanism, "AUTH " + mechanism, 253, user, password,
                   [](std::string_view line) -> SaslLine {
                       if (line.starts_with("+OK")) return {SaslLine::Success, Trimmed(line.substr(3))};
                       if (line.starts_with("+")) return {SaslLine::Challenge, Trimmed(line.substr(1))};
                       return {SaslLine::Failure};
                   },
                   stop);
        session_->pop3_state = kTransactionState;
        return;
    }
    int r = Call(stop, [&] {
        return mechanism.empty()
                   ? mailpop3_login(session_, user.c_str(), password.c_str())
                   : mailpop3_auth(session_, mechanism.c_str(), wire_->Host().c_str(), nullptr, nullptr,
                                   user.c_str(), user.c_str(), password.c_str(), nullptr);
    });
    if (r != MAILPOP3_NO_ERROR) ThrowCallFailure(true, "login: " + Reply());
}

void Pop3Client::AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    // libetpan has no XOAUTH2 for POP3: one AUTH line with the initial response (RFC 5034 section 4).
    std::string blob = "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
    std::string line = "AUTH XOAUTH2 " +
                       Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size())) + "\r\n";
    Wipe(blob);
    mailstream* stream = session_->pop3_stream;
    MMAPString* buffer = mmap_string_new("");
    bool accepted = false;
    std::string reply;
    {
        MailWire::CallScope scope(*wire_, stop);
        bool sent = mailstream_write(stream, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                    mailstream_flush(stream) == 0;
        char* answer = sent ? mailstream_read_line_remove_eol(stream, buffer) : nullptr;
        if (answer != nullptr && answer[0] == '+' && answer[1] == ' ') {
            // A refusal comes as a challenge holding the error; an empty line ends the exchange.
            sent = mailstream_write(stream, "\r\n", 2) == 2 && mailstream_flush(stream) == 0;
            answer = sent ? mailstream_read_line_remove_eol(stream, buffer) : nullptr;
        }
        if (answer != nullptr) {
            reply = answer;
            accepted = reply.rfind("+OK", 0) == 0;
        }
    }
    Wipe(line);
    mmap_string_free(buffer);
    if (!accepted) ThrowCallFailure(true, "XOAUTH2: " + reply);
    session_->pop3_state = kTransactionState;
}

}  // namespace tarnwick
