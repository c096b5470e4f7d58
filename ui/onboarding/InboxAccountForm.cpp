#include "onboarding/InboxAccountForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "diagnostics/ErrorTexts.h"
#include "discovery/MailDiscovery.h"
#include "keys/DeviceProtection.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "check/InboxCheck.h"
#include "onboarding/InboxWelcome.h"
#include "shell/InboxNotices.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "text/WhiteSpace.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

// Google's POP3 host, beside the IMAP and SMTP hosts of GoogleMail, and its app-password page.
constexpr std::string_view kGmailPopHost = "pop.gmail.com";
constexpr char kGoogleAppPasswords[] = "https://myaccount.google.com/apppasswords";
// How long the help of a stored account may look for its mailcow server.
constexpr std::chrono::seconds kMailcowProbe{10};

QString Qs(const std::string& text) { return QString::fromStdString(text); }
std::string Trimmed(const QString& text) { return TrimWhiteSpace(text.toStdString()); }

const std::vector<Profile>& StoredAccounts(const WindowServices& w) {
    static const std::vector<Profile> none;
    return w.Store() ? w.Store()->Accounts() : none;
}

}  // namespace

InboxAccountForm::InboxAccountForm(WindowServices& window, AccountFormFeatures features)
    : window_(window),
      features_(std::move(features)),
      discovery([](const std::string& address, bool pop, std::stop_token stop) {
          return MailDiscovery::FindAsync(address, pop, stop);
      }),
      protectionProbe([] { return DeviceProtection::Available(); }) {}

void InboxAccountForm::SetupAccount(int index, bool google, bool microsoft) {
    WindowServices& w = window_;
    const auto& accounts = StoredAccounts(w);
    if (index >= static_cast<int>(accounts.size())) throw ArgumentOutOfRangeException("index");
    const Profile* existing = index >= 0 ? &accounts[static_cast<std::size_t>(index)] : nullptr;
    const auto unlocked = existing ? w.Unlocked().find(index) : w.Unlocked().end();
    const AccountSecret* secret = unlocked != w.Unlocked().end() ? &unlocked->second : nullptr;

    AccountForm& f = form_;
    f.ServiceChoices.clear();
    f.GoogleDirectory = existing && GoogleMail::HasDirectory(secret);
    f.AccountIndex = existing ? index : -1;
    f.AddressPending = !existing;
    f.EditDetected = false;
    f.Detected.reset();
    f.SamePassword.reset();
    f.GoogleAppPassword = false;
    f.MicrosoftMode = microsoft || (existing && MicrosoftMail::Matches(*existing));
    f.GoogleMode = google || (existing && GoogleMail::Matches(*existing));
    const Profile blank;
    const Profile& from = existing ? *existing : blank;
    f.AddressText = from.Address;
    f.IncomingHost = from.Incoming.Host;
    f.OutgoingHost = from.Outgoing.Host;
    f.IncomingLogin = from.Incoming.Login;
    f.OutgoingLogin = from.Outgoing.Login;
    f.UsePop = from.Pop;
    f.IncomingStartTls = from.Incoming.StartTls;
    f.OutgoingStartTls = from.Outgoing.StartTls;
    f.IncomingPort = existing ? std::to_string(from.Incoming.Port) : "993";
    f.OutgoingPort = existing ? std::to_string(from.Outgoing.Port) : "465";
    f.VerifiedProfile.reset();
    f.VerifiedSecret.reset();
    carriedPassword_.clear();
    carriedSending_.clear();
    PageState& state = features_.pages.Router().State();
    state.AddingAccount = !existing;
    state.AddressStep = false;

    // The key store answers over D-Bus, and the stored secret is read from the store: neither on the UI
    // thread. Only the last request opens the page.
    const int setup = ++setups_;
    const int account = f.AccountIndex;
    RunInBackground<std::pair<bool, bool>>(
        &w.Surface(),
        [probe = protectionProbe, store = w.Store(), account] {
            const bool available = probe && probe();
            bool stored = false;
            if (available && account >= 0 && store) {
                try {
                    stored = store->Unlock(account).has_value();
                } catch (const KeyStoreUnavailableException&) {
                }
            }
            return std::pair{available, stored};
        },
        [this, setup, account](std::pair<bool, bool> answer) {
            if (setup != setups_) return;
            protection_ = answer.first;
            form_.SavePassword = answer.first && (account < 0 || answer.second);
            window_.Go(kConnection);
        },
        [this, setup](std::exception_ptr) {
            if (setup != setups_) return;
            protection_ = false;
            form_.SavePassword = false;
            window_.Go(kConnection);
        });
}

