// The wizard's pages, built from its state on every draw: the page frame, the welcome page, the account
// form of creation and recovery, the code page in its two forms and the end page; the pairing pages and
// the recovery and restore pages are built in their own files.
#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include "base/ReleaseChannel.h"
#include "cloud/CloudWizard.h"
#include "cloud/InboxCloud.h"
#include "onboarding/InboxWelcome.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

// The router pages outside the wizard that its buttons lead to: the first while the profile has no
// account, the second once it has one.
constexpr int kAddAccountRoute = 2, kMailRoute = 11;
// The masked inputs take no longer password or key.
constexpr int kMaskedLimit = 256;

// Runs the action once the click that asked for it has returned: it replaces the page holding the button.
std::function<void()> Later(WindowServices& w, std::function<void()> action) {
    // The zero timer fires on the next turn of the event loop. The surface is its context, so the
    // action is dropped if the surface is destroyed first. The action is copied into the timer,
    // because the same button can be clicked again.
    return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
}

}  // namespace

// ---- Pages

QWidget* CloudWizard::SelectServer() {
    // Nothing is chosen here, despite the name: the page only shows the release channel's host.
    WindowServices& w = window_;
    QLabel* line = w.Txt(QString::fromStdString(ReleaseChannel::Host()), false, "Muted", 14);
    line->setWordWrap(true);
    return line;
}

// Null means the page has no way back, and Page then leaves the row out: the end page without an
// account, and page 11 while a selection is still awaited.
QWidget* CloudWizard::Back(int page) {
    if (page == 10 && !HasAccounts()) return nullptr;
    if (page == 11 && AwaitingSelection()) return nullptr;
    WindowServices& w = window_;
    // Only the label depends on the accounts; both forms go through LeaveWizard.
    return w.Mid(Plain(w, w.T(HasAccounts() ? "Retour aux paramètres" : "Retour à l’accueil"),
                       Later(w, [this] { LeaveWizard(); })));
}

QWidget* CloudWizard::Page(int page, const QString& title, const QString& subtitle, std::vector<QWidget*> items) {
    WindowServices& w = window_;
    const bool hosted = features_.cloud.Hosted();
    QLabel* service = w.Txt(hosted ? QStringLiteral("Tarnwick Cloud") : w.T("Cloud · développement local"), true, "Accent", 14);
    service->setWordWrap(false);
    // A page without subtitle keeps no empty line under its title.
    QWidget* heading = subtitle.isEmpty() || !features_.title ? w.Heading(title, w.phone() ? 23 : 28)
                                                             : features_.title(title, subtitle);
    std::vector<QWidget*> parts{w.Line({w.Icon("cloud", "Accent", 18), service}, 8),
                                heading};
    // The items get a stack of their own with a tighter gap (13 inside 15). An empty list adds no
    // child, so no double gap appears.
    if (!items.empty()) parts.push_back(w.Stack(std::move(items), 13));
    if (QWidget* back = Back(page)) parts.push_back(back);
    QWidget* frame = w.Stack(std::move(parts), 15);
    // The number passed in names the frame, so the account form is WizardPage1 when creating and
    // WizardPage6 when recovering.
    frame->setObjectName(QStringLiteral("WizardPage%1").arg(page));
    return frame;
}

QWidget* CloudWizard::Secret(const QString& label, const std::string& value,
                             std::function<void(const QString&)> changed) {
    WindowServices& w = window_;
    QLineEdit* input = w.Input(QString::fromStdString(value), {}, {});
    input->setEchoMode(QLineEdit::Password);
    // The bullet of the mask, whatever the style's own.
    input->setStyleSheet(input->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 9679; }"));
    // A value of 300 characters in the state shows as 256 in the box and stays 300 in the state
    // until the user edits the box; from then on the shorter text replaces it.
    input->setMaxLength(kMaskedLimit);
    // The caption is a separate label without a link to the input, so assistive tools need the
    // name here.
    input->setAccessibleName(label);
    // Bound only now: the limit cuts a longer value in the box, never the value itself, so a draw
    // cannot make a refused password acceptable.
    if (changed) QObject::connect(input, &QLineEdit::textChanged, input, [changed](const QString& t) { changed(t); });
    QLabel* caption = w.Txt(label, false, "Ink", 13);
    caption->setWordWrap(true);
    return w.Stack({caption, input}, 6);
}

