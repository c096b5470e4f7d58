#include "cloud/CloudWizard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "base/ReleaseChannel.h"
#include "cloud/InboxCloud.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "shell/DesktopDialogs.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "text/Case.h"
#include "text/Mime.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

constexpr int kWelcomeRoute = 1, kCloudRoute = 28;
constexpr const char* kBusy = "Synchronisation en cours. Réessayez dans un instant.";
constexpr const char* kLocalMode = "Ce serveur n’a pas encore reçu la mise à jour Cloud. Vous pouvez utiliser le mode local.";

// The length a user sees: code points, not bytes.
std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(QString::fromStdString(text).toUcs4().size());
}

}  // namespace

// One run of the code-mail search: the page's token and the challenge it looks for.
struct CloudWizard::Search {
    std::stop_token token;
    MailChallenge challenge;
    std::shared_ptr<const MailTransport> transport;
};

CloudWizard::CloudWizard(WindowServices& window, WizardFeatures features)
    : startDetached([](const QString& program, const QStringList& arguments) {
          return QProcess::startDetached(program, arguments);
      }),
      saveFile([this](const QString& title, const QString& suggested) {
          return DesktopDialogs::ReplaceableFile(&window_.Surface(), title, suggested, window_.Language());
      }),
      copyText([](const QString& text) { QGuiApplication::clipboard()->setText(text); }),
      window_(window),
      features_(std::move(features)) {
    // "--view 1 --wizard N" (a preview): the wizard opens on page N; "2-search" is the code page's
    // search form.
    const auto& args = window_.Options().Args;
    const auto at = std::find(args.begin(), args.end(), "--wizard");
    if (window_.Options().DemoMode && at != args.end() && at + 1 != args.end()) {
        const std::string& value = *(at + 1);
        previewSearch_ = value == "2-search";
        try {
            CurrentWizardPage = previewSearch_ ? 2 : std::stoi(value);
        } catch (const std::exception&) {
            CurrentWizardPage = 0;
        }
        ManualCode = CurrentWizardPage == 2 && !previewSearch_;
        RecoverMode = CurrentWizardPage == 6 || CurrentWizardPage == 7;
        if (CurrentWizardPage == 2) WizardAddress = "claire@example.ch";
        if (CurrentWizardPage == 5) {
            PairingSecret = HexUpper(RandomBytes(16));
            PairingExpiry = Clock::time_point::max();
        }
        if (CurrentWizardPage == 4 || CurrentWizardPage == 7) {
            WizardAddress = "claire@example.ch";
            if (CurrentWizardPage == 4) RecoveryKey = CloudDevice::NewRecovery();
        }
        if (CurrentWizardPage == 9) ApprovalCode = HexUpper(RandomBytes(16));
    }
}

CloudWizard::~CloudWizard() {
    if (WizardCancel) WizardCancel->request_stop();
}

