#include "mail/ImapClient.h"

#include <libetpan/libetpan.h>

#include <algorithm>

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