// Page 0 builds its own layout instead of using Page: it has its own heading and no back link.
QWidget* CloudWizard::Welcome() {
    WindowServices& w = window_;
    const auto muted = [&w](const QString& text) {
        QLabel* label = w.Txt(text, false, "Muted", 14);
        label->setWordWrap(true);
        return label;
    };
    QLabel* product = w.Txt(QStringLiteral("Tarnwick"), true, "Accent", 37);
    QWidget* heading = w.Stack({w.Heading(w.T("Bienvenue sur"), 36), product}, 0);
    // Read once per draw and captured by value, so the button's text and its route agree even if
    // an account is added before the click.
    const bool accounts = HasAccounts();
    QAbstractButton* open =
        w.Cmd(w.T(accounts ? "Ouvrir ma messagerie" : "Continuer en mode local"),
              Later(w, [&w, accounts] { w.Go(accounts ? kMailRoute : kAddAccountRoute); }), "primary", "pc");
    open->setObjectName("WizardOpen");
    open->setMinimumHeight(44);
    auto* separator = new QFrame;
    separator->setFixedHeight(1);
    // The colour is written into the style sheet as text, so a later change of the palette shows
    // here only after a new draw.
    separator->setStyleSheet("background: " + w.Paint("Line").name() + ";");
    QWidget* devices = w.Line({w.Icon("pc", "Muted", 16), w.Icon("tablet", "Muted", 16), w.Icon("phone", "Muted", 16)}, 6);
    QWidget* cloudRow = w.Columns("Auto,*,Auto",
                                  {w.Line({w.Icon("cloud", "Accent", 19), w.Heading(QStringLiteral("Tarnwick Cloud"), 19)}, 8),
                                   new QWidget, devices},
                                  0);
    QLabel* move = w.Txt(w.T("Changez d’appareil sans tout reconfigurer."), true, "Ink", 15);
    move->setWordWrap(true);
    QLabel* promise = w.Txt(w.T("Vos données vous suivent partout. Vous seul avez la clé."), true, "Accent", 14);
    promise->setWordWrap(true);
    // Connecting to an existing vault starts with pairing (page 5); the recovery form is reached
    // from there.
    QAbstractButton* connect = Plain(w, w.T("Me connecter à mon Cloud"), Later(w, [this] { OpenWizard(5); }));
    connect->setObjectName("WizardConnect");
    std::vector<QWidget*> parts;
    if (features_.languagePicker) parts.push_back(features_.languagePicker());
    parts.insert(parts.end(),
                 {heading, muted(w.T("Ajoutez votre boîte mail. Vous pourrez activer le Cloud à tout moment.")), open,
                  separator, cloudRow,
                  w.Stack({move, muted(w.T("Retrouvez vos comptes, signatures et réglages. Reconnectez Google et "
                                           "Microsoft sur chaque appareil."))},
                          4),
                  muted(w.T("Choisissez les données à synchroniser, y compris vos contacts et calendriers locaux.")),
                  w.Columns("Auto,*", {w.Icon("shield", "Accent", 18), promise}, 8), w.Mid(connect)});
    QWidget* page = w.Stack(std::move(parts), 15);
    page->setObjectName("WizardPage0");
    return page;
}

