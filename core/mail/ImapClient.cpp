#include "mail/ImapClient.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <memory>

#include "mail/ImapAnswer.h"
#include "mail/ImapNames.h"
#include "mail/MailErrors.h"
#include "text/Case.h"

namespace tarnwick {
ImapClient::~ImapClient() {
    if (session_ != nullptr) mailimap_free(session_);  // closes the stream, while the wire still lives
}

std::string ImapClient::Reply() const {
    return session_ != nullptr && session_->imap_response != nullptr ? session_->imap_response : "";
}

std::exception_ptr ImapClient::Refusal(std::exception_ptr inner) const {
    return std::make_exception_ptr(ImapCommandException(mailtext::ExchangeFailed, " imap=No", std::move(inner)));
}

bool ImapClient::Greet(mailstream* stream) {
    session_ = mailimap_new(0, nullptr);
    if (session_ == nullptr) throw std::bad_alloc();
    int r = mailimap_connect(session_, stream);
    return r == MAILIMAP_NO_ERROR_AUTHENTICATED || r == MAILIMAP_NO_ERROR_NON_AUTHENTICATED;
}

bool ImapClient::RequestStartTls() { return mailimap_starttls(session_) == MAILIMAP_NO_ERROR; }

void ImapClient::Goodbye() { mailimap_logout(session_); }

void ImapClient::Refresh(std::stop_token stop) {
    mailimap_capability_data* data = nullptr;
    int r = Call(stop, [&] { return mailimap_capability(session_, &data); });
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(false, "CAPABILITY: " + Reply());
    capabilities_.clear();
    mechanisms_.clear();
    for (clistiter* i = clist_begin(data->cap_list); i != nullptr; i = clist_next(i)) {
        auto* cap = static_cast<struct mailimap_capability*>(clist_content(i));
        if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && cap->cap_data.cap_auth_type != nullptr)
            mechanisms_.push_back(UpperInvariant(cap->cap_data.cap_auth_type));
        else if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name != nullptr)
            capabilities_.push_back(UpperInvariant(cap->cap_data.cap_name));
    }
    mailimap_capability_data_free(data);
}

void ImapClient::Authenticate(const std::string& user, const std::string& password, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    const std::string mechanism = PasswordMechanism(mechanisms_);
    if (mechanism.empty() && Has("LOGINDISABLED")) throw NotSupportedException(mailtext::FeatureMissing);
    int r = Call(stop, [&] {
        return mechanism.empty()
                   ? mailimap_login(session_, user.c_str(), password.c_str())
                   : mailimap_authenticate(session_, mechanism.c_str(), wire_->Host().c_str(), nullptr, nullptr,
                                           user.c_str(), user.c_str(), password.c_str(), nullptr);
    });
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(true, "login: " + Reply());
    Refresh(stop);  // servers announce more once logged in
}

void ImapClient::AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    int r = Call(stop, [&] { return mailimap_oauth2_authenticate(session_, user.c_str(), token.c_str()); });
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(true, "XOAUTH2: " + Reply());
    Refresh(stop);
}

std::string ImapClient::Command(std::stop_token stop, const std::string& what, std::string_view command) {
    return Receive(stop, what, Send(stop, command));
}

std::string ImapClient::Send(std::stop_token stop, std::string_view command) {
    if (!IsConnected() || session_->imap_stream == nullptr) throw InvalidOperationException();
    // The library numbers its own tags; ours have a prefix of their own, so the two never meet.
    std::string tag = "twk" + std::to_string(++tags_);
    const int r = Call(stop, [&] {
        mailstream* stream = session_->imap_stream;
        const std::string line = tag + " " + std::string(command) + "\r\n";
        return mailstream_write(stream, line.data(), line.size()) < 0 || mailstream_flush(stream) < 0 ? -1 : 0;
    });
    if (r != 0) ThrowCallFailure(false, "send");
    return tag;
}

std::string ImapClient::Receive(std::stop_token stop, const std::string& what, const std::string& tag) {
    if (!IsConnected() || session_->imap_stream == nullptr) throw InvalidOperationException();
    std::string answer, completion;
    const int r = Call(stop, [&] {
        mailstream* stream = session_->imap_stream;
        std::unique_ptr<MMAPString, void (*)(MMAPString*)> buffer(mmap_string_new(""), mmap_string_free);
        if (!buffer) throw std::bad_alloc();
        for (;;) {
            if (mailstream_read_line(stream, buffer.get()) == nullptr) return -1;
            const std::string_view read(buffer->str, buffer->len);
            if (read.starts_with(tag) && read.size() > tag.size() && read[tag.size()] == ' ') {
                completion = read.substr(tag.size() + 1);
                return 0;
            }
            answer += read;
            if (const std::optional<std::size_t> literal = AnnouncedLiteral(read)) {
                std::size_t got = answer.size();
                answer.resize(got + *literal);
                while (got < answer.size()) {
                    const ssize_t n = mailstream_read(stream, answer.data() + got, answer.size() - got);
                    if (n <= 0) return -1;
                    got += static_cast<std::size_t>(n);
                }
            }
        }
    });
    while (!completion.empty() && (completion.back() == '\n' || completion.back() == '\r')) completion.pop_back();
    if (r != 0 || !StartsWithAsciiIgnoreCase(completion, "OK")) ThrowCallFailure(false, what + ": " + completion);
    return answer;
}

ImapMailbox ImapClient::Open(const std::string& path, bool readOnly, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    int r = Call(stop, [&] {
        const std::string name = EncodeMailboxName(path);
        return readOnly ? mailimap_examine(session_, name.c_str()) : mailimap_select(session_, name.c_str());
    });
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(false, (readOnly ? "EXAMINE: " : "SELECT: ") + Reply());
    ImapMailbox box;
    box.Path = path;
    if (mailimap_selection_info* info = session_->imap_selection_info; info != nullptr) {
        box.UidValidity = info->sel_uidvalidity;
        box.UidNext = info->sel_uidnext;
        box.Exists = info->sel_exists;
        box.ReadOnly = info->sel_perm != MAILIMAP_MAILBOX_READWRITE;
        if (info->sel_perm_flags != nullptr)
            for (clistiter* i = clist_begin(info->sel_perm_flags); i != nullptr; i = clist_next(i)) {
                const auto* flag = static_cast<const mailimap_flag_perm*>(clist_content(i));
                if (flag != nullptr && flag->fl_type == MAILIMAP_FLAG_PERM_ALL) box.Keywords = true;
            }
    }
    return box;
}

}  // namespace tarnwick
