#include "onboarding/InboxSignIn.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftClient.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "diagnostics/ErrorTexts.h"
#include "keys/DeviceProtection.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "onboarding/InboxDiscovery.h"
#include "shell/Background.h"
#include "shell/DesktopDialogs.h"
#include "check/InboxCheck.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxCustomize.h"
#include "onboarding/InboxWelcome.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "signin/BrowserOpener.h"
#include "signin/GoogleSignIn.h"
#include "store/AccountCache.h"
#include "text/Case.h"
#include "text/WhiteSpace.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Microsoft's consumer mail service, as the provider list names it; not translated.
const QString kMicrosoftTitle = QStringLiteral("Outlook.com · Microsoft 365");
const QString kMicrosoftPersonal = QStringLiteral("Outlook.com · Hotmail · Live");

// The buttons' texts on one line: their faces span the page, a wrapped label would break the text in two
// at its own narrower width.
QWidget* OneLine(QWidget* page) {
    for (auto* button : page->findChildren<QAbstractButton*>())
        if (!qobject_cast<OptionSwitch*>(button))
            for (auto* label : button->findChildren<QLabel*>()) label->setWordWrap(false);
    return page;
}

constexpr std::chrono::milliseconds kTestLimit = AccountForm::kCheckLimit;

const std::vector<Profile>& StoredAccounts(const WindowServices& w) {
    static const std::vector<Profile> none;
    return w.Store() ? w.Store()->Accounts() : none;
}

// The mail server refused the login itself (not the certificate of its name).
bool LoginRefused(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ServerIdentityException&) {
        return false;
    } catch (const MailAuthenticationException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The stored switches of the organizer services of an account, read on the thread pool: per service
// (0 address books, 1 calendars) the user's choice, or none where nothing is stored.
struct StoredServices {
    std::optional<bool> Contacts, Calendar;
};

}  // namespace

InboxSignIn::InboxSignIn(WindowServices& window, SignInFeatures features)
    : window_(window),
      features_(std::move(features)),
      browser(std::shared_ptr<BrowserOpener>(std::shared_ptr<void>(), &BrowserOpener::System())),
      microsoftClientPresent([] { return MicrosoftSignInHook::Get() != nullptr; }) {
    filePicker = [this](const QString& title, const QString& typeName,
                        const QString& pattern) -> std::optional<std::filesystem::path> {
        const QString chosen = DesktopDialogs::OpenFile(
            &window_.Surface(), title, typeName + QStringLiteral(" (") + pattern + ')', window_.Language());
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    };
}

void InboxSignIn::Redraw() {
    WindowServices& w = window_;
    QTimer::singleShot(0, &w.Surface(), [&w] {
        if (w.Page() == kConnection) w.Draw();
    });
}

QWidget* InboxSignIn::WaitingView(const QString& heading) {
    WindowServices& w = window_;
    QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] {
        if (const auto& run = features_.form.Form().VerificationCancel) run->Cancel();
    }, "secondary");
    cancel->setObjectName("CancelSignIn");
    cancel->setMinimumHeight(44);
    QWidget* view = w.Stack({w.Heading(heading, 24),
                             w.Txt(w.T("Terminez la connexion dans votre navigateur. Tarnwick vérifiera ensuite la "
                                       "réception et l’envoi sans envoyer de message."),
                                   false, "Ink", 14),
                             BusyBar(w), cancel},
                            16);
    view->setObjectName("SignInWaiting");
    return view;
}