// One form serves pages 1 and 6. RecoverMode decides which one is drawn, not the page number, so
// the flag must be set before page 6 is shown, as PairPage does.
QWidget* CloudWizard::AccountPage() {
    WindowServices& w = window_;
    const bool recover = RecoverMode;
    std::vector<QWidget*> items;
    if (!recover) items.push_back(SelectServer());
    if (features_.cloud.Hosted()) {
        items.push_back(w.Mid(Plain(w, w.T("Tester la connexion"), Later(w, [this] {
            // The button shows only for the hosted service: its readiness probe is the whole test.
            WizardTask(
                [this](CloudDone done) {
                    // The notice appears only on success, but done runs in both cases: the step
                    // stays open until its continuation is called, and the failure handed to it is
                    // reported by the step.
                    features_.cloud.EnsureCloud([this, done](std::exception_ptr failure) {
                        if (!failure)
                            Inform(FormatText(window_.Language(), "{0} répond en HTTPS · API v2.", ReleaseChannel::Host()));
                        done(std::move(failure));
                    });
                },
                true);
        }))));
    }
    // The fields write into the state on every edit and are filled from it on every draw, so a
    // redraw loses nothing typed.
    items.push_back(w.Field(w.T("Adresse e-mail"), QString::fromStdString(WizardAddress),
                            [this](const QString& text) { WizardAddress = text.toStdString(); }));
    items.push_back(Secret(w.T(ResetPassword ? "Nouveau mot de passe" : "Mot de passe · 12 caractères minimum"),
                           WizardPassword, [this](const QString& text) { WizardPassword = text.toStdString(); }));
    // The confirmation is asked wherever a password is newly chosen: at creation, and in a
    // recovery after "Mot de passe oublié". A recovery with the known password has one field and
    // offers that link instead.
    if (!recover || ResetPassword) {
        items.push_back(Secret(w.T("Confirmer le mot de passe"), WizardPasswordConfirmation,
                               [this](const QString& text) { WizardPasswordConfirmation = text.toStdString(); }));
    } else {
        items.push_back(w.Mid(Plain(w, w.T("Mot de passe oublié"), Later(w, [this] {
            // What was typed as the old password must not be carried over as the new one, so it is
            // cleared. The redraw then swaps the link for the confirmation field.
            ResetPassword = true;
            WizardPassword.clear();
            Redraw();
        }))));
    }
    QAbstractButton* verify = w.Cmd(w.T("Vérifier mon adresse"), Later(w, [this] { RequestCode(); }), "primary");
    verify->setObjectName("WizardRequestCode");
    items.push_back(verify);
    if (!recover) items.push_back(w.Mid(Plain(w, w.T("J’ai déjà un compte"), Later(w, [this] { OpenWizard(5); }))));
    if (recover)
        return Page(6, w.T("Récupérer mon compte"), w.T("Confirmez votre adresse, puis utilisez votre clé de récupération."),
                    std::move(items));
    return Page(1, w.T("Créer mon compte Cloud"), {}, std::move(items));
}

QWidget* CloudWizard::CodePage() {
    WindowServices& w = window_;
    const QString address = QString::fromStdString(WizardAddress);
    const int language = w.Language();
    // -1 when no account of the profile has the wizard's address.
    const int box = MatchingBox();
    // The automatic search needs an account with this address whose mailbox is unlocked; otherwise
    // the code has to be typed. The manual choice wins over everything, the preview stands in for
    // the account, and the index is tested first so that -1 is not looked up.
    const bool search = !ManualCode && (previewSearch_ || (box >= 0 && w.Unlocked().contains(box)));
    QAbstractButton* change = Plain(w, w.T("Changer d’adresse"), Later(w, [this] { EditVerificationAddress(); }));
    change->setObjectName("WizardChangeAddress");
    if (search) {
        QLabel* looking = w.Txt(w.T("Recherche du message de vérification… L’étape suivante s’ouvrira automatiquement."),
                                false, "Muted", 14);
        looking->setWordWrap(true);
        QAbstractButton* manual = Plain(w, w.T("Saisir le code manuellement"), Later(w, [this] {
            // The page number stays 2 and only its form changes, so no page change stops the
            // search; it is stopped here by hand. The source is null until one has been made.
            ManualCode = true;
            if (WizardCancel) WizardCancel->request_stop();
            Redraw();
        }));
        manual->setObjectName("WizardManualCode");
        return Page(2, w.T("Vérification en cours"),
                    QString::fromStdString(FormatText(language, "Votre boîte {0} est déjà connectée à Tarnwick.", address.toStdString())),
                    std::vector<QWidget*>{static_cast<QWidget*>(w.Indeterminate()), looking, w.Mid(manual), w.Mid(change)});
    }
    std::vector<QWidget*> items;
    items.push_back(w.Field(w.T("Code à six chiffres · valable 10 minutes"), QString::fromStdString(WizardCode),
                            [this](const QString& text) { WizardCode = text.toStdString(); }));
    QAbstractButton* verify = w.Cmd(w.T("Vérifier mon adresse"), Later(w, [this] { VerifyCode(); }), "primary");
    verify->setObjectName("WizardVerifyCode");
    items.push_back(verify);
    items.push_back(w.Mid(Plain(w, w.T("Renvoyer le code"), Later(w, [this] { RequestCode(); }))));
    // Offered at creation only, for an address the profile does not have. Once the box is added
    // and unlocked, the next draw can show the search form instead.
    if (box < 0 && !RecoverMode) {
        QAbstractButton* add = Plain(w, w.T("Ajouter cette boîte à Tarnwick"), Later(w, [this] {
            // Set before the form opens, so whatever addMailbox triggers already finds it. The
            // address is handed over trimmed, while the wizard's own copy stays as typed.
            AddingMailbox = true;
            if (features_.addMailbox) features_.addMailbox(Trimmed(WizardAddress));
            Redraw();
        }));
        add->setObjectName("WizardAddMailbox");
        items.push_back(w.Mid(add));
    }
    items.push_back(w.Mid(change));
    return Page(2, w.T("Vérifiez votre adresse"),
                QString::fromStdString(FormatText(language, "Saisissez le code envoyé à {0}.", address.toStdString())),
                std::move(items));
}

