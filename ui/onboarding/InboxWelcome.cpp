#include "onboarding/InboxWelcome.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "base/Errors.h"
#include "onboarding/Landscape.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxCustomize.h"
#include "setup/InboxSetup.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

// Runs the action once the click that asked for it has returned: it replaces the page holding the button.
std::function<void()> Later(WindowServices& w, std::function<void()> action) {
    return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
}

// Widgets in one cell: the corners lie on top of `under`, each at its own size in its own corner, so
// the space between them leaves the clicks to what lies below.
QWidget* Overlay(QWidget* under, std::vector<std::pair<QWidget*, Qt::Alignment>> corners) {
    auto* both = new QWidget;
    auto* grid = new QGridLayout(both);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(under, 0, 0);
    for (auto [corner, alignment] : corners) {
        grid->addWidget(corner, 0, 0, alignment);
        corner->raise();
    }
    return both;
}

}  // namespace

QAbstractButton* Plain(Builders& w, const QString& text, std::function<void()> action) {
    QAbstractButton* button = w.Cmd(text, std::move(action), {});
    // A plain button is as wide as its text: it never wraps.
    for (QLabel* label : button->findChildren<QLabel*>()) label->setWordWrap(false);
    return button;
}

InboxWelcome::InboxWelcome(WindowServices& window, WelcomeFeatures features)
    : window_(window), features_(features) {}

QStringList InboxWelcome::Services() {
    return {QStringLiteral("Google"), QStringLiteral("Microsoft"), QStringLiteral("Exchange Server"),
            window_.T("Autre compte")};
}

InboxWelcome::HeaderParts InboxWelcome::CardHeader(int page) {
    WindowServices& w = window_;
    HeaderParts parts;
    parts.Brand = w.Line({w.Logo(38), w.Heading(QStringLiteral("Tarnwick"), 19)}, 9);
    parts.Back = page >= kProviders ? w.Symbol("back", w.T("Retour"), Later(w, [&w] { w.BackPage(); })) : nullptr;
    parts.Theme = w.Symbol(w.dark() ? "sun" : "moon", w.T("Thème"), Later(w, [this, &w] {
        features_.setup.ToggleTheme();
        w.Draw();
    }));
    return parts;
}

QWidget* InboxWelcome::WelcomeLandscape() {
    WindowServices& w = window_;
    auto* picture = new Landscape(w.phone(), w.dark());
    picture->SetFill(!w.phone());
    if (!w.phone()) {
        picture->SetLeftRadius(23);
        picture->SetOutline(w.Paint("Line"));
    }
    return picture;
}

QWidget* InboxWelcome::WizardStandIn() {
    WindowServices& w = window_;
    QAbstractButton* add = w.Cmd(w.T("Ajouter une boîte"), Later(w, [&w] { w.Go(kProviders); }), "primary", "plus");
    add->setMinimumHeight(44);
    return w.Stack({features_.pages.Title(w.T("Bienvenue dans Tarnwick"),
                            w.T("Le courrier, les contacts et l’agenda de vos boîtes, réunis et chiffrés sur cet "
                                "appareil.")),
                    add},
                   24);
}

QWidget* InboxWelcome::FirstPage(const HeaderParts& header) {
    WindowServices& w = window_;
    // The two ends keep one height, so the name sits level with the button.
    header.Brand->setMinimumHeight(header.Theme->sizeHint().height());
    const auto corners = [&w, &header] {
        return std::vector<std::pair<QWidget*, Qt::Alignment>>{
            {w.Space(header.Brand, 20, 18), Qt::AlignTop | Qt::AlignLeft},
            {w.Space(header.Theme, 20, 18), Qt::AlignTop | Qt::AlignRight}};
    };
    const bool phone = w.phone();
    QWidget* wizard = wizardContent ? wizardContent() : WizardStandIn();
    wizard->setEnabled(!wizardBusy);
    if (wizardBusy) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        wizard = w.Stack({wizard, bar}, 16);
    }
    QWidget* content = w.Centred(wizard, 470, phone ? 22 : 38, phone ? 22 : 60);
    if (phone) {
        QWidget* panel = w.Box(Overlay(WelcomeLandscape(), corners()), "Side", false, 0, 0);
        panel->setMaximumHeight(310);
        return w.Scroll(w.Stack({panel, content}, 0));
    }
    // The card itself stays clear on this page: the picture rounds its left corners, this half its right
    // ones, so no edge of the card's own face shows beside the picture.
    auto* half = new QFrame;
    half->setObjectName("WelcomeContent");
    half->setStyleSheet(QStringLiteral("QFrame#WelcomeContent { background: %1; border: 1px solid %2; border-left: none; "
                                       "border-top-right-radius: 23px; border-bottom-right-radius: 23px; }")
                            .arg(w.Paint("Paper").name(), w.Paint("Line").name()));
    auto* inside = new QVBoxLayout(half);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(w.Scroll(content));
    return Overlay(w.Columns("38*,62*", {WelcomeLandscape(), half}, 0), corners());
}