void InboxAccountForm::Redraw() {
    WindowServices& w = window_;
    // What was typed into the password boxes goes into the redrawn ones (and nowhere else).
    if (password_) carriedPassword_ = password_->text();
    if (sendingPassword_ && !sendingPassword_->isHidden()) carriedSending_ = sendingPassword_->text();
    QTimer::singleShot(0, &w.Surface(), [this] {
        if (window_.Page() == kConnection) window_.Draw();
        for (QString* carried : {&carriedPassword_, &carriedSending_}) {
            carried->fill(QChar(0));
            carried->clear();
        }
    });
}

QWidget* InboxAccountForm::ConnectionForm() {
    WindowServices& w = window_;
    AccountForm& f = form_;
    password_ = sendingPassword_ = nullptr;
    samePassword_ = nullptr;
    // The back action of a new account's server form returns to its address step.
    features_.pages.Router().State().AddressStep =
        f.AccountIndex < 0 && !f.AddressPending && addressForm != nullptr;
    if (f.MicrosoftMode) return microsoftPage ? microsoftPage() : ProviderStandIn(QStringLiteral("Microsoft"));
    if (f.GoogleMode) return googlePage ? googlePage() : ProviderStandIn(QStringLiteral("Google"));
    if (f.GoogleAppPassword && f.AddressPending && googleAppPasswordPage) return googleAppPasswordPage();
    if (f.AddressPending && addressForm) return addressForm();
    if (f.Verifying) return VerifyingView();

    const bool editable = !f.Detected || f.EditDetected;
    const bool outside = externalDnsServer && externalDnsServer();
    QWidget* hint = w.Hint(w.T("Serveur hors de votre domaine"),
                           w.T("Le DNS indique un autre domaine. Ne vous connectez que si les noms ci-dessus "
                               "correspondent à ceux de votre hébergeur."),
                           "info");
    hint->setVisible(outside);
    QWidget* servers = nullptr;
    if (editable) {
        servers = w.Stack({ServerFields(), hint}, 8);
    } else {
        password_ = PasswordBox(w.T(f.GoogleAppPassword ? "Mot de passe d’application Google"
                                                         : "Mot de passe ou mot de passe d’application"),
                                carriedPassword_);
        password_->setObjectName("Password");
        QWidget* summary = detectedSettings ? detectedSettings(*f.Detected) : new QWidget;
        servers = w.Stack({summary, hint, password_}, 10);
    }

    // One password for both servers, or a second box for the sending one.
    const auto unlocked = w.Unlocked().find(f.AccountIndex);
    const bool same = f.SamePasswordStarts(unlocked != w.Unlocked().end() ? &unlocked->second : nullptr);
    QCheckBox* sameBox = w.Check(w.T("Même mot de passe pour l’envoi"), 13);
    sameBox->setObjectName("SamePassword");
    sameBox->setChecked(same);
    samePassword_ = sameBox;
    sendingPassword_ = PasswordBox(w.T("Mot de passe SMTP"), carriedSending_);
    sendingPassword_->setObjectName("SendingPassword");
    sendingPassword_->setVisible(!same);
    QWidget* sameControl = sameBox;
    QAbstractButton* other = nullptr;
    if (same) {
        other = Plain(w, w.T("Utiliser un autre mot de passe pour l’envoi"), [sameBox] { sameBox->setChecked(false); });
        other->setObjectName("OtherSendingPassword");
        sameBox->hide();
        sameControl = w.Stack({sameBox, w.Line({other}, 0)}, 0);
    }
    QPointer<QLineEdit> sending = sendingPassword_;
    QObject::connect(sameBox, &QCheckBox::toggled, sameBox, [this, sameBox, other, sending](bool checked) {
        // The user's choice outlives the form's redraws (a failed check draws it again).
        form_.SamePassword = checked;
        if (sending) {
            sending->setVisible(!checked);
            if (checked) sending->clear();
        }
        if (other) {
            other->setVisible(checked);
            sameBox->setVisible(!checked);
        }
    });

    QCheckBox* save = w.Check(w.T("Enregistrer le mot de passe sur ce PC"), 13);
    save->setObjectName("SavePassword");
    save->setChecked(f.SavePassword);
    save->setVisible(protection_ && editable);
    QObject::connect(save, &QCheckBox::toggled, save, [this](bool checked) { form_.SavePassword = checked; });
    QLabel* saved = w.Txt(w.T("Mot de passe enregistré sur ce PC après connexion."), false, "Muted", 13);
    saved->setVisible(f.SavePassword && save->isHidden());
    QLabel* kind = w.Txt(w.T(f.UsePop ? "POP3 conserve les originaux sur le serveur. Les messages complets seront "
                                        "enregistrés localement."
                                      : "Les dossiers et le classement sont synchronisés avec le serveur IMAP."),
                         false, "Muted", 13);
    QAbstractButton* check = w.Cmd(w.T(outside ? "Autoriser et se connecter" : "Vérifier les paramètres"),
                                   [this] { Verify(); }, "primary");
    check->setObjectName("VerifySettings");
    check->setMinimumHeight(44);
    carriedPassword_.clear();
    carriedSending_.clear();
    return w.Stack({servers, sameControl, sendingPassword_, PasswordHelp(), save, saved, kind, check}, 8);
}

