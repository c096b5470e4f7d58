#include "onboarding/InboxCustomize.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTimer>

#include "layout/WrapPanel.h"
#include "onboarding/InboxAccountCreation.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxWelcome.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "start/InboxStart.h"
#include "store/AccountCache.h"
#include "store/MailStore.h"
#include "store/SampleMail.h"
#include "text/WhiteSpace.h"

namespace tarnwick {

using namespace pages;

namespace {

const Profile* StoredAccount(const WindowServices& w, int index) {
    if (!w.Store() || index < 0 || index >= static_cast<int>(w.Store()->Accounts().size())) return nullptr;
    return &w.Store()->Accounts()[static_cast<std::size_t>(index)];
}

}  // namespace

InboxCustomize::InboxCustomize(WindowServices& window, CustomizeFeatures features)
    : window_(window), features_(features) {}

void InboxCustomize::SetAccountTone() {
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    if (const Profile* stored = StoredAccount(w, f.AccountIndex)) {
        f.AccountTone = stored->Color;
        return;
    }
    f.AccountTone = std::string(AccountPalette::ToneFor(w.Store() ? w.Store()->Accounts().size() : 0));
}

QWidget* InboxCustomize::Swatch(const AccountPalette::Swatch& swatch) {
    WindowServices& w = window_;
    const std::string ink = AccountPalette::SwatchInk(swatch.Color);
    QWidget* mark = swatch.Selected ? w.Icon("check", ink, 19) : new QWidget;
    QWidget* box = w.Box(mark, swatch.Color, true, 6, 17);
    box->setFixedSize(34, 34);
    box->layout()->setAlignment(mark, Qt::AlignCenter);
    const QString color = QString::fromStdString(swatch.Color);
    const QString name = w.T(swatch.Name) + ' ' + color + (swatch.Selected ? QStringLiteral(" ✓") : QString());
    QAbstractButton* tap = w.Tap(box, [this, &w, color] {
        features_.form.Form().AccountTone = color.toStdString();
        QTimer::singleShot(0, &w.Surface(), [&w] {
            if (w.Page() == kCustomise) w.Draw();
        });
    }, {}, name);
    tap->setFixedSize(44, 44);
    tap->layout()->setAlignment(box, Qt::AlignCenter);
    tap->setObjectName("AccountTone" + color.mid(1));
    tap->setProperty("selected", swatch.Selected);
    return tap;
}

QWidget* InboxCustomize::Customize() {
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    const bool adding = f.AccountIndex < 0;
    const QString address = QString::fromStdString(f.VerifiedProfile ? f.VerifiedProfile->Address
                                                                      : MailStore::RecipientAddress(0));
    const QString detail = w.T(!adding             ? "Compte existant"
                               : f.VerifiedProfile ? "Réception et SMTP vérifiés"
                                                   : "Réception et envoi simulés");
    QWidget* name = w.Field(w.T("Nom du compte"), QString::fromStdString(f.AccountName),
                            [this](const QString& text) { features_.form.Form().AccountName = text.toStdString(); });
    if (auto* input = name->findChild<QLineEdit*>()) input->setObjectName("AccountName");

    auto* colors = new WrapPanel;
    colors->setObjectName("AccountColors");
    const Profile* stored = adding ? nullptr : StoredAccount(w, f.AccountIndex);
    for (const auto& swatch : AccountPalette::Swatches(stored ? std::optional(stored->Color) : std::nullopt,
                                                       f.AccountTone))
        colors->layout()->addWidget(Swatch(swatch));

    QWidget* sync = nullptr;
    QWidget* choices = f.VerifiedSecret && f.ServiceChoices.size() == 2 && syncChoices ? syncChoices(std::nullopt) : nullptr;
    if (choices) {
        sync = w.Section(w.T("Synchroniser"), w.Card({choices}));
    } else {
        sync = new QWidget;
        sync->hide();
    }
    QAbstractButton* save = w.Cmd(w.T(adding ? "Ouvrir ma boîte" : "Enregistrer"), [this] { Save(); }, "primary");
    save->setObjectName("SaveAccount");
    save->setMinimumHeight(44);
    QWidget* last = nullptr;
    if (!f.VerifiedProfile) {
        last = w.Mid(Plain(w, w.T("Ajouter une autre boîte"), [&w] {
            QTimer::singleShot(0, &w.Surface(), [&w] { w.Go(kProviders); });
        }));
    } else {
        last = w.Txt(w.T("Le courrier est chiffré sur cet appareil."), false, "Muted", 13);
        static_cast<QLabel*>(last)->setAlignment(Qt::AlignCenter);
    }
    return w.Stack({adding ? InboxWelcome::Step(w, 3) : new QWidget,
                    features_.pages.Title(w.T(adding ? "Votre boîte est prête" : "Nom et couleur"),
                            w.T("Donnez-lui un nom et une couleur pour la repérer dans la réception unifiée.")),
                    w.Card({w.Item(address, detail, nullptr, "check")}), name,
                    w.Txt(w.T("Couleur du compte"), true, "Ink", 14), colors, sync, save, last},
                   18);
}

void InboxCustomize::Save() {
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    if (IsWhiteSpace(f.AccountName)) return w.Tell(w.T("Choisissez un nom.").toStdString());
    if (f.VerifiedProfile) return features_.creation.FinishAccount();
    if (w.StoreBound()) return;
    // The demonstration mailbox takes the name and colour for its first sample mailbox.
    SampleMail::SetFirstMailboxName(TrimWhiteSpace(f.AccountName));
    SampleMail::SetFirstMailboxColor(f.AccountTone);
    if (features_.start.startHooks.RebuildSideBar) features_.start.startHooks.RebuildSideBar();
    QTimer::singleShot(0, &w.Surface(), [&w] { w.Go(kList); });
}

}  // namespace tarnwick