QWidget* InboxWelcome::Welcome() {
    WindowServices& w = window_;
    const int page = w.Page();
    if (page < kWelcome || page > kCustomise) throw ArgumentOutOfRangeException("view");
    const bool phone = w.phone();
    const HeaderParts parts = CardHeader(page);
    QWidget* body = nullptr;
    if (page == kWelcome) {
        body = FirstPage(parts);
    } else {
        QWidget* header = w.Space(w.Columns("*,Auto,Auto", {parts.Brand, parts.Back, parts.Theme}, 9), 20, 18);
        header->setObjectName("WelcomeHeader");
        QWidget* content = page == kProviders    ? Providers(true)
                           : page == kConnection ? features_.form.ConnectionForm()
                                                 : features_.customize.Customize();
        body = w.Bands("Auto,*", {header, w.Scroll(w.Centred(content, page == kConnection ? 470 : 410, 22, 18))});
    }
    QWidget* card = w.Box(body, "Paper", !phone, 0, phone ? 0 : 23);
    card->setObjectName("WelcomeCard");
    // The object name carries the box's style sheet: keep the selector in step with it.
    QString face = card->styleSheet().replace("QFrame#Box", "QFrame#WelcomeCard");
    if (page == kWelcome && !phone)
        face = QStringLiteral("QFrame#WelcomeCard { background: transparent; border: none; }");
    card->setStyleSheet(face);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (!phone) card->setMaximumSize(page == kWelcome ? 1100 : 610, page == kConnection ? 880 : 800);

    auto* backdrop = new QWidget;
    auto* grid = new QGridLayout(backdrop);
    const int margin = phone ? 0 : 30;
    grid->setContentsMargins(margin, margin, margin, margin);
    grid->setSpacing(0);
    grid->addWidget(card, 1, 1);
    for (int i : {0, 2}) {
        grid->setRowStretch(i, 1);
        grid->setColumnStretch(i, 1);
    }
    grid->setRowStretch(1, 1000);
    grid->setColumnStretch(1, 1000);
    return w.Box(backdrop, "Side", false, 0, 0);
}

QWidget* InboxWelcome::ProviderRow(int row) {
    WindowServices& w = window_;
    const QStringList titles = Services();
    const QString details[] = {w.T("Gmail et Google Workspace"), QStringLiteral("Outlook.com · Microsoft 365"),
                               w.T("Connecteur à venir"), w.T("Détection automatique · IMAP ou POP3")};
    static constexpr std::string_view icons[] = {"mail", "pc", "folder", "settings"};
    std::function<void()> action;
    switch (row) {
        case 0: action = [this] { features_.form.SetupAccount(-1, true, false); }; break;
        case 1: action = [this] { features_.form.SetupAccount(-1, false, true); }; break;
        case 2:
            action = [&w] {
                w.Tell(w.T("Ce connecteur dédié n’est pas disponible. Pour IMAP ou POP3 avec mot de passe "
                           "d’application, choisissez Autre compte.")
                           .toStdString());
            };
            break;
        default: action = [this] { features_.form.SetupAccount(-1, false, false); }; break;
    }
    QAbstractButton* tap = w.Tap(
        w.Card({w.Item(titles[row], details[row], w.Icon("right", "Muted", 17), icons[row])}), Later(w, action));
    tap->setAccessibleName(titles[row]);
    tap->setObjectName("Provider" + QString::number(row));
    return tap;
}

QWidget* InboxWelcome::Providers(bool firstStart) {
    WindowServices& w = window_;
    std::vector<QWidget*> rows;
    for (int row = 0; row < 4; ++row) rows.push_back(ProviderRow(row));
    QLabel* note = w.Txt(w.T("Connexion directe à votre fournisseur"), false, "Muted", 13);
    note->setAlignment(Qt::AlignCenter);
    std::vector<QWidget*> parts{
        firstStart ? Step(w, 1) : w.Mid(w.Logo(56)),
        features_.pages.Title(w.T(firstStart ? "Ajouter une boîte" : "Ajouter un compte"),
                              w.T("Choisissez votre service de messagerie.")),
        w.Stack(std::move(rows), 11), note};
    if (!firstStart) parts.push_back(w.Mid(Plain(w, w.T("Revoir le premier démarrage"), Later(w, [&w] { w.Go(kWelcome); }))));
    QWidget* choice = w.Stack(std::move(parts), 20);
    if (firstStart) return choice;
    // The settings page gives its content a wider column: the choice keeps its own width at its start.
    choice->setMaximumWidth(440);
    auto* column = new QWidget;
    auto* row = new QHBoxLayout(column);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(choice, 1);
    row->addStretch(0);
    return column;
}

QWidget* InboxWelcome::Step(WindowServices& w, int n) {
    QLabel* text = w.Txt(QString::fromStdString(FormatText(w.Language(), "Étape {0} sur 3", n)), true, "Accent", 13);
    text->setObjectName("StepText");
    std::vector<QWidget*> bars;
    for (int step = 1; step <= 3; ++step) {
        auto* bar = new QFrame;
        bar->setObjectName("StepBar");
        bar->setFixedSize(24, 5);
        const QColor color = w.Paint(step <= n ? "Accent" : "Line");
        bar->setProperty("color", color.name());
        bar->setStyleSheet("QFrame#StepBar { border-radius: 2px; background: " + color.name() + "; }");
        bars.push_back(bar);
    }
    return w.Columns("*,Auto", {text, w.Line(bars, 5)}, 8);
}

}  // namespace tarnwick