QWidget* InboxAccountForm::ServerFields() {
    WindowServices& w = window_;
    AccountForm& f = form_;
    const bool adding = f.AccountIndex < 0;
    QWidget* address = w.Field(w.T("Adresse e-mail"), Qs(f.AddressText),
                               [this](const QString& text) { form_.AddressText = Trimmed(text); });
    address->setEnabled(adding);
    if (auto* input = address->findChild<QLineEdit*>()) {
        input->setObjectName("AddressText");
        input->setPlaceholderText(QStringLiteral("prenom@exemple.ch"));
        input->setMaxLength(320);
    }
    QComboBox* protocol = w.Pick({QStringLiteral("IMAP"), QStringLiteral("POP3")}, f.UsePop ? 1 : 0, [this](int i) {
        form_.PickProtocol(i == 1);
        Redraw();
    });
    protocol->setObjectName("Protocol");
    protocol->setAccessibleName(w.T("Protocole de réception"));
    protocol->setEnabled(adding);
    protocol->setMinimumWidth(112);
    password_ = PasswordBox(w.T(f.GoogleAppPassword ? "Mot de passe d’application Google"
                                                     : "Mot de passe ou mot de passe d’application"),
                            carriedPassword_);
    password_->setObjectName("Password");
    // Each block keeps a little air above it: the title, the address, and each server with its rows.
    const auto apart = [&w](QWidget* block) {
        QWidget* spaced = w.Space(block, 0, 0);
        spaced->layout()->setContentsMargins(0, 8, 0, 0);
        return spaced;
    };
    return w.Stack({InboxWelcome::Step(w, 2),
                    features_.pages.Title(w.T(adding ? "Configuration manuelle" : "Paramètres du compte"),
                            w.T("TLS obligatoire · Par défaut, l’identifiant est votre adresse e-mail.")),
                    apart(address),
                    apart(w.Columns("*,Auto", {w.Heading(w.T("Serveur de réception"), 17), protocol}, 8)),
                    ServerRow(false), password_, apart(w.Heading(w.T("Envoi SMTP"), 17)), ServerRow(true)},
                   8);
}

