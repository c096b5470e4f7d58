/*
 * Holds the state of a mail account form and turns it into an account ready to be checked.
 * TakeDetected fills both servers from found settings, the Pick methods switch protocol or
 * encryption and reset the matching port, and ResetToAddress drops the server details again.
 * PrepareCheck reads that state without changing it and returns either a message for the user or a
 * Check. Ports stay text until then, so a half-typed value can sit in the form.
 */
#include "onboarding/AccountForm.h"

#include <charconv>

#include "base/Errors.h"
#include "discovery/MailDiscovery.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An empty login stands for the address itself, so the endpoint always takes one of the two;
// TakeDetected stores logins by the same convention.
Endpoint Server(const std::string& host, std::int32_t port, bool startTls, const std::string& login,
                const std::string& address) {
    return Endpoint{host, port, startTls, login.empty() ? address : login};
}

}  // namespace

std::string AccountForm::IncomingDefault(bool pop, bool startTls) {
    if (pop) return startTls ? "110" : "995";
    return startTls ? "143" : "993";
}

std::string AccountForm::OutgoingDefault(bool startTls) { return startTls ? "587" : "465"; }

// Overwrites whatever port was typed: with TLS from the start, 1993 becomes 995 on a switch to
// POP. The encryption choice is kept and decides which default applies.
void AccountForm::PickProtocol(bool pop) {
    UsePop = pop;
    IncomingPort = IncomingDefault(UsePop, IncomingStartTls);
}

void AccountForm::PickIncomingTls(bool startTls) {
    IncomingStartTls = startTls;
    IncomingPort = IncomingDefault(UsePop, IncomingStartTls);
}

void AccountForm::PickOutgoingTls(bool startTls) {
    OutgoingStartTls = startTls;
    OutgoingPort = OutgoingDefault(OutgoingStartTls);
}

// The order decides. A value already set in SamePassword wins, then edited settings or servers
// that differ in host or login start with two passwords. Matching detected servers start with one;
// failing that, only an existing account whose two stored secrets are equal does, so a new account
// typed by hand starts with two.
bool AccountForm::SamePasswordStarts(const AccountSecret* stored) const {
    if (SamePassword) return *SamePassword;
    if (EditDetected) return false;
    if (IncomingHost != OutgoingHost || IncomingLogin != OutgoingLogin) return false;
    if (Detected) return true;
    return AccountIndex >= 0 && stored != nullptr && stored->IncomingSecret == stored->OutgoingSecret;
}

// Accepts blanks around the number and one sign, so " +993 " gives 993, while "99x" and an empty
// text give nullopt. A result is only known to fit 32 bits: "-1" parses to -1.
std::optional<std::int32_t> AccountForm::ParsePort(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    // The sign is taken off by hand because from_chars refuses a leading plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Digits only from here: from_chars would take a second sign.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    // Checked after the sign is applied, in 64 bits, so -2147483648 passes and 2147483648 does
    // not.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::variant<std::string, AccountForm::Check> AccountForm::PrepareCheck(std::string password,
                                                                        std::string sendingPassword,
                                                                        bool samePassword,
                                                                        const std::vector<Profile>& stored) const {
    // Google shows app passwords in groups of four separated by blanks; the servers want them joined.
    if (GoogleAppPassword && !EditDetected) std::erase(password, ' ');
    // Must follow the joining above, so that both servers get "abcdefgh" and not "abcd efgh".
    if (samePassword) sendingPassword = password;
    const auto incoming = ParsePort(IncomingPort);
    const auto outgoing = ParsePort(OutgoingPort);
    // Every refusal from here on wipes both passwords before it returns.
    if (!incoming || !outgoing || password.empty() || sendingPassword.empty()) {
        Wipe(password);
        Wipe(sendingPassword);
        if (Detected && !EditDetected)
            return std::string(samePassword ? "Saisissez votre mot de passe." : "Saisissez les deux mots de passe.");
        return std::string("Renseignez les ports et les mots de passe des deux serveurs.");
    }
    Check check;
    check.Account.Address = AddressText;
    check.Account.Pop = UsePop;
    check.Account.Incoming = Server(IncomingHost, *incoming, IncomingStartTls, IncomingLogin, AddressText);
    check.Account.Outgoing = Server(OutgoingHost, *outgoing, OutgoingStartTls, OutgoingLogin, AddressText);
    check.Account.Label = AddressText;
    check.Account.Color = std::string(kFirstTone);
    // Both refusals throw, so one handler wipes the passwords and passes the message on.
    try {
        // The profile's own refusal names only the field; the form says what is wrong with it.
        if (!IsBareMailAddress(AddressText)) throw ArgumentException("Adresse e-mail incorrecte.");
        check.Account.Validate();
    } catch (const ArgumentException& refused) {
        Wipe(password);
        Wipe(sendingPassword);
        return refused.Message();
    }
    // Only a new account is compared with the stored ones; an existing one would match itself.
    if (AccountIndex < 0)
        for (const Profile& account : stored)
            if (EqualsIgnoreCase(account.Address, AddressText)) {
                Wipe(password);
                Wipe(sendingPassword);
                return std::string("Adresse déjà configurée. Ouvrez État des comptes pour la reconnecter.");
            }
    check.Secret = AccountSecret(nullptr, nullptr, password, sendingPassword);
    // A moved short string would leave its characters behind in the local buffer.
    Wipe(password);
    Wipe(sendingPassword);
    return check;
}