QWidget* InboxSignIn::GoogleForm() {
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    if (f.Verifying) return WaitingView(w.T("Connexion à Google"));
    std::vector<QWidget*> parts = {
        InboxWelcome::Step(w, 2), features_.pages.Title(w.T("Gmail et Google Workspace"),
                           w.T("Connectez votre adresse Gmail ou votre adresse professionnelle hébergée par Google."))};
    if (!f.AddressText.empty()) parts.push_back(w.Txt(Qs(f.AddressText), true, "Ink", 15));
    std::error_code unreadable;
    if (std::filesystem::exists(GoogleSignIn::ClientFile(), unreadable)) {
        QWidget* directory = w.Switch(
            w.T("Annuaire Google Workspace"),
            w.T("Rechercher des collègues en lecture seule. Facultatif pour les comptes "
                "professionnels."),
            f.GoogleDirectory, [this](bool on) { features_.form.Form().GoogleDirectory = on; },
            [this] { Redraw(); });
        directory->setObjectName("GoogleDirectory");
        // The track keeps the knob's height instead of the row's.
        if (auto* track = directory->findChild<QWidget*>("Track")) track->setFixedHeight(28);
        QAbstractButton* connect = w.Cmd(w.T("Se connecter avec Google"), [this] { ConnectGoogle(); }, "primary");
        connect->setObjectName("ConnectGoogle");
        connect->setMinimumHeight(44);
        parts.insert(parts.end(),
                     {directory, connect,
                      w.Txt(w.T("Autorisez Gmail, les contacts, la liste des agendas et les événements dans votre "
                                "navigateur. Choisissez ensuite les services à synchroniser."),
                            false, "Muted", 13)});
    } else {
        QAbstractButton* import = w.Cmd(w.T("Importer la configuration Google"), [this] { ImportGoogleConfig(); },
                                        "primary");
        import->setObjectName("ImportGoogle");
        import->setMinimumHeight(44);
        parts.insert(parts.end(), {w.Txt(w.T("Pour activer la connexion Google sur ce PC, importez le fichier JSON "
                                             "du client OAuth de bureau de Tarnwick."),
                                         false, "Ink", 14),
                                   import});
    }
    QAbstractButton* appPassword = w.Cmd(w.T("Utiliser un mot de passe d’application"), [this] {
        AccountForm& form = features_.form.Form();
        form.GoogleMode = false;
        form.AddressPending = true;
        form.UsePop = false;
        form.GoogleAppPassword = true;
        Redraw();
    }, "secondary");
    appPassword->setObjectName("GoogleAppPassword");
    appPassword->setMinimumHeight(44);
    parts.insert(parts.end(), {appPassword, w.Txt(w.T("Pour Google Workspace, l’administrateur doit autoriser "
                                                      "l’accès IMAP."),
                                                  false, "Muted", 13)});
    QWidget* page = w.Stack(std::move(parts), 16);
    page->setObjectName("GooglePage");
    return OneLine(page);
}

void InboxSignIn::ImportGoogleConfig() {
    WindowServices& w = window_;
    const auto path = filePicker ? filePicker(w.T("Client OAuth Google de bureau"), w.T("Configuration Google"),
                                              QStringLiteral("*.json"))
                                 : std::nullopt;
    if (!path) return;
    RunInBackground<bool>(
        &w.Surface(),
        [file = *path] {
            GoogleSignIn::Install(file);
            return true;
        },
        [this](bool) {
            WindowServices& window = window_;
            if (window.Page() == kConnection) Redraw();
            window.Notify(window.T("Connexion Google configurée sur ce PC.").toStdString());
        },
        [this](std::exception_ptr failure) {
            WindowServices& window = window_;
            try {
                std::rethrow_exception(failure);
            } catch (const GoogleMailException& refused) {
                window.Tell(Explain(window.Language(), refused));
            } catch (...) {
                window.Tell(window.T("Impossible d’importer cette configuration Google.").toStdString());
            }
        });
}