QWidget* InboxAccountForm::ServerRow(bool outgoing) {
    WindowServices& w = window_;
    AccountForm& f = form_;
    const QString side = outgoing ? QStringLiteral("Outgoing") : QStringLiteral("Incoming");
    const QString sample = outgoing ? QStringLiteral("smtp.exemple.ch")
                                    : f.UsePop ? QStringLiteral("pop.exemple.ch") : QStringLiteral("imap.exemple.ch");
    QLineEdit* host = w.Input(Qs(outgoing ? f.OutgoingHost : f.IncomingHost), [this, outgoing](const QString& text) {
        (outgoing ? form_.OutgoingHost : form_.IncomingHost) = Trimmed(text);
    }, sample);
    host->setObjectName(side + "Host");
    host->setAccessibleName(w.T(outgoing ? "Serveur d’envoi" : "Serveur de réception"));
    QLineEdit* port = w.Input(Qs(outgoing ? f.OutgoingPort : f.IncomingPort), [this, outgoing](const QString& text) {
        (outgoing ? form_.OutgoingPort : form_.IncomingPort) = text.toStdString();
    }, w.T("Port"));
    port->setObjectName(side + "Port");
    port->setFixedWidth(78);
    const bool startTls = outgoing ? f.OutgoingStartTls : f.IncomingStartTls;
    QComboBox* tls = w.Pick({w.T("TLS direct"), QStringLiteral("STARTTLS")}, startTls ? 1 : 0, [this, outgoing](int i) {
        if (outgoing) form_.PickOutgoingTls(i == 1);
        else form_.PickIncomingTls(i == 1);
        Redraw();
    });
    tls->setObjectName(side + "Tls");
    QLineEdit* login = w.Input(Qs(outgoing ? f.OutgoingLogin : f.IncomingLogin), [this, outgoing](const QString& text) {
        (outgoing ? form_.OutgoingLogin : form_.IncomingLogin) = Trimmed(text);
    }, w.T("Identifiant facultatif"));
    login->setObjectName(side + "Login");
    return w.Stack({w.Columns("*,78", {host, port}, 8), w.Columns("*,*", {tls, login}, 8)}, 8);
}

QLineEdit* InboxAccountForm::PasswordBox(const QString& placeholder, QString& carried) {
    WindowServices& w = window_;
    QLineEdit* box = w.Input({}, {}, placeholder);
    box->setEchoMode(QLineEdit::Password);
    box->setMaxLength(1024);
    box->setStyleSheet(box->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 9679; }"));
    if (!carried.isEmpty()) {
        box->setText(carried);
        carried.fill(QChar(0));
        carried.clear();
    }
    return box;
}

QWidget* InboxAccountForm::VerifyingView() {
    WindowServices& w = window_;
    QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] {
        if (form_.VerificationCancel) form_.VerificationCancel->Cancel();
    }, "secondary");
    cancel->setObjectName("CancelVerification");
    cancel->setMinimumHeight(44);
    QWidget* view = w.Stack({w.Heading(w.T("Vérification en cours"), 23),
                             w.Txt(w.T("Réception et authentification SMTP · Aucun message envoyé."), false, "Ink", 14),
                             cancel},
                            18);
    view->setObjectName("VerifyingView");
    return view;
}

QWidget* InboxAccountForm::ProviderStandIn(const QString& provider) {
    WindowServices& w = window_;
    QAbstractButton* manual = w.Cmd(w.T("Configuration manuelle"), [this] {
        form_.GoogleMode = form_.MicrosoftMode = false;
        Redraw();
    }, "secondary");
    manual->setMinimumHeight(44);
    return w.Stack(
        {InboxWelcome::Step(w, 2),
         features_.pages.Title(provider, w.T("Cette page arrive avec une prochaine version de Tarnwick.")),
         manual},
        18);
}

