#include "onboarding/InboxDiscovery.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include "accounts/GoogleMail.h"
#include "base/Errors.h"
#include "diagnostics/ErrorTexts.h"
#include "discovery/MailDiscovery.h"
#include "shell/Background.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "store/AccountCache.h"
#include "text/Case.h"
#include "text/WhiteSpace.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QWidget* BusyBar(Inbox& w) {
    auto* bar = new QProgressBar;
    bar->setObjectName("Busy");
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                      "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                           .arg(w.Paint("Line").name(), w.Paint("Accent").name()));
    return bar;
}

void InboxDiscovery::StartDiscovery() {
    Inbox& w = Window();
    w.addressForm = [this] { return AddressForm(); };
    w.detectedSettings = [this](const MailSettings& settings) { return DetectedSettings(settings); };
    w.externalDnsServer = [this] { return ExternalDnsServer(); };
    PageRouter::Hooks& hooks = w.Router().MutableHooks();
    hooks.EditAddress = [this] { EditAddress(); };
    hooks.CancelDiscovery = [this] { CancelDiscovery(); };
}

bool InboxDiscovery::Discovering() const { return Window().Form().DiscoveryCancel != nullptr; }

bool InboxDiscovery::Current(const std::shared_ptr<Verification>& search) const {
    return search && Window().Form().DiscoveryCancel == search;
}

void InboxDiscovery::Redraw() {
    // The request comes from a control of the page being replaced: draw once its handler has returned.
    Inbox& w = Window();
    QTimer::singleShot(0, &w, [&w] {
        if (w.Page() == kConnection) w.Draw();
    });
}

QWidget* InboxDiscovery::AddressForm() {
    Inbox& w = Window();
    AccountForm& f = w.Form();
    if (f.DiscoveryCancel) {
        QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] { EditAddress(); }, "secondary");
        cancel->setObjectName("CancelDiscovery");
        cancel->setMinimumHeight(44);
        QWidget* view = w.Stack({w.Step(2), w.Title(w.T("Recherche des serveurs…"), Qs(f.AddressText)), BusyBar(w),
                                 cancel},
                                20);
        view->setObjectName("DiscoveryView");
        return view;
    }

    QLabel* label = w.Txt(w.T("Adresse e-mail"), true, "Ink", 13);
    QLineEdit* input = w.Input(Qs(f.AddressText), [this](const QString& text) {
        Window().Form().AddressText = TrimWhiteSpace(text.toStdString());
    }, QString::fromUtf8(MailDiscovery::kSampleAddress.data(), MailDiscovery::kSampleAddress.size()));
    input->setObjectName("AddressText");
    input->setAccessibleName(w.T("Adresse e-mail"));
    input->setMaxLength(320);
    QObject::connect(input, &QLineEdit::returnPressed, input, [this] { Continue(); });
    QComboBox* protocol = w.Pick({QStringLiteral("IMAP"), QStringLiteral("POP3")}, f.UsePop ? 1 : 0,
                                 [this](int i) { Window().Form().UsePop = i == 1; });
    protocol->setObjectName("Protocol");
    protocol->setAccessibleName(w.T("Protocole de réception"));
    QAbstractButton* next = w.Cmd(w.T("Continuer"), [this] { Continue(); }, "primary");
    next->setObjectName("Continue");
    next->setMinimumHeight(44);
    QAbstractButton* manual = Plain(w, w.T("Configuration manuelle"), [this] {
        Window().Form().AddressPending = false;
        Redraw();
    });
    manual->setObjectName("ManualSettings");
    QWidget* form = w.Stack(
        {w.Step(2),
         w.Title(w.T("Connecter ma boîte"),
                 w.T("Tarnwick recherche automatiquement les serveurs de réception et d’envoi.")),
         w.Stack({label, input}, 7),
         w.Columns("*,112", {w.Txt(w.T("Protocole de réception"), false, "Ink", 14), protocol}, 12),
         w.Stack({next, w.Line({manual}, 0)}, 10),
         w.Columns("Auto,*", {w.Icon("lock", "Muted", 16),
                              w.Txt(w.T("Seul le domaine de votre adresse est utilisé pour la recherche."), false,
                                    "Muted", 13)},
                   9)},
        20);
    form->setObjectName("AddressStep");
    return form;
}