std::string CloudWizard::Trimmed(std::string_view text) {
    const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

bool CloudWizard::HasAccounts() const { return window_.StoreBound() && !window_.Accounts().empty(); }

bool CloudWizard::Registered() const {
    const InboxCloud& c = features_.cloud;
    return c.CurrentDevice || c.IdentityUnreadable || c.OtherServer;
}

bool CloudWizard::AwaitingSelection() const {
    const InboxCloud& c = features_.cloud;
    return c.CurrentDevice && c.CurrentDevice->AwaitingSelection;
}

void CloudWizard::Redraw() {
    if (window_.Page() == kWelcomeRoute) window_.Draw();
}

void CloudWizard::Error(const std::string& french) { window_.Notify(window_.T(french).toStdString(), true); }

void CloudWizard::Inform(const std::string& text) { window_.Notify(text, false); }

bool CloudWizard::WizardTest() const { return window_.Options().Has("--onboarding-test"); }

std::string CloudWizard::PairingDeviceName() const { return features_.cloud.deviceName(); }

// ---- Navigation

void CloudWizard::OpenWizard(int page) {
    if (WizardBusy || features_.cloud.CloudBusy || features_.cloud.HistoryRestoring) return Error(kBusy);
    if (Registered() && (page == 1 || page == 5)) {
        if (HasAccounts()) return window_.Go(kCloudRoute);
        return Error("Un appareil est déjà enregistré. Vérifiez les paramètres Cloud.");
    }
    CancelWizard();
    if (page == 1 && HasAccounts()) WizardAddress = window_.Accounts().front().Address;
    WizardPage(page);
}

void CloudWizard::WizardPage(int page) {
    if (WizardCancel) WizardCancel->request_stop();
    WizardCancel = std::make_unique<std::stop_source>();
    CurrentWizardPage = page;
    // The account form is one builder: page 6 is the recovery's.
    if (page == 1 || page == 6) RecoverMode = page == 6;
    if (page == 5) {
        PairingSecret = HexUpper(RandomBytes(16));
        PairingExpiry = features_.cloud.now() + std::chrono::minutes(5);
    }
    if (window_.Page() == kWelcomeRoute) window_.Draw();
    else window_.Go(kWelcomeRoute);
    if (page == 2 && !ManualCode) DetectCode(WizardCancel->get_token());
    if (page == 5) WaitForPair(WizardCancel->get_token());
}

void CloudWizard::LeaveWizard() {
    if (WizardBusy) return;
    if (CurrentWizardPage == 11 && AwaitingSelection()) return;
    CancelWizard();
    if (HasAccounts()) return window_.Go(kCloudRoute);
    WizardPage(features_.cloud.CurrentDevice ? 10 : 0);
}

void CloudWizard::CancelWizard() {
    if (WizardCancel) WizardCancel->request_stop();
    WizardCancel.reset();
    for (std::string* field : {&WizardPassword, &WizardPasswordConfirmation, &WizardCode, &RecoveryKey,
                               &RecoveryKeyCheck, &PairingSecret, &PairingCodeInput, &ApprovalCode})
        field->clear();
    WizardChallenge.reset();
    WizardVerification.reset();
    RecoverMode = ResetPassword = AddingMailbox = ManualCode = false;
    CurrentWizardPage = 0;
}

// ---- Steps

int CloudWizard::SecondsLeft(Clock::time_point now, Clock::time_point until) {
    const double left = std::chrono::duration<double>(until - now).count();
    return std::max(1, static_cast<int>(std::ceil(left)));
}

std::string CloudWizard::StepFailure(const std::exception_ptr& failure, int page, bool recover) {
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledException&) {
        return "Délai dépassé. Réessayez.";
    } catch (const TimeoutException&) {
        return "Délai dépassé. Réessayez.";
    } catch (const HttpRequestException& http) {
        switch (http.StatusCode()) {
            case 401:
                return page == 2 ? "Code incorrect ou expiré." : "Vérifiez votre mot de passe ou le code d’association.";
            case 403: return "Accès refusé. Vérifiez le réseau et l’ouverture des inscriptions.";
            case 404:
            case 405: return kLocalMode;
            case 409:
                return recover ? "Aucun compte vérifié pour cette adresse."
                               : "Cette adresse est déjà vérifiée. Choisissez la connexion au Cloud.";
            case 503: return "Envoi du code impossible. Vous pouvez réessayer.";
            default: return "Connexion Cloud impossible. Vérifiez la connexion et réessayez.";
        }
    } catch (const CryptographicException&) {
        return "La clé ne permet pas de déverrouiller ce coffre.";
    } catch (const FormatException&) {
        return "Vérifiez les caractères du code ou de la clé.";
    } catch (...) {
        if (page == 8) return "Caméra indisponible. Saisissez le code affiché sur le nouvel appareil.";
        return "Opération interrompue. Vérifiez le serveur et les données de cet appareil.";
    }
}