QWidget* CloudWizard::EndPage() {
    WindowServices& w = window_;
    const InboxCloud& c = features_.cloud;
    const bool accounts = HasAccounts();
    QString subtitle = w.T(accounts ? "Les paramètres de votre coffre sont disponibles."
                                    : "Ajoutez une boîte pour ouvrir la messagerie ou modifiez votre sélection.");
    // A device that takes nothing replaces both texts above, with or without an account.
    if (c.CurrentDevice && c.CurrentDevice->Parts == SyncParts::None)
        subtitle = w.T("La synchronisation est désactivée sur cet appareil.");
    std::vector<QWidget*> items;
    QAbstractButton* open = w.Cmd(w.T(accounts ? "Ouvrir ma messagerie" : "Ajouter une boîte"), Later(w, [this, accounts] {
        // The wizard's state, passwords and keys included, is cleared before the window moves on.
        // The lambda runs from the timer's copy, so it survives even if the page and its button go
        // away meanwhile.
        CancelWizard();
        if (!accounts) return window_.Go(kAddAccountRoute);
        // openMail also starts the check of every account; the bare route is the fallback when the
        // window does not provide it.
        if (features_.openMail) features_.openMail();
        else window_.Go(kMailRoute);
    }), "primary");
    open->setObjectName("WizardEndOpen");
    items.push_back(open);
    items.push_back(w.Mid(Plain(w, w.T("Associer un appareil"), Later(w, [this] { OpenWizard(8); }))));
    // The selection can be reopened from here only while no account has arrived and the device
    // does not publish.
    if (!accounts && c.CurrentDevice && !c.CurrentDevice->Publish)
        items.push_back(w.Mid(Plain(w, w.T("Modifier ma sélection"), Later(w, [this] {
            ChooseRestore();
        }))));
    // An instance started with --second-device does not offer to start another.
    if (WizardTest() && !window_.Options().Has("--second-device")) {
        QAbstractButton* second = Plain(w, w.T("Ouvrir le profil de test B"), Later(w, [this] { SecondWindow(); }));
        second->setObjectName("WizardSecondWindow");
        items.push_back(w.Mid(second));
    }
    // Without an account Back returns null for page 10, so the buttons above are the only exits.
    return Page(10, w.T("Votre appareil est connecté"), subtitle, std::move(items));
}

// Each call builds a new widget tree from the state and keeps no reference to the previous one.
// Anything that must survive a redraw therefore belongs in a state member, not in a widget.
QWidget* CloudWizard::WizardContent() {
    const int page = CurrentWizardPage;
    switch (page) {
        case 0: return Welcome();
        case 1:
        case 6: return AccountPage();
        case 2: return CodePage();
        case 3: return ProtectPage();
        case 4: return KeyPage();
        case 5: return PairPage();
        case 7: return UnlockPage();
        case 8: return ApprovalPage(false);
        case 9: return ApprovalPage(true);
        case 11: return RestorePage();
        case 12: return SyncingPage();
        // Page 10, and any number without a case of its own, gets the end page.
        default: return EndPage();
    }
}

}  // namespace tarnwick
