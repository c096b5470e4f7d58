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
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxWelcome.h"
#include "shell/Background.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "text/Case.h"
#include "text/WhiteSpace.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QWidget* BusyBar(Builders& w) {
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

InboxDiscovery::InboxDiscovery(WindowServices& window, DiscoveryFeatures features)
    : window_(window), features_(features) {}

bool InboxDiscovery::Discovering() const { return features_.form.Form().DiscoveryCancel != nullptr; }

bool InboxDiscovery::Current(const std::shared_ptr<Verification>& search) const {
    return search && features_.form.Form().DiscoveryCancel == search;
}

void InboxDiscovery::Redraw() {
    // The request comes from a control of the page being replaced: draw once its handler has returned.
    WindowServices& w = window_;
    QTimer::singleShot(0, &w.Surface(), [&w] {
        if (w.Page() == kConnection) w.Draw();
    });
}

QWidget* InboxDiscovery::AddressForm() {
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    if (f.DiscoveryCancel) {
        QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] { EditAddress(); }, "secondary");
        cancel->setObjectName("CancelDiscovery");
        cancel->setMinimumHeight(44);
        QWidget* view = w.Stack(
            {InboxWelcome::Step(w, 2),
             features_.pages.Title(w.T("Recherche des serveurs…"), Qs(f.AddressText)), BusyBar(w), cancel},
            20);
        view->setObjectName("DiscoveryView");
        return view;
    }

    QLabel* label = w.Txt(w.T("Adresse e-mail"), true, "Ink", 13);
    QLineEdit* input = w.Input(Qs(f.AddressText), [this](const QString& text) {
        features_.form.Form().AddressText = TrimWhiteSpace(text.toStdString());
    }, QString::fromUtf8(MailDiscovery::kSampleAddress.data(), MailDiscovery::kSampleAddress.size()));
    input->setObjectName("AddressText");
    input->setAccessibleName(w.T("Adresse e-mail"));
    input->setMaxLength(320);
    QObject::connect(input, &QLineEdit::returnPressed, input, [this] { Continue(); });
    QComboBox* protocol = w.Pick({QStringLiteral("IMAP"), QStringLiteral("POP3")}, f.UsePop ? 1 : 0,
                                 [this](int i) { features_.form.Form().UsePop = i == 1; });
    protocol->setObjectName("Protocol");
    protocol->setAccessibleName(w.T("Protocole de réception"));
    QAbstractButton* next = w.Cmd(w.T("Continuer"), [this] { Continue(); }, "primary");
    next->setObjectName("Continue");
    next->setMinimumHeight(44);
    QAbstractButton* manual = Plain(w, w.T("Configuration manuelle"), [this] {
        features_.form.Form().AddressPending = false;
        Redraw();
    });
    manual->setObjectName("ManualSettings");
    QWidget* form = w.Stack(
        {InboxWelcome::Step(w, 2),
         features_.pages.Title(w.T("Connecter ma boîte"),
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
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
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
    features_.notices.EndTry();
    auto search = std::make_shared<Verification>(AccountForm::kDiscoveryLimit);
    f.DiscoveryCancel = search;
    Redraw();
    if (!features_.form.discovery) return Found(search, std::nullopt);
    RunInBackground<std::optional<MailSettings>>(
        &w.Surface(),
        [find = features_.form.discovery, address = f.AddressText, pop = f.UsePop, stop = search->Token()] {
            return find(address, pop, stop);
        },
        [this, search](std::optional<MailSettings> result) { Found(search, std::move(result)); },
        [this, search](std::exception_ptr failure) { SearchFailed(search, failure); });
}

void InboxDiscovery::Found(const std::shared_ptr<Verification>& search, std::optional<MailSettings> result) {
    if (!Current(search)) return;
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    if (w.Page() != kConnection) return EndSearch(search);
    if (result && !search->Cancelled()) {
        // A domain whose mail Google hosts signs in like Gmail.
        if (!f.UsePop && result->Incoming.Host == GoogleMail::kImapHost &&
            result->Outgoing.Host == GoogleMail::kSmtpHost)
            f.GoogleMode = true;
        else
            f.TakeDetected(std::move(*result));
    } else {
        features_.notices.TellUntilNextTry(
            w.T("Aucun réglage sécurisé trouvé. Revenez en arrière pour réessayer ou saisissez les serveurs.").toStdString());
        f.AddressPending = false;
    }
    EndSearch(search);
}

void InboxDiscovery::SearchFailed(const std::shared_ptr<Verification>& search, std::exception_ptr failure) {
    if (!Current(search)) return;
    WindowServices& w = window_;
    if (w.Page() != kConnection) return EndSearch(search);
    try {
        std::rethrow_exception(failure);
    } catch (const ArgumentException& refused) {
        // An address the search cannot use: the user corrects it on the same step.
        features_.notices.TellUntilNextTry(w.T(refused.Message()).toStdString());
    } catch (...) {
        features_.notices.TellUntilNextTry(
            w.T("Recherche indisponible. Vérifiez le réseau ou renseignez les serveurs manuellement.").toStdString());
        features_.form.Form().AddressPending = false;
    }
    EndSearch(search);
}

void InboxDiscovery::EndSearch(const std::shared_ptr<Verification>& search) {
    if (!Current(search)) return;
    features_.form.Form().DiscoveryCancel.reset();
    if (window_.Page() == kConnection) Redraw();
}

void InboxDiscovery::CancelDiscovery() {
    AccountForm& f = features_.form.Form();
    const std::shared_ptr<Verification> running = std::move(f.DiscoveryCancel);
    f.DiscoveryCancel.reset();
    if (running) running->Cancel();
}

void InboxDiscovery::EditAddress() {
    CancelDiscovery();
    WindowServices& w = window_;
    features_.form.Form().ResetToAddress(features_.form.ProtectionAvailable());
    Redraw();
}

QWidget* InboxDiscovery::DetectedSettings(const MailSettings& settings) {
    WindowServices& w = window_;
    const AccountForm& f = features_.form.Form();
    const auto row = [&](const Endpoint& server, const QString& label) {
        QString detail = label + QStringLiteral(" · ") + w.T("Port") + QLatin1Char(' ') + QString::number(server.Port) +
                         QStringLiteral(" · ") + (server.StartTls ? QStringLiteral("STARTTLS") : w.T("TLS direct"));
        if (server.Login != f.AddressText) detail += QStringLiteral(" · ") + Qs(server.Login);
        return w.Item(Qs(server.Host), detail, nullptr, "lock");
    };
    QAbstractButton* edit = Plain(w, w.T("Modifier les paramètres"), [this] {
        features_.form.Form().EditDetected = true;
        Redraw();
    });
    edit->setObjectName("EditDetected");
    QWidget* summary =
        w.Stack({InboxWelcome::Step(w, 2), features_.pages.Title(w.T("Serveurs détectés"), Qs(f.AddressText)),
                 w.Card({row(settings.Incoming, f.UsePop ? QStringLiteral("POP3") : QStringLiteral("IMAP")),
                         row(settings.Outgoing, QStringLiteral("SMTP"))}),
                 w.Line({edit}, 0)},
                12);
    summary->setObjectName("DetectedSettings");
    return summary;
}

bool InboxDiscovery::ExternalDnsServer() const { return features_.form.Form().ExternalDnsServer(); }

}  // namespace tarnwick