// The dot before the suffix keeps whole labels: "mail.example.org" is under "example.org",
// "badexample.org" is not. The host must be longer than the domain, or the index would wrap below
// zero.
bool AccountForm::UnderDomain(std::string_view host, std::string_view domain) {
    if (domain.empty()) return false;
    if (EqualsAsciiIgnoreCase(host, domain)) return true;
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           EndsWithAsciiIgnoreCase(host, domain);
}

// One server outside the address's domain is enough for true.
bool AccountForm::ExternalDnsServer() const {
    if (GoogleAppPassword || !Detected || Detected->Source != DiscoverySource::Dns) return false;
    // The domain the user vouched for is the one of the address typed; the login DNS gave is no proof.
    std::string_view domain = AddressText;
    if (const auto at = domain.rfind('@'); at != std::string_view::npos) domain.remove_prefix(at + 1);
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    const std::string ascii = MailDiscovery::Host(domain).value_or(AsciiLower(domain));
    return !UnderDomain(Detected->Incoming.Host, ascii) || !UnderDomain(Detected->Outgoing.Host, ascii);
}

void AccountForm::TakeDetected(MailSettings settings) {
    // A login equal to the address is stored empty, so it follows AddressText, which must be set
    // before this runs.
    const auto login = [this](const std::string& found) { return found == AddressText ? std::string() : found; };
    IncomingHost = settings.Incoming.Host;
    IncomingPort = std::to_string(settings.Incoming.Port);
    IncomingStartTls = settings.Incoming.StartTls;
    IncomingLogin = login(settings.Incoming.Login);
    OutgoingHost = settings.Outgoing.Host;
    OutgoingPort = std::to_string(settings.Outgoing.Port);
    OutgoingStartTls = settings.Outgoing.StartTls;
    OutgoingLogin = login(settings.Outgoing.Login);
    // The move comes last because the lines above still read settings.
    Detected = std::move(settings);
    AddressPending = false;
}

// AddressText and UsePop survive. Clearing SamePassword lets SamePasswordStarts decide afresh.
void AccountForm::ResetToAddress(bool savePassword) {
    AddressPending = true;
    SavePassword = savePassword;
    EditDetected = false;
    Detected.reset();
    SamePassword.reset();
    IncomingLogin.clear();
    OutgoingLogin.clear();
    IncomingHost.clear();
    OutgoingHost.clear();
    IncomingStartTls = OutgoingStartTls = false;
    IncomingPort = UsePop ? "995" : "993";
    OutgoingPort = "465";
}

std::string AccountForm::SuggestedName() const { return AddressText.substr(0, AddressText.find('@')); }

}  // namespace tarnwick
