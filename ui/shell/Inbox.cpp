// The window's construction: options, profile choice, timers, locks, services, the skeleton and its first
// texts.
#include "shell/Inbox.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "base/Errors.h"
#include "base/ReleaseChannel.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticWindow.h"
#include "layout/Skeleton.h"
#include "layout/TipPlacement.h"
#include "layout/WidgetStyler.h"
#include "mail/MailTransport.h"
#include "shell/NoticeCard.h"
#include "store/AccountCache.h"
#include "store/PortableBackup.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

std::filesystem::path LocalData() {
    return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString());
}

ThemeVariant SystemVariant(const QWidget& w) {
    return w.palette().color(QPalette::Window).lightness() < 128 ? ThemeVariant::Dark : ThemeVariant::Light;
}

}  // namespace

int DefaultCurrencyIndex(const QString& isoCode) {
    static const QStringList currencies = {"CHF", "EUR", "USD", "GBP"};
    return std::max(0, static_cast<int>(currencies.indexOf(isoCode)));
}

Inbox::Inbox(std::vector<std::string> args, QWidget* parent)
    : Inbox(std::move(args), ReleaseChannel::Root(), LocalData(), parent) {}

Inbox::Inbox(std::vector<std::string> args, const std::filesystem::path& dataRoot,
             const std::filesystem::path& localData, QWidget* parent)
    : QWidget(parent), options_(WindowOptions::From(std::move(args), dataRoot, localData)) {
    setObjectName("Inbox");
    // Every tip of the program opens beside its control, towards the middle of the window.
    TipPlacement::InstallWindowRule();
    backupTick.setInterval(60'000);
    cloudPoll.setInterval(250);
    mainTimer.setInterval(60'000);
    dragTimer.setInterval(35);
    noticeTimer.setInterval(33);
    upcomingTimer.setInterval(5 * 60'000);
    searchTimer.setInterval(SearchPause::kPauseMs);
    searchTimer.setSingleShot(true);
    currencyIndex = DefaultCurrencyIndex(QLocale().currencySymbol(QLocale::CurrencyIsoCode));
    storeFactory = [](const std::filesystem::path& directory) { return std::make_unique<AccountCache>(directory); };
    transportFactory = [](const Profile& account, const AccountSecret& secret) {
        return std::make_unique<MailTransport>(account, secret);
    };
    checkTransportFactory = transportFactory;

    // Every file of the profile lives in the working directory; backups keep using the root.
    profile_ = options_.ProfileRoot;
    try {
        profile_ = PortableBackup::ActiveDirectory(options_.ProfileRoot);
    } catch (const IOException&) {
        profileUnreadable_ = true;
    } catch (const InvalidDataException&) {
        profileUnreadable_ = true;
    } catch (const UnauthorizedAccessException&) {
        profileUnreadable_ = true;
    } catch (const std::filesystem::filesystem_error&) {
        profileUnreadable_ = true;
    }

    variant_ = options_.Theme == ThemeChoice::Dark    ? ThemeVariant::Dark
               : options_.Theme == ThemeChoice::Light ? ThemeVariant::Light
                                                       : SystemVariant(*this);
    auto* host = new QWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);
    skeleton_ = new Skeleton(host, variant_);
    skeleton_->setParent(this);

    diagnostics_ = std::make_unique<DiagnosticWindow>(profile_);
    log_ = std::make_unique<DiagnosticLog>(profile_, diagnostics_.get());
    log_->Diagnostic(diagnostics_->Until() ? "startup verbose" : "startup");

    StartNotices();
    StartRouter();
    // "--view 3" opens the form for a new account.
    startHooks.SetupAccount = [this] { SetupAccount(-1); };
    SetupColumnHandles();
    StartCheck();
    StartSideBar();
    Wire();
    StartList();
    StartChanges();
    StartComposer();
    StartReader();
    StartProbe();
    StartAbout();
    StartRules();
    StartDiagnostics();
    StartAppearance();
    StartSignatures();
    skeleton_->SetLanguage(language_);
    if (auto* chooser = skeleton_->Part<QComboBox>("Account")) {
        const QSignalBlocker quiet(chooser);
        chooser->clear();
        chooser->addItem(T("Toutes les boîtes"));
        chooser->setCurrentIndex(0);
    }
    Setup();
    setupAccount = [this](int account) { SetupAccount(account); };
    // The left pane waits for the start sequence.
    if (QWidget* left = skeleton_->Part("Left")) left->setEnabled(false);
    PrepareStart(options_.DemoFolder);
}

Inbox::~Inbox() {
    // A server test or a page's look-up still running stops with the window, down to its socket.
    CancelVerification();
    Router().CancelRender();
    LeaveVisualTree();
    // The widgets go after the features that watch them.
    EndColumnHandles();
}

bool Inbox::SeparateReader() const { return PageRouter::ListPage(Page()) && (replacesList || Narrow()); }

bool Inbox::FixedSidebar() const {
    if (width() >= 1060) return true;
    if (!SeparateReader() || Narrow()) return false;
    QWidget* upcoming = skeleton_->Part("UpcomingPane");
    const bool upcomingOpen = upcoming && !upcoming->isHidden();
    return !upcomingOpen || width() >= 960;
}

QColor Inbox::ThemeColor(std::string_view key) const { return Theme::Color(key, variant_); }

void Inbox::SetVariant(ThemeVariant variant, bool force) {
    if (variant == variant_ && !force) return;
    variant_ = variant;
    skeleton_->SetVariant(variant);
    // The side bar's rows take their colours when they are built.
    RebuildAccounts();
    for (const NoticeRef& notice : NoticeModel().Visible())
        if (NoticeCard* card = CardOf(notice)) card->ApplyPalette(dark());
}

void Inbox::ApplyLanguage(int language) {
    if (language < 0 || language > 5 || language == language_) return;
    language_ = language;
    // The layout texts and every language-bound field of the skeleton (the rows read "UiLanguage").
    skeleton_->SetLanguage(language);
    // Information and error cards were written in the old language; progress and undo cards stay.
    for (const NoticeRef& notice : Notices())
        if (notice->Kind < kNoticeProgress) DismissNotice(notice);
    if (auto* chooser = skeleton_->Part<QComboBox>("Account")) {
        const QSignalBlocker quiet(chooser);
        const int selected = chooser->currentIndex();
        chooser->clear();
        chooser->addItem(T("Toutes les boîtes"));
        for (const Profile& account : Accounts())
            chooser->addItem(QString::fromStdString(account.Label.empty() ? account.Address : account.Label));
        chooser->setCurrentIndex(std::clamp(selected, 0, chooser->count() - 1));
    }
    RebuildAccounts();
    if (listHooks.RenderFolderList) listHooks.RenderFolderList();
    if (auto* pageText = skeleton_->Part<QLabel>("Page"))
        pageText->setText(ShownRows().empty() ? T("Aucun résultat")
                                              : T("Page") + " " + QString::number(PageCursors().Number()));
    if (listHooks.UpdateFolderTitle) {
        auto* chooser = skeleton_->Part<QComboBox>("Account");
        listHooks.UpdateFolderTitle(chooser ? chooser->currentIndex() - 1 : -1);
    }
    UpdateMailHeader();
    if (!PageRouter::ListPage(Page())) Draw();
}

QWidget* Inbox::ScreenContent() const {
    QWidget* screen = skeleton_->Part("Screen");
    QLayoutItem* item = screen && screen->layout() ? screen->layout()->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

void Inbox::DressPage(QWidget* page) {
    if (!page) return;
    for (auto* button : page->findChildren<QAbstractButton*>())
        if (const QString kind = button->property(WidgetStyler::ClassProperty).toString();
            kind == "primary" || kind == "secondary")
            skeleton_->Styles().Restyle(button);
}

QString Inbox::T(std::string_view french) const { return QString::fromStdString(tarnwick::T(language_, french)); }

void Inbox::LeaveVisualTree() {
    for (QTimer* timer : {&cloudPoll, &backupTick, &upcomingTimer, &searchTimer}) timer->stop();
    mainTimer.stop();
    StopListeners();
    CancelCheck();
    LeaveComposer();
}

void Inbox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutPanels();
}

}  // namespace tarnwick