QWidget* InboxSignIn::GooglePasswordForm() {
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    QLineEdit* address = w.Input(Qs(f.AddressText), [this](const QString& text) {
        features_.form.Form().AddressText = TrimWhiteSpace(text.toStdString());
    }, w.T("Adresse Gmail ou Workspace"));
    address->setObjectName("AddressText");
    address->setMaxLength(320);
    address->setEnabled(f.AccountIndex < 0);
    QAbstractButton* next = w.Cmd(w.T("Continuer"), [this] {
        WindowServices& window = window_;
        AccountForm& form = features_.form.Form();
        Profile preset;
        try {
            // A mailbox name alone passes the address parser; Google's servers want the whole address.
            const auto at = form.AddressText.rfind('@');
            if (at == std::string::npos || at == 0 || at + 1 == form.AddressText.size()) throw ArgumentException();
            preset = GoogleMail::ProfileFor(form.AddressText);
        } catch (const ArgumentException&) {
            // The profile's refusal names only the field; the page says what is wrong with it.
            return window.Tell(window.T("Adresse e-mail incorrecte.").toStdString());
        }
        form.IncomingHost = preset.Incoming.Host;
        form.OutgoingHost = preset.Outgoing.Host;
        form.IncomingPort = "993";
        form.OutgoingPort = "465";
        form.IncomingLogin = form.OutgoingLogin = form.AddressText;
        form.IncomingStartTls = form.OutgoingStartTls = false;
        form.AddressPending = false;
        form.Detected = MailSettings{preset.Incoming, preset.Outgoing, DiscoverySource::Dns, std::nullopt};
        Redraw();
    }, "primary");
    next->setObjectName("Continue");
    next->setMinimumHeight(44);
    QAbstractButton* back = w.Cmd(w.T("Retour à Google"), [this] {
        AccountForm& form = features_.form.Form();
        form.GoogleAppPassword = false;
        form.GoogleMode = true;
        Redraw();
    }, "secondary");
    back->setObjectName("BackToGoogle");
    back->setMinimumHeight(44);
    QWidget* page = w.Stack({InboxWelcome::Step(w, 2),
                             features_.pages.Title(w.T("Mot de passe d’application"),
                                     w.T("Uniquement si Google autorise cette méthode pour votre compte.")),
                             address, next, back},
                            16);
    page->setObjectName("GooglePasswordPage");
    return OneLine(page);
}

QWidget* InboxSignIn::MicrosoftForm() {
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    if (f.Verifying) return WaitingView(w.T("Se connecter avec Microsoft"));
    std::vector<QWidget*> parts = {
        InboxWelcome::Step(w, 2),
        features_.pages.Title(
            kMicrosoftTitle,
            w.T("Activez ensuite les contacts et le calendrier dans les paramètres du compte."))};
    if (!f.AddressText.empty()) parts.push_back(w.Txt(Qs(f.AddressText), true, "Ink", 15));
    const char* missing = !(microsoftClientPresent && microsoftClientPresent())
                              ? "La connexion Microsoft est disponible sur ordinateur uniquement."
                          : !MicrosoftMail::ClientId()
                              ? "La connexion Microsoft n’est pas configurée dans cette version de Tarnwick."
                          : !features_.form.ProtectionAvailable() ? "Stockage chiffré indisponible"
                                                     : nullptr;
    if (missing) {
        QLabel* note = w.Txt(w.T(missing), false, "Ink", 14);
        note->setObjectName("MicrosoftUnavailable");
        parts.push_back(note);
    } else if (f.AccountIndex < 0) {
        QAbstractButton* work = w.Cmd(QStringLiteral("Microsoft 365"), [this] { ConnectMicrosoft(false); }, "primary");
        work->setObjectName("ConnectMicrosoft365");
        QAbstractButton* personal = w.Cmd(kMicrosoftPersonal, [this] { ConnectMicrosoft(true); }, "secondary");
        personal->setObjectName("ConnectMicrosoftPersonal");
        for (QAbstractButton* button : {work, personal}) button->setMinimumHeight(44);
        parts.insert(parts.end(), {work, personal});
    } else {
        QAbstractButton* again =
            w.Cmd(QStringLiteral("Se connecter avec Microsoft"), [this] { ConnectMicrosoft(false); }, "primary");
        again->setObjectName("ConnectMicrosoft");
        again->setMinimumHeight(44);
        parts.push_back(again);
    }
    QWidget* page = w.Stack(std::move(parts), 16);
    page->setObjectName("MicrosoftPage");
    return OneLine(page);
}