void CloudWizard::WizardTask(CloudOperation work, bool paced) {
    InboxCloud& cloud = features_.cloud;
    if (WizardBusy || cloud.CloudBusy) return;
    if (paced && cloud.now() < cloud.PausedUntil) {
        return window_.Notify(cloud.DelayMessage(SecondsLeft(cloud.now(), cloud.PausedUntil)), true);
    }
    WizardBusy = true;
    Redraw();
    const std::source_location site = std::source_location::current();
    auto ended = std::make_shared<bool>(false);
    const auto finish = [this, paced, ended, site](std::exception_ptr failure) {
        if (std::exchange(*ended, true)) return;
        InboxCloud& c = features_.cloud;
        if (!failure) {
            if (paced) c.BackoffSeconds = 15;
        } else {
            if (c.Window().diagnostic) c.Window().diagnostic("cloud.wizard", failure, site);
            try {
                std::rethrow_exception(failure);
            } catch (const CloudThrottleException& throttle) {
                WizardLimit(throttle);
            } catch (...) {
                Error(StepFailure(failure, CurrentWizardPage, RecoverMode));
            }
        }
        WizardBusy = false;
        Redraw();
    };
    try {
        work(finish);
    } catch (...) {
        finish(std::current_exception());
    }
}

void CloudWizard::WizardLimit(const CloudThrottleException& throttle) {
    InboxCloud& c = features_.cloud;
    int wait = 0;
    if (throttle.VerificationMail()) {
        ThrottledAddress = LowerInvariant(Trimmed(WizardAddress));
        ThrottledServerKind = c.ServerKind;
        wait = c.Backoff(throttle, AddressDelay, AddressRetryAt);
    } else {
        wait = c.Backoff(throttle, c.BackoffSeconds, c.PausedUntil);
    }
    window_.Notify(c.DelayMessage(wait), true);
}

bool CloudWizard::PlainAddress(const std::string& text) {
    const std::size_t at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
    const std::vector<ListedAddress> parsed = AddressesOf(text);
    return parsed.size() == 1 && parsed.front().Name.empty() && parsed.front().Address == text;
}