QWidget* InboxAccountForm::PasswordHelp() {
    WindowServices& w = window_;
    const AccountForm& f = form_;
    auto* block = new QWidget;
    block->setObjectName("PasswordHelp");
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    block->hide();
    const bool gmailIn = f.IncomingHost == GoogleMail::kImapHost || f.IncomingHost == kGmailPopHost;
    if (gmailIn) {
        // Google's help only for Google's own servers on both sides.
        if (f.OutgoingHost == GoogleMail::kSmtpHost)
            ShowHelp(block, QStringLiteral("Google"), QString::fromLatin1(kGoogleAppPasswords),
                     w.T("Si votre compte Google le permet, créez un mot de passe d’application pour Tarnwick."));
        return block;
    }
    if (f.Detected && f.Detected->MailcowHost) {
        ShowMailcowHelp(block, *f.Detected->MailcowHost);
        return block;
    }
    if (f.AccountIndex < 0 || !discovery) return block;

    // A stored account: its domain may name a mailcow server. The look-up ends with the page (its
    // render token) or after 10 s, and its failures are ignored.
    const auto& accounts = StoredAccounts(w);
    if (f.AccountIndex >= static_cast<int>(accounts.size())) return block;
    const Profile account = accounts[static_cast<std::size_t>(f.AccountIndex)];
    const std::stop_token render = features_.pages.RenderToken();
    QPointer<QWidget> shown(block);
    RunInBackground<std::optional<MailSettings>>(
        block,
        [find = discovery, account, render] {
            const StopAfter limit(render, kMailcowProbe);
            return find(account.Address, account.Pop, limit.Token());
        },
        [this, shown, account](std::optional<MailSettings> found) {
            if (!shown || !found || !found->MailcowHost || window_.Page() != kConnection) return;
            if (found->Incoming.Host != account.Incoming.Host || found->Outgoing.Host != account.Outgoing.Host) return;
            if (form_.AddressText != account.Address || shown->isVisible()) return;
            ShowMailcowHelp(shown, *found->MailcowHost);
            window_.DressPage(shown);
        },
        {}, render);
    return block;
}

void InboxAccountForm::ShowMailcowHelp(QWidget* block, const std::string& host) {
    // The host comes from the domain's configuration file: only a plain host name goes into the address.
    if (!IsDnsHostName(host)) return;
    WindowServices& w = window_;
    const std::string text =
        FormatText(w.Language(),
                   "Double authentification activée ? Dans mailcow, créez un mot de passe pour Tarnwick avec les "
                   "accès {0} et SMTP.",
                   std::string(form_.UsePop ? "POP3" : "IMAP"));
    ShowHelp(block, QStringLiteral("mailcow"), "https://" + Qs(host) + "/user#AppPasswds", Qs(text));
}

void InboxAccountForm::ShowHelp(QWidget* block, const QString& provider, const QString& address, const QString& text) {
    WindowServices& w = window_;
    QAbstractButton* create = w.Cmd(w.T("Créer un mot de passe d’application"), [this, address] {
        WindowServices& window = window_;
        bool opened = false;
        try {
            opened = launcher ? launcher(address) : QDesktopServices::openUrl(QUrl(address));
        } catch (const std::exception&) {
            opened = false;
        }
        if (!opened)
            window.Tell(FormatText(window.Language(), "Ouverture impossible. Ouvrez {0} dans votre navigateur.",
                                   address.toStdString()));
    }, "secondary");
    create->setMinimumHeight(40);
    QLabel* source = w.Txt(provider + QStringLiteral(" · ") + QUrl(address).host(), false, "Muted", 12);
    source->setAlignment(Qt::AlignCenter);
    auto* layout = static_cast<QVBoxLayout*>(block->layout());
    layout->addWidget(w.Txt(text, false, "Ink", 13));
    layout->addWidget(create);
    layout->addWidget(source);
    block->show();
}

bool InboxAccountForm::Current(const std::shared_ptr<Verification>& run) const {
    return run && form_.VerificationCancel == run;
}

void InboxAccountForm::Verify() {
    WindowServices& w = window_;
    AccountForm& f = form_;
    if (f.Verifying) return;
    if (features_.check.Receiving())
        return w.Tell(w.T("Une relève est en cours. Réessayez dans un instant.").toStdString());
    const bool same = samePassword_ && samePassword_->isChecked();
    std::string password = password_ ? password_->text().toStdString() : std::string();
    std::string sending = sendingPassword_ ? sendingPassword_->text().toStdString() : std::string();
    auto prepared = f.PrepareCheck(password, sending, same, StoredAccounts(w));
    Wipe(password);
    Wipe(sending);
    if (auto* notice = std::get_if<std::string>(&prepared)) return w.Tell(w.T(*notice).toStdString());
    AccountForm::Check check = std::move(std::get<AccountForm::Check>(prepared));
    for (QLineEdit* box : {password_.data(), sendingPassword_.data()})
        if (box) box->clear();

    std::shared_ptr<const MailTransport> transport;
    try {
        transport = features_.checkTransport(check.Account, check.Secret);
    } catch (const std::exception& refused) {
        return w.Tell(Explain(w.Language(), refused));
    }
    features_.notices.EndTry();
    auto run = std::make_shared<Verification>(checkLimit);
    f.VerificationCancel = run;
    SetVerifying(true);
    stepLabel_ = check.Account.Pop ? QStringLiteral("POP3") : QStringLiteral("IMAP");
    w.Draw();
    const std::stop_token stop = run->Token();
    RunInBackground<bool>(
        &w.Surface(),
        [transport, stop] {
            transport->CheckIncoming(stop);
            return true;
        },
        [this, run, transport](bool) { CheckOutgoing(run, transport); },
        [this, run](std::exception_ptr failure) { CheckFailed(run, failure); });
}

