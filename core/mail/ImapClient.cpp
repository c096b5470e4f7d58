#include "mail/ImapClient.h"

#include <libetpan/libetpan.h>

#include <algorithm>

#include "mail/MailErrors.h"

namespace tarnwick {
namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); });
    return text;
}

}  // namespace

ImapClient::~ImapClient() {
    if (session_ != nullptr) mailimap_free(session_);  // closes the stream, while the wire still lives
}

std::string ImapClient::Reply() const {
    return session_ != nullptr && session_->imap_response != nullptr ? session_->imap_response : "";
}

void ImapClient::Connect(const std::string& host, int port, bool startTls, std::stop_token stop) {
    if (session_ != nullptr) throw InvalidOperationException();
    wire_ = std::make_unique<MailWire>(host, port, !startTls, timeout_, stop);
    session_ = mailimap_new(0, nullptr);
    if (session_ == nullptr) throw std::bad_alloc();
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mailimap_connect(session_, wire_->Stream());
        wire_->Release();
    }
    if (r != MAILIMAP_NO_ERROR_AUTHENTICATED && r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
        ThrowCallFailure(false, "greeting: " + Reply());
    connected_ = true;
    RefreshCapabilities(stop);
    if (!startTls || !Has("STARTTLS")) return;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mailimap_starttls(session_);
    }
    if (r != MAILIMAP_NO_ERROR) {
        if (wire_->LastFault() != MailWire::Fault::None) wire_->ThrowFault();
        return;  // refused: the client stays in clear and is refused by the caller
    }
    wire_->StartTls(stop);
    RefreshCapabilities(stop);  // what the server said in clear is not to be trusted
}

void ImapClient::RefreshCapabilities(std::stop_token stop) {
    mailimap_capability_data* data = nullptr;
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mailimap_capability(session_, &data);
    }
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(false, "CAPABILITY: " + Reply());
    capabilities_.clear();
    mechanisms_.clear();
    for (clistiter* i = clist_begin(data->cap_list); i != nullptr; i = clist_next(i)) {
        auto* cap = static_cast<struct mailimap_capability*>(clist_content(i));
        if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && cap->cap_data.cap_auth_type != nullptr)
            mechanisms_.push_back(Upper(cap->cap_data.cap_auth_type));
        else if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name != nullptr)
            capabilities_.push_back(Upper(cap->cap_data.cap_name));
    }
    mailimap_capability_data_free(data);
}

std::vector<std::string> ImapClient::Mechanisms() const { return mechanisms_; }

bool ImapClient::Has(const std::string& capability) const {
    return std::find(capabilities_.begin(), capabilities_.end(), Upper(capability)) != capabilities_.end();
}

void ImapClient::Authenticate(const std::string& user, const std::string& password, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    const std::string mechanism = PasswordMechanism(mechanisms_);
    if (mechanism.empty() && Has("LOGINDISABLED")) throw NotSupportedException(mailtext::FeatureMissing);
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mechanism.empty()
                ? mailimap_login(session_, user.c_str(), password.c_str())
                : mailimap_authenticate(session_, mechanism.c_str(), wire_->Host().c_str(), nullptr, nullptr,
                                        user.c_str(), user.c_str(), password.c_str(), nullptr);
    }
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(true, "login: " + Reply());
    RefreshCapabilities(stop);  // servers announce more once logged in
}

void ImapClient::AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = mailimap_oauth2_authenticate(session_, user.c_str(), token.c_str());
    }
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(true, "XOAUTH2: " + Reply());
    RefreshCapabilities(stop);
}

ImapMailbox ImapClient::Open(const std::string& path, bool readOnly, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    int r;
    {
        MailWire::CallScope scope(*wire_, stop);
        r = readOnly ? mailimap_examine(session_, path.c_str()) : mailimap_select(session_, path.c_str());
    }
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(false, (readOnly ? "EXAMINE: " : "SELECT: ") + Reply());
    ImapMailbox box;
    box.Path = path;
    if (mailimap_selection_info* info = session_->imap_selection_info; info != nullptr) {
        box.UidValidity = info->sel_uidvalidity;
        box.UidNext = info->sel_uidnext;
        box.Exists = info->sel_exists;
        box.ReadOnly = info->sel_perm != MAILIMAP_MAILBOX_READWRITE;
    }
    return box;
}

void ImapClient::Disconnect(std::stop_token stop) {
    if (!IsConnected()) return;
    {
        MailWire::CallScope scope(*wire_, stop);
        mailimap_logout(session_);
    }
    connected_ = false;
    ThrowIfCancelled(stop);
}

}  // namespace tarnwick
