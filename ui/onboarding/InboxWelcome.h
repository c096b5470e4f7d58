#pragma once
// The card that holds the first start and the adding of a mailbox (pages 1 to 4 of the router): its
// header with the logo, the back and theme buttons, the welcome picture beside the wizard on page 1,
// the provider choice of page 2 (also the settings page 18, without the card), the account form of
// page 3 and the name and colour page 4, and the step indicator they share. The card is rebuilt on
// every draw; it keeps no state of its own. UI thread only.
#include <QString>
#include <QStringList>
#include <functional>

class QAbstractButton;
class QWidget;

namespace tarnwick {

class Builders;
class InboxAccountForm;
class InboxCustomize;
class InboxSetup;
class PagesView;
class WindowServices;

// A plain button (no face) for a secondary way on: as wide as its text, never wrapped.
QAbstractButton* Plain(Builders& w, const QString& text, std::function<void()> action);

// The features the card shows and runs: the router's page titles, the account form (page 3, and the
// provider rows open it), the name and colour page (page 4) and the set-up's theme switch of the header.
struct WelcomeFeatures {
    PagesView& pages;
    InboxAccountForm& form;
    InboxCustomize& customize;
    InboxSetup& setup;
};

class InboxWelcome {
public:
    // Made once by the window, after the features it works with.
    InboxWelcome(WindowServices& window, WelcomeFeatures features);
    InboxWelcome(const InboxWelcome&) = delete;
    InboxWelcome& operator=(const InboxWelcome&) = delete;

    // The card for pages 1 to 4; ArgumentOutOfRangeException "view" on any other page.
    QWidget* Welcome();
    // The provider choice: the first start's (page 2) or the settings' (page 18).
    QWidget* Providers(bool firstStart);
    // "Étape n sur 3" with its three bars (the steps of the account form and the name page too).
    static QWidget* Step(WindowServices& w, int n);
    QWidget* WelcomeLandscape();
    // The provider rows' titles.
    QStringList Services();

    // The welcome and cloud wizard content of page 1 (the cloud feature's); until it is set, a welcome
    // that leads to the provider choice.
    std::function<QWidget*()> wizardContent;
    // The wizard is working: its content is disabled and a progress bar runs below it.
    bool wizardBusy = false;

private:
    WindowServices& window_;
    WelcomeFeatures features_;
    // The header's logo and name, back button (none on page 1) and theme button.
    struct HeaderParts {
        QWidget *Brand = nullptr, *Back = nullptr, *Theme = nullptr;
    };
    HeaderParts CardHeader(int page);
    QWidget* WizardStandIn();
    QWidget* FirstPage(const HeaderParts& header);
    QWidget* ProviderRow(int row);
};

}  // namespace tarnwick