bool InboxSignIn::Current(const std::shared_ptr<Verification>& run) const {
    return run && features_.form.Form().VerificationCancel == run;
}

bool InboxSignIn::Busy() {
    WindowServices& w = window_;
    if (!features_.form.Form().Verifying && !features_.check.Receiving()) return false;
    w.Tell(w.T("Une vérification est en cours. Réessayez dans un instant.").toStdString());
    return true;
}

std::shared_ptr<Verification> InboxSignIn::BeginSignIn() {
    WindowServices& w = window_;
    auto run = std::make_shared<Verification>(kSignInLimit);
    features_.form.Form().VerificationCancel = run;
    features_.form.Form().Verifying = true;
    // The mail check and the listeners wait while an account is being signed in.
    features_.check.connecting = true;
    w.Draw();
    return run;
}

void InboxSignIn::ConnectGoogle() {
    if (Busy()) return;
    WindowServices& w = window_;
    const AccountForm& f = features_.form.Form();
    const std::optional<std::string> hint = f.AddressText.empty() ? std::nullopt : std::optional(f.AddressText);
    const bool directory = f.GoogleDirectory;
    auto run = BeginSignIn();
    RunInBackground<SignedIn>(
        &w.Surface(),
        [hint, directory, opener = browser, stop = run->Token()] {
            return GoogleSignIn::Connect(hint, stop, directory, *opener);
        },
        [this, run](SignedIn signedIn) { SignedInto(run, std::move(signedIn), true); },
        [this, run](std::exception_ptr failure) { SignInFailed(run, failure, true); });
}

void InboxSignIn::ConnectMicrosoft(bool personal) {
    if (Busy()) return;
    WindowServices& w = window_;
    const AccountForm& f = features_.form.Form();
    const auto& accounts = StoredAccounts(w);
    std::optional<Profile> stored;
    if (f.AccountIndex >= 0 && f.AccountIndex < static_cast<int>(accounts.size()))
        stored = accounts[static_cast<std::size_t>(f.AccountIndex)];
    auto run = BeginSignIn();
    RunInBackground<SignedIn>(
        &w.Surface(),
        [stored, personal, stop = run->Token()] {
            return MicrosoftMail::Connect(stored ? &*stored : nullptr, personal, stop);
        },
        [this, run](SignedIn signedIn) { SignedInto(run, std::move(signedIn), false); },
        [this, run](std::exception_ptr failure) { SignInFailed(run, failure, false); });
}