void InboxDiscovery::Continue() {
    Inbox& w = Window();
    AccountForm& f = w.Form();
    if (f.DiscoveryCancel || !f.AddressPending) return;
    f.IncomingPort = f.UsePop ? "995" : "993";
    if (w.Store())
        for (const Profile& account : w.Store()->Accounts())
            if (EqualsIgnoreCase(account.Address, f.AddressText))
                return w.Tell(w.T("Adresse déjà configurée. Ouvrez État des comptes pour la reconnecter.").toStdString());
    // Consumer Gmail needs no search: its servers are Google's, signed in on the Google page.
    if (!f.UsePop && GoogleMail::IsGmail(f.AddressText)) {
        f.GoogleMode = true;
        return Redraw();
    }
    w.NoticesFeature().EndTry();
    auto search = std::make_shared<Verification>(AccountForm::kDiscoveryLimit);
    f.DiscoveryCancel = search;
    Redraw();
    if (!w.discovery) return Found(search, std::nullopt);
    RunInBackground<std::optional<MailSettings>>(
        &w,
        [find = w.discovery, address = f.AddressText, pop = f.UsePop, stop = search->Token()] {
            return find(address, pop, stop);
        },
        [this, search](std::optional<MailSettings> result) { Found(search, std::move(result)); },
        [this, search](std::exception_ptr failure) { SearchFailed(search, failure); });
}

void InboxDiscovery::Found(const std::shared_ptr<Verification>& search, std::optional<MailSettings> result) {
    if (!Current(search)) return;
    Inbox& w = Window();
    AccountForm& f = w.Form();
    if (w.Page() != kConnection) return EndSearch(search);
    if (result && !search->Cancelled()) {
        // A domain whose mail Google hosts signs in like Gmail.
        if (!f.UsePop && result->Incoming.Host == GoogleMail::kImapHost &&
            result->Outgoing.Host == GoogleMail::kSmtpHost)
            f.GoogleMode = true;
        else
            f.TakeDetected(std::move(*result));
    } else {
        w.NoticesFeature().TellUntilNextTry(
            w.T("Aucun réglage sécurisé trouvé. Revenez en arrière pour réessayer ou saisissez les serveurs.").toStdString());
        f.AddressPending = false;
    }
    EndSearch(search);
}

void InboxDiscovery::SearchFailed(const std::shared_ptr<Verification>& search, std::exception_ptr failure) {
    if (!Current(search)) return;
    Inbox& w = Window();
    if (w.Page() != kConnection) return EndSearch(search);
    try {
        std::rethrow_exception(failure);
    } catch (const ArgumentException& refused) {
        // An address the search cannot use: the user corrects it on the same step.
        w.NoticesFeature().TellUntilNextTry(w.T(refused.Message()).toStdString());
    } catch (...) {
        w.NoticesFeature().TellUntilNextTry(
            w.T("Recherche indisponible. Vérifiez le réseau ou renseignez les serveurs manuellement.").toStdString());
        w.Form().AddressPending = false;
    }
    EndSearch(search);
}

void InboxDiscovery::EndSearch(const std::shared_ptr<Verification>& search) {
    if (!Current(search)) return;
    Window().Form().DiscoveryCancel.reset();
    if (Window().Page() == kConnection) Redraw();
}

void InboxDiscovery::CancelDiscovery() {
    AccountForm& f = Window().Form();
    const std::shared_ptr<Verification> running = std::move(f.DiscoveryCancel);
    f.DiscoveryCancel.reset();
    if (running) running->Cancel();
}

void InboxDiscovery::EditAddress() {
    CancelDiscovery();
    Inbox& w = Window();
    w.Form().ResetToAddress(w.ProtectionAvailable());
    Redraw();
}

QWidget* InboxDiscovery::DetectedSettings(const MailSettings& settings) {
    Inbox& w = Window();
    const AccountForm& f = w.Form();
    const auto row = [&](const Endpoint& server, const QString& label) {
        QString detail = label + QStringLiteral(" · ") + w.T("Port") + QLatin1Char(' ') + QString::number(server.Port) +
                         QStringLiteral(" · ") + (server.StartTls ? QStringLiteral("STARTTLS") : w.T("TLS direct"));
        if (server.Login != f.AddressText) detail += QStringLiteral(" · ") + Qs(server.Login);
        return w.Item(Qs(server.Host), detail, nullptr, "lock");
    };
    QAbstractButton* edit = Plain(w, w.T("Modifier les paramètres"), [this] {
        Window().Form().EditDetected = true;
        Redraw();
    });
    edit->setObjectName("EditDetected");
    QWidget* summary = w.Stack({w.Step(2), w.Title(w.T("Serveurs détectés"), Qs(f.AddressText)),
                                w.Card({row(settings.Incoming, f.UsePop ? QStringLiteral("POP3") : QStringLiteral("IMAP")),
                                        row(settings.Outgoing, QStringLiteral("SMTP"))}),
                                w.Line({edit}, 0)},
                               12);
    summary->setObjectName("DetectedSettings");
    return summary;
}

bool InboxDiscovery::ExternalDnsServer() const { return Window().Form().ExternalDnsServer(); }

}  // namespace tarnwick