void InboxAccountForm::CheckOutgoing(std::shared_ptr<Verification> run, std::shared_ptr<const MailTransport> transport) {
    if (!Current(run)) return;
    stepLabel_ = window_.T("Réception vérifiée · SMTP");
    const std::stop_token stop = run->Token();
    RunInBackground<bool>(
        &window_.Surface(),
        [transport, stop] {
            transport->CheckSmtp(stop);
            return true;
        },
        [this, run, transport](bool) { CheckServices(run, transport->Profile(), transport->Secret()); },
        [this, run](std::exception_ptr failure) { CheckFailed(run, failure); });
}

void InboxAccountForm::CheckServices(std::shared_ptr<Verification> run, Profile account, AccountSecret secret) {
    if (!Current(run)) return;
    if (run->Cancelled() || window_.Page() != kConnection || GoogleMail::Matches(account) || !prepareServices)
        return Verified(std::move(run), std::move(account), std::move(secret));
    prepareServices(
        account, run->Token(),
        [this, run, account, secret](std::map<ServiceKind, ServiceEntry> services) {
            if (!Current(run)) return;
            form_.ServiceChoices = std::move(services);
            Verified(run, account, secret);
        },
        [this, run](std::exception_ptr failure) { CheckFailed(run, failure); });
}

void InboxAccountForm::Verified(std::shared_ptr<Verification> run, Profile account, AccountSecret secret) {
    if (!Current(run)) return;
    WindowServices& w = window_;
    if (run->Cancelled()) return CheckFailed(run, std::make_exception_ptr(OperationCanceledException()));
    if (w.Page() != kConnection) return EndVerification(run);
    AccountForm& f = form_;
    const auto& accounts = StoredAccounts(w);
    f.AccountName = f.AccountIndex >= 0 && f.AccountIndex < static_cast<int>(accounts.size())
                        ? accounts[static_cast<std::size_t>(f.AccountIndex)].Label
                        : f.SuggestedName();
    f.VerifiedProfile = std::move(account);
    f.VerifiedSecret = std::move(secret);
    SetVerifying(false);
    f.VerificationCancel.reset();
    if (features_.setAccountTone) features_.setAccountTone();
    w.Go(kCustomise);
}

void InboxAccountForm::CheckFailed(std::shared_ptr<Verification> run, std::exception_ptr failure) {
    if (!Current(run)) return;
    WindowServices& w = window_;
    if (w.Page() == kConnection)
        features_.notices.TellUntilNextTry((stepLabel_ + QStringLiteral(" · ")).toStdString() +
                                           Explain(w.Language(), failure));
    EndVerification(run);
}

void InboxAccountForm::EndVerification(const std::shared_ptr<Verification>& run) {
    if (!Current(run)) return;
    SetVerifying(false);
    form_.VerificationCancel.reset();
    if (window_.Page() == kConnection) window_.Draw();
}

void InboxAccountForm::CancelVerification() {
    if (form_.VerificationCancel) form_.VerificationCancel->Cancel();
    form_.VerificationCancel.reset();
    SetVerifying(false);
}

void InboxAccountForm::SetVerifying(bool verifying) {
    form_.Verifying = verifying;
    // The mail check and the listeners wait while an account is being tested.
    features_.check.connecting = verifying;
}

}  // namespace tarnwick