void InboxSignIn::SignedInto(std::shared_ptr<Verification> run, SignedIn signedIn, bool google) {
    if (!Current(run)) return;
    WindowServices& w = window_;
    if (w.Page() != kConnection || run->Cancelled())
        return SignInFailed(run, std::make_exception_ptr(OperationCanceledException()), google);
    const AccountForm& f = features_.form.Form();
    const auto& accounts = StoredAccounts(w);
    const bool adding = f.AccountIndex < 0 || f.AccountIndex >= static_cast<int>(accounts.size());
    try {
        if (adding) {
            for (const Profile& account : accounts)
                if (EqualsIgnoreCase(account.Address, signedIn.first.Address)) {
                    constexpr const char* taken =
                        "Cette adresse est déjà configurée. Ouvrez les paramètres du compte pour la reconnecter.";
                    if (!google) {
                        w.Tell(w.T(taken).toStdString());
                        return EndSignIn(run);
                    }
                    throw GoogleMailException(taken);
                }
        } else if (google) {
            // Reconnecting keeps the stored account: only its own Google identity may sign in.
            const Profile& stored = accounts[static_cast<std::size_t>(f.AccountIndex)];
            if (!EqualsIgnoreCase(stored.Address, signedIn.first.Address))
                throw GoogleMailException(
                    FormatText(w.Language(), "Sélectionnez le compte Google correspondant à {0}.", stored.Address));
            signedIn.first = stored;
        }
    } catch (const GoogleMailException&) {
        return SignInFailed(run, std::current_exception(), google);
    }

    run->Restart(kTestLimit);
    std::shared_ptr<const MailTransport> transport;
    try {
        transport = features_.checkTransport(signedIn.first, signedIn.second);
    } catch (...) {
        return SignInFailed(run, std::current_exception(), google);
    }
    const int index = adding ? -1 : f.AccountIndex;
    RunInBackground<StoredServices>(
        &w.Surface(),
        [transport, store = w.Store(), index, google, stop = run->Token()] {
            transport->CheckIncoming(stop);
            transport->CheckSmtp(stop);
            StoredServices services;
            if (google && index >= 0 && store) {
                const DavService contacts = store->GetDav(index, 0), calendar = store->GetDav(index, 1);
                if (contacts.Found) services.Contacts = contacts.Enabled;
                if (calendar.Found) services.Calendar = calendar.Enabled;
            }
            return services;
        },
        [this, run, signedIn, google](StoredServices services) {
            if (!Current(run)) return;
            WindowServices& window = window_;
            if (run->Cancelled())
                return SignInFailed(run, std::make_exception_ptr(OperationCanceledException()), google);
            if (window.Page() != kConnection) return EndSignIn(run);
            AccountForm& form = features_.form.Form();
            const Profile& profile = signedIn.first;
            const AccountSecret& secret = signedIn.second;
            form.ServiceChoices.clear();
            if (google)
                for (const auto& [kind, stored] : {std::pair{ServiceKind::Contacts, services.Contacts},
                                                   std::pair{ServiceKind::Calendar, services.Calendar}}) {
                    ServiceEntry entry;
                    entry.Available = GoogleMail::Granted(secret, kind == ServiceKind::Calendar);
                    entry.Enabled = entry.Available && stored.value_or(true);
                    entry.Status = window.T(entry.Available ? "Autorisé" : "Accès non accordé").toStdString();
                    form.ServiceChoices[kind] = std::move(entry);
                }
            form.VerifiedProfile = profile;
            form.VerifiedSecret = secret;
            form.SavePassword = true;
            form.AddressText = profile.Address;
            form.AccountName = form.AccountIndex >= 0 ? profile.Label : form.SuggestedName();
            form.Verifying = false;
            features_.check.connecting = false;
            form.VerificationCancel.reset();
            features_.customize.SetAccountTone();
            window.Go(kCustomise);
        },
        [this, run, google](std::exception_ptr failure) { SignInFailed(run, failure, google); });
}

void InboxSignIn::SignInFailed(std::shared_ptr<Verification> run, std::exception_ptr failure, bool google) {
    if (!Current(run)) return;
    WindowServices& w = window_;
    if (w.Page() == kConnection) {
        if (google) {
            w.Tell(LoginRefused(failure) ? w.T("Google a refusé l’accès. Autorisez Gmail et vérifiez les règles IMAP "
                                               "de votre organisation.")
                                               .toStdString()
                                         : Explain(w.Language(), failure));
        } else {
            bool cancelled = run->Cancelled();
            try {
                std::rethrow_exception(failure);
            } catch (const OperationCanceledException&) {
                cancelled = true;
            } catch (...) {
            }
            // A Microsoft sign-in the user or the time limit stopped ends without a word.
            if (!cancelled)
                w.Tell(w.T("Connexion Microsoft impossible. Vérifiez le compte sélectionné et les autorisations IMAP "
                           "et SMTP AUTH.")
                           .toStdString());
        }
    }
    EndSignIn(run);
}

void InboxSignIn::EndSignIn(const std::shared_ptr<Verification>& run) {
    if (!Current(run)) return;
    WindowServices& w = window_;
    features_.form.Form().Verifying = false;
    features_.check.connecting = false;
    features_.form.Form().VerificationCancel.reset();
    if (w.Page() == kConnection) Redraw();
}

}  // namespace tarnwick
