#pragma once
// The state of the account form (pages 3 and 4 of the router) and its rules that need no widgets: the
// default ports and how the protocol and TLS pickers reset them, whether one password serves both
// servers, and what the main button tests (or the notice that stops it before any network work). The
// window holds one AccountForm; its pages read and change it, tests drive it directly.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/MailSettings.h"
#include "accounts/Profile.h"
#include "base/DeadlineThread.h"

namespace tarnwick {

// The contacts and calendar services offered for the account being set up.
enum class ServiceKind { Contacts, Calendar };
struct ServiceEntry {
    bool Enabled = false;
    bool Available = false;
    std::string Status;
};

// One server test or provider sign-in: "Annuler", leaving the page and the time limit all stop the same
// source, which the transport passes down to its blocking socket calls.
class Verification {
public:
    explicit Verification(std::chrono::milliseconds limit)
        : deadline_(DeadlineThread::Shared().After(limit, source_)) {}
    Verification(const Verification&) = delete;
    Verification& operator=(const Verification&) = delete;
    std::stop_token Token() const { return source_.get_token(); }
    void Cancel() { source_.request_stop(); }
    bool Cancelled() const { return source_.stop_requested(); }
    // The time limit starts again from now (a sign-in that reached its servers' test); the earlier one
    // is forgotten.
    void Restart(std::chrono::milliseconds limit) { deadline_ = DeadlineThread::Shared().After(limit, source_); }

private:
    std::stop_source source_;
    DeadlineThread::Registration deadline_;  // last: cancelled before the source goes
};

struct AccountForm {
    static constexpr std::chrono::milliseconds kCheckLimit{65'000};
    // Entry 1 of the account palette: the colour of a freshly built profile.
    static constexpr std::string_view kFirstTone = "#2563EB";

    int AccountIndex = -1;  // the edited account, -1 for a new one
    std::string AddressText;
    bool UsePop = false;
    std::string IncomingHost, OutgoingHost;
    std::string IncomingPort = "993", OutgoingPort = "465";  // as typed, parsed only when testing
    bool IncomingStartTls = false, OutgoingStartTls = false;
    std::string IncomingLogin, OutgoingLogin;  // empty: the address is the login
    bool AddressPending = true;
    bool EditDetected = false;
    std::optional<MailSettings> Detected;
    bool GoogleMode = false, GoogleDirectory = false, GoogleAppPassword = false, MicrosoftMode = false;
    bool SavePassword = false;
    bool Verifying = false;
    std::shared_ptr<Verification> VerificationCancel;
    std::optional<Profile> VerifiedProfile;
    std::optional<AccountSecret> VerifiedSecret;
    std::string AccountName = "Perso";
    std::string AccountTone = std::string(kFirstTone);
    std::map<ServiceKind, ServiceEntry> ServiceChoices;
    // The running server search of the address step, none when no search runs. A finishing search
    // touches the form only while its own source is still this one.
    std::shared_ptr<Verification> DiscoveryCancel;
    static constexpr std::chrono::milliseconds kDiscoveryLimit{10'000};

    // The incoming port of a protocol and TLS mode: IMAP 993/143, POP3 995/110 (direct TLS/STARTTLS).
    static std::string IncomingDefault(bool pop, bool startTls);
    // SMTP: 465 with direct TLS, 587 with STARTTLS.
    static std::string OutgoingDefault(bool startTls);
    // The pickers: each sets its flag and resets its row's port, overwriting a typed one.
    void PickProtocol(bool pop);
    void PickIncomingTls(bool startTls);
    void PickOutgoingTls(bool startTls);

    // Whether "Même mot de passe pour l’envoi" starts checked. stored: the edited account's credentials
    // in memory, if any.
    bool SamePasswordStarts(const AccountSecret* stored) const;
    // "Même mot de passe pour l’envoi" as the user last set it on this form, if they did.
    std::optional<bool> SamePassword;
    // A port as typed: a 32-bit integer, white space around it and a sign allowed.
    static std::optional<std::int32_t> ParsePort(std::string_view text);

    struct Check {
        Profile Account;
        AccountSecret Secret;
    };
    // What the main button tests: the profile (labelled with its address, in the first palette colour)
    // and the credentials; or the French notice that stops the test before any network work. stored:
    // the accounts of the open store (none without one), for the duplicate check of a new account.
    // In Google app-password mode, typed without edited servers, the password loses its spaces.
    std::variant<std::string, Check> PrepareCheck(std::string password, std::string sendingPassword,
                                                  bool samePassword, const std::vector<Profile>& stored) const;

    // The detected servers were built from DNS records and at least one of them lies outside the domain
    // of the address the user typed (the records' own login could name any domain). Never in Google
    // app-password mode, whose servers are Google's own.
    bool ExternalDnsServer() const;
    // host is domain or a name under it, letter case ignored.
    static bool UnderDomain(std::string_view host, std::string_view domain);
    // Fills the server fields from a search's result: logins equal to the address become empty (the
    // address is the login), and the address step is done.
    void TakeDetected(MailSettings settings);
    // Back to the address step: the search's servers and logins go, the address and protocol stay.
    void ResetToAddress(bool savePassword);

    // The name a new account is offered: the address up to its first at sign.
    std::string SuggestedName() const;
};

}  // namespace tarnwick