std::optional<std::string> CloudWizard::NormalisedCode(std::string_view typed) {
    std::string code(typed);
    if (code.size() == 7 && (code[3] == ' ' || code[3] == '\t' || code[3] == '-')) code.erase(3, 1);
    if (code.size() != 6 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return code;
}

void CloudWizard::RequestCode() {
    WizardTask(
        [this](CloudDone done) {
            InboxCloud& c = features_.cloud;
            const std::string address = Trimmed(WizardAddress);
            WizardAddress = address;
            if (ThrottledServerKind == c.ServerKind && ThrottledAddress == LowerInvariant(address) &&
                c.now() < AddressRetryAt) {
                window_.Notify(c.DelayMessage(SecondsLeft(c.now(), AddressRetryAt)), true);
                return done(nullptr);
            }
            if (!PlainAddress(address)) {
                Error("Vérifiez votre adresse e-mail.");
                return done(nullptr);
            }
            const std::size_t length = Characters(WizardPassword);
            const bool confirm = !RecoverMode || ResetPassword;
            if (length < 12 || length > 256 || (confirm && WizardPassword != WizardPasswordConfirmation)) {
                Error("Utilisez au moins 12 caractères et vérifiez la confirmation du mot de passe.");
                return done(nullptr);
            }
            const bool recover = RecoverMode;
            features_.cloud.Service<MailChallenge>(
                [address, recover](CloudDevice& client) { return client.StartVerification(address, recover); },
                [this, recover](MailChallenge challenge) {
                    if (!recover && challenge.AccessVersion < 1) {
                        WizardChallenge.reset();
                        return Error(kLocalMode);
                    }
                    WizardChallenge = std::move(challenge);
                    AddressDelay = 15;
                    AddressRetryAt = Clock::time_point::min();
                    WizardCode.clear();
                    ManualCode = RecoverMode;
                    WizardPage(2);
                },
                done);
        },
        true);
}

void CloudWizard::VerifyCode() {
    WizardTask(
        [this](CloudDone done) {
            const std::optional<std::string> code = NormalisedCode(WizardCode);
            if (!code) {
                Error("Saisissez les six chiffres du message.");
                return done(nullptr);
            }
            if (!WizardChallenge) return done(std::make_exception_ptr(InvalidOperationException()));
            features_.cloud.Service<VerifiedMail>(
                [challenge = *WizardChallenge, code = *code](CloudDevice& client) {
                    return client.CheckVerification(challenge, code);
                },
                [this](VerifiedMail verified) {
                    WizardVerification = std::move(verified);
                    WizardChallenge.reset();
                    WizardCode.clear();
                    Inform(window_.T("Adresse vérifiée.").toStdString());
                    WizardPage(RecoverMode ? 7 : 3);
                },
                done);
        },
        true);
}

int CloudWizard::MatchingBox() const {
    if (!window_.StoreBound() || !window_.Store()) return -1;
    const auto& accounts = window_.Accounts();
    const std::string address = Trimmed(WizardAddress);
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (EqualsIgnoreCase(accounts[i].Address, address)) return static_cast<int>(i);
    return -1;
}

void CloudWizard::DetectCode(std::stop_token token) {
    const int box = MatchingBox();
    if (!WizardChallenge || RecoverMode || box < 0) return;
    const auto unlocked = window_.Unlocked().find(box);
    if (unlocked == window_.Unlocked().end()) return;
    std::unique_ptr<MailTransport> transport;
    try {
        transport = window_.OpenTransport(window_.Accounts()[static_cast<std::size_t>(box)], unlocked->second);
    } catch (...) {
        transport.reset();
    }
    if (!transport) {
        ManualCode = true;
        return Redraw();
    }
    auto search = std::make_shared<Search>(Search{token, *WizardChallenge, std::move(transport)});
    Attempt(std::move(search), 1);
}

void CloudWizard::Attempt(std::shared_ptr<Search> search, int attempt) {
    const auto wait = attempt == 1 ? firstSearchWait : nextSearchWait;
    QTimer::singleShot(wait, &window_.Surface(), [this, search, attempt] {
        if (search->token.stop_requested()) return;
        // What a late answer may still do: nothing once the page, the manual choice or the challenge
        // changed.
        const auto current = [this, search] {
            return !search->token.stop_requested() && !ManualCode && WizardChallenge == search->challenge;
        };
        if (!current()) return;
        const auto giveUp = [this, search] {
            if (search->token.stop_requested()) return;
            ManualCode = true;
            Redraw();
        };
        RunInBackground<std::optional<std::string>>(
            &window_.Surface(),
            [search] { return search->transport->FindVerification(search->challenge.Marker, search->token); },
            [this, search, attempt, current, giveUp](std::optional<std::string> code) {
                if (!current()) return;
                if (code && !WizardBusy && !features_.cloud.CloudBusy) {
                    WizardCode = *code;
                    ManualCode = true;
                    return VerifyCode();
                }
                if (attempt >= searchAttempts) return giveUp();
                Attempt(search, attempt + 1);
            },
            [current, giveUp](std::exception_ptr) {
                // A failed look-up is never shown: the page asks for the code by hand.
                if (current()) giveUp();
            },
            search->token);
    });
}

void CloudWizard::EditVerificationAddress() {
    if (WizardBusy) return;
    WizardChallenge.reset();
    WizardCode.clear();
    ManualCode = false;
    WizardPage(RecoverMode ? 6 : 1);
}

void CloudWizard::SecondWindow() {
    // The program itself with two fixed arguments, never through a shell.
    const bool started = startDetached && startDetached(QCoreApplication::applicationFilePath(),
                                                        {QStringLiteral("--onboarding-test"), QStringLiteral("--second-device")});
    if (!started) Error("Impossible de lancer le profil B.");
}

}  // namespace tarnwick
