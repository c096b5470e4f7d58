// The window's construction: options, profile choice, timers, locks, services, the skeleton and its first
// texts.
#include "shell/Inbox.h"

#include <QMenu>
#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "about/InboxAbout.h"
#include "calendar/CalendarSources.h"
#include "calendar/InboxAgendas.h"
#include "columns/InboxColumns.h"
#include "calendar/InboxJobs.h"
#include "calendar/InboxServices.h"
#include "check/InboxCheck.h"
#include "check/InboxListeners.h"
#include "advanced/InboxDiagnostics.h"
#include "archive/InboxArchiveCopy.h"
#include "archive/InboxLocalArchive.h"
#include "backup/InboxBackup.h"
#include "base/Errors.h"
#include "details/InboxSenderDetails.h"
#include "files/InboxMailFiles.h"
#include "base/Files.h"
#include "base/ReleaseChannel.h"
#include "calendar/EventActions.h"
#include "calendar/EventPicker.h"
#include "calendar/EventEditor.h"
#include "calendar/CalendarEditor.h"
#include "calendar/CalendarPurge.h"
#include "calendar/InboxCalendar.h"
#include "contacts/ContactEditor.h"
#include "contacts/ContactCoordination.h"
#include "contacts/BookReplication.h"
#include "contacts/ContactFollowing.h"
#include "calendar/AvailabilityCopyJob.h"
#include "calendar/CalendarFollow.h"
#include "calendar/InboxAvailability.h"
#include "cloud/CloudDevice.h"
#include "contacts/ContactDeletion.h"
#include "contacts/ContactMenu.h"
#include "contacts/ContactMerge.h"
#include "contacts/ContactMove.h"
#include "contacts/ContactTrashPage.h"
#include "contacts/InboxContacts.h"
#include "transfer/InboxTransfer.h"
#include "calendar/EventSave.h"
#include "contacts/JobLease.h"
#include "contacts/MailContacts.h"
#include "contacts/ContactFolders.h"
#include "contacts/GroupedContacts.h"
#include "contacts/WorkspaceDirectory.h"
#include "composer/ComposeRules.h"
#include "composer/InboxComposer.h"
#include "cloud/BackgroundBackups.h"
#include "cloud/CloudHistory.h"
#include "cloud/AccountPicker.h"
#include "cloud/CloudLive.h"
#include "cloud/CloudPage.h"
#include "cloud/ConflictPanel.h"
#include "cloud/CloudWizard.h"
#include "cloud/DevicePanel.h"
#include "cloud/FilePanel.h"
#include "cloud/InboxCloud.h"
#include "cloud/SyncChoices.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticWindow.h"
#include "layout/Skeleton.h"
#include "layout/TipPlacement.h"
#include "layout/WidgetStyler.h"
#include "mail/MailTransport.h"
#include "probe/InboxProbe.h"
#include "router/InboxPages.h"
#include "list/InboxList.h"
#include "list/SenderPictures.h"
#include "onboarding/InboxAccountCreation.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxCustomize.h"
#include "onboarding/InboxDiscovery.h"
#include "onboarding/InboxSignIn.h"
#include "onboarding/InboxWelcome.h"
#include "reader/InboxFind.h"
#include "reader/InboxImages.h"
#include "reader/InboxReader.h"
#include "rules/InboxRules.h"
#include "sidebar/InboxAccountOrder.h"
#include "sidebar/InboxFolderActions.h"
#include "sidebar/InboxFolderTree.h"
#include "sidebar/InboxSideBar.h"
#include "start/InboxStart.h"
#include "search/InboxSearchPages.h"
#include "selection/InboxMessageMenu.h"
#include "selection/InboxReaderKeys.h"
#include "selection/InboxSelection.h"
#include "settings/InboxAccountPages.h"
#include "settings/InboxAppearance.h"
#include "settings/InboxMailSettings.h"
#include "settings/InboxSignature.h"
#include "setup/InboxChanges.h"
#include "setup/InboxSetup.h"
#include "shell/App.h"
#include "shell/Background.h"
#include "shell/DesktopDialogs.h"
#include "shell/InboxNotices.h"
#include "shell/NoticeCard.h"
#include "shell/ProviderTokens.h"
#include "store/AccountCache.h"
#include "store/PortableBackup.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

std::filesystem::path LocalData() {
    return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString());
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
    // The smallest window the layout serves. Without a minimum of its own the layout would set the one of
    // the arrangement shown now, so one jump from a wide window to a narrow one stopped at the wide
    // arrangement's minimum before the narrow arrangement could take over.
    setMinimumSize(355, 500);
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
    // Accounts signed in with Google or Microsoft log in with their session's current access token.
    transportFactory = [tokens = std::make_shared<ProviderTokens>()](const Profile& account,
                                                                     const AccountSecret& secret) {
        return std::make_unique<MailTransport>(account, secret, tokens);
    };
    checkTransportFactory = transportFactory;
    pickedFileOpener = [](const QString& path) -> std::unique_ptr<QIODevice> {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) return nullptr;
        return file;
    };
    clipboardReader = []() -> const QMimeData* {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->mimeData() : nullptr;
    };

    // The folders that hold the encrypted profile and its log are this user's alone, also when an
    // earlier version made them under the umask.
    for (const auto& folder : {dataRoot, options_.ProfileRoot}) MakePrivate(folder);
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
                                                       : App::SystemVariant();
    auto* host = new QWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);
    skeleton_ = new Skeleton(host, variant_);
    skeleton_->setParent(this);

    for (const auto& folder : {profile_, profile_ / "logs"}) MakePrivate(folder);
    diagnostics_ = std::make_unique<DiagnosticWindow>(profile_);
    log_ = std::make_unique<DiagnosticLog>(profile_, diagnostics_.get());
    log_->Diagnostic(diagnostics_->Until() ? "startup verbose" : "startup");
    App::QuietWebEngine(diagnostics_->Until().has_value());
    DesktopDialogs::UseToolkitLanguage(language_);

    pages_ = std::make_unique<InboxPages>(
        *this, PagesFeatures{[this] { return ComposerInline(); }, [this] { sideBar_->ShowSideBarSections(); },
                             [this] { columns_->UpdateColumnHandles(); }});
    Router().MutableHooks().LayoutPanels = [this] { LayoutPanels(); };
    Router().MutableHooks().StartMainTimer = [this] { mainTimer.start(); };
    start_ = std::make_unique<InboxStart>(
        *this, StartFeatures{*pages_, mainTimer, storeFactory, profileUnreadable_, replacesList,
                             [this] { LayoutPanels(); }, options_.DemoFolder});
    // Before anything lays the panels out, which gives the columns their widths.
    columns_ = std::make_unique<InboxColumns>(
        *this, ColumnsFeatures{*pages_, [this] { return FixedSidebar(); }, [this] { return SeparateReader(); },
                               [this] { return replacesList; }, [this] { return ComposerInline(); },
                               [this] { LayoutPanels(); }});
    notices_ = std::make_unique<InboxNotices>(*this, NoticesFeatures{noticeTimer, [this] { return ComposerInline(); }});
    // The listeners' signals become inbox-only checks; both fill the account order's cache meters.
    listeners_ = std::make_unique<InboxListeners>(
        *this, ListenersFeatures{*pages_,
                                 [this](int account, std::function<void()> done) {
                                     check_->Receive(account, true, false, true, std::move(done));
                                 },
                                 [this] {
                                     return check_->Receiving() || check_->connecting || check_->changing() ||
                                            check_->delivering;
                                 },
                                 [this](int account, const MailCacheProgress& progress) {
                                     accountOrder_->UpdateCacheMeter(account, progress);
                                 }});
    Router().MutableHooks().UpdateListeners = [this] { listeners_->UpdateListeners(); };
    check_ = std::make_unique<InboxCheck>(
        *this, CheckFeatures{*listeners_, *notices_, mainTimer, [this](int account, const MailCacheProgress& progress) {
                                 accountOrder_->UpdateCacheMeter(account, progress);
                             }});
    // The account form before the side bar: the side bar's "+" row opens it.
    accountForm_ = std::make_unique<InboxAccountForm>(
        *this, AccountFormFeatures{*pages_, *notices_, *check_, checkTransportFactory,
                                   [this] { customize_->SetAccountTone(); }});
    sideBar_ = std::make_unique<InboxSideBar>(
        *this, SideBarFeatures{*pages_, *start_, *check_,
                               [this](std::vector<MailFolder> folders, std::map<FolderSlot, FolderStyle> styles) {
                                   folderTree_->SetFolderList(std::move(folders), std::move(styles));
                                   folderTree_->RenderFolderList();
                               },
                               *accountForm_,
                               [this](int scope) { list_->Navigate(FolderSlot::Inbox, ListTab::All, scope); },
                               [this] { accountOrder_->RefreshCacheMeters(); }});
    // The change pipeline before the features that hand it their changes; it reaches the list, the
    // composer and the folder tree when a change runs.
    changes_ = std::make_unique<InboxChanges>(
        *this, ChangesFeatures{*sideBar_, *check_, *notices_, [this]() -> InboxList& { return *list_; },
                               [this]() -> InboxComposer& { return *composer_; },
                               [this]() -> InboxFolderTree& { return *folderTree_; }});
    // The frame's handlers before the features that use its buttons (the list's tabs, the folder tree's
    // navigation, the welcome card's theme switch); they reach the list, reader and appearance when used.
    setup_ = std::make_unique<InboxSetup>(
        *this, SetupFeatures{*pages_, *sideBar_, *check_, *changes_, [this] { LayoutPanels(); },
                             [this] { return SeparateReader(); }, searchOpen, [this]() -> InboxList& { return *list_; },
                             [this]() -> InboxReader& { return *reader_; },
                             [this]() -> InboxAppearance& { return *appearance_; }});
    start_->startHooks.RebuildSideBar = [this] { sideBar_->RebuildAccounts(); };
    start_->startHooks.RefreshCounts = [this](std::function<void()> next) { sideBar_->RefreshCounts(std::move(next)); };
    check_->refreshCounts = [this](std::function<void()> next) { sideBar_->RefreshCounts(std::move(next)); };
    // Before the side bar's rows, which carry its cache meters.
    accountOrder_ = std::make_unique<InboxAccountOrder>(*this, *pages_, *sideBar_, *listeners_);
    // Onboarding: the account form's storing and its name page, the address step, the provider pages
    // and the card that shows them (pages 1 to 4).
    accountCreation_ = std::make_unique<InboxAccountCreation>(
        *this, AccountCreationFeatures{*accountForm_, *start_, *check_, storeFactory, [this](int scope) {
                                           list_->Navigate(FolderSlot::Inbox, ListTab::All, scope);
                                       }});
    customize_ = std::make_unique<InboxCustomize>(
        *this, CustomizeFeatures{*pages_, *accountForm_, *accountCreation_, *start_});
    discovery_ = std::make_unique<InboxDiscovery>(*this, DiscoveryFeatures{*pages_, *accountForm_, *notices_});
    accountForm_->addressForm = [this] { return discovery_->AddressForm(); };
    accountForm_->detectedSettings = [this](const tarnwick::MailSettings& settings) {
        return discovery_->DetectedSettings(settings);
    };
    accountForm_->externalDnsServer = [this] { return discovery_->ExternalDnsServer(); };
    signIn_ = std::make_unique<InboxSignIn>(
        *this, SignInFeatures{*pages_, *accountForm_, *check_, *customize_, checkTransportFactory});
    accountForm_->googlePage = [this] { return signIn_->GoogleForm(); };
    accountForm_->googleAppPasswordPage = [this] { return signIn_->GooglePasswordForm(); };
    accountForm_->microsoftPage = [this] { return signIn_->MicrosoftForm(); };
    welcome_ =
        std::make_unique<InboxWelcome>(*this, WelcomeFeatures{*pages_, *accountForm_, *customize_, *setup_});
    for (int page : {pages::kWelcome, pages::kProviders, pages::kConnection, pages::kCustomise})
        AddPage(page, [this] { return welcome_->Welcome(); });
    AddPage(pages::kAccounts, [this] { return welcome_->Providers(false); });
    Router().MutableHooks().EditAddress = [this] { discovery_->EditAddress(); };
    Router().MutableHooks().CancelDiscovery = [this] { discovery_->CancelDiscovery(); };
    Router().MutableHooks().CancelVerification = [this] { accountForm_->CancelVerification(); };
    Router().MutableHooks().DropVerified = [this] {
        accountForm_->Form().VerifiedProfile.reset();
        accountForm_->Form().VerifiedSecret.reset();
    };
    // "--view 3" opens the form for a new account.
    start_->startHooks.SetupAccount = [this] { accountForm_->SetupAccount(-1); };
    // The window has drawn what it shows now: the paint requests posted so far are handled within the
    // first turn of the event loop, the layouts they caused within the second.
    start_->startHooks.Frame = [this](InboxStart::Next next) {
        update();
        QTimer::singleShot(0, this, [this, next = std::move(next)] {
            QTimer::singleShot(0, this, [next] {
                if (next) next();
            });
        });
    };
    columns_->SetupColumnHandles();
    // The start sequence checks mail, and reads the accounts' mail settings before their services load.
    start_->startHooks.Receive = [this] { check_->Receive(-1, false, true, false); };
    start_->startHooks.UpdateListeners = [this] { listeners_->UpdateListeners(); };
    start_->startHooks.LoadServices = [this, loaded = std::move(start_->startHooks.LoadServices)] {
        check_->LoadMailSettings();
        if (loaded) loaded();
    };
    Wire();
    list_ = std::make_unique<InboxList>(
        *this, ListFeatures{*pages_, *start_, *sideBar_, *setup_, *check_, [this] { LayoutPanels(); },
                            [this] { return SeparateReader(); }, [this] { ClearQuery(); }});
    // The list gives the search box, the start sequence, the mail check and the router its pages.
    searchRunner = [this](const QString& text) { list_->SearchList(text); };
    start_->startHooks.LoadFirstListPage = [this](InboxList::Done done) { list_->LoadPage(true, false, std::move(done)); };
    // A mail check shows what it stored on the page in view, the open message and the rows' place kept.
    check_->reloadList = [this] { list_->LoadPage(false, true); };
    PageRouter::Hooks& router = Router().MutableHooks();
    router.LoadFirstPage = [this] { list_->LoadPage(true, false); };
    router.ListRowSelected = [this] { return list_->RowSelected(); };
    router.ShowSelected = [this] { list_->ShowSelected(); };
    start_->startHooks.ShowCurrentMessage = router.ShowSelected;
    start_->startHooks.ResetMailState = [this] { list_->ResetMailState(); };
    // The folder menus start the folder operations; their search opens the search row over the folder.
    folderTree_ = std::make_unique<InboxFolderTree>(
        *this, FolderTreeFeatures{*sideBar_, *list_, *pages_, *start_,
                                  [this](const std::string& key, int value) { appearance_->RememberAppearance(key, value); },
                                  *check_, *setup_, *changes_, folderCustomisationLock,
                                  [this](const MailFolder& folder, int code) { folderActions_->FolderPrompt(folder, code); },
                                  [this](std::vector<MailFolder> trash) { folderActions_->EmptyUnifiedTrash(std::move(trash)); },
                                  [this](const MailFolder& folder) { folderActions_->RefreshOneFolder(folder); },
                                  [this] {
                                      if (SeparateReader()) Router().SetReading(false);
                                      searchOpen = true;
                                      LayoutPanels();
                                  }});
    list_->listHooks.RenderFolderList = [this] { folderTree_->RenderFolderList(); };
    list_->listHooks.UpdateFolderTitle = [this](int account) { folderTree_->UpdateFolderTitle(account); };
    folderActions_ = std::make_unique<InboxFolderActions>(
        *this, FolderActionsFeatures{*folderTree_, *sideBar_, *list_, *changes_, *check_, *notices_});
    list_->listHooks.Moving = [this](const Header& row) {
        return changes_->MovingKeys().contains(InboxChanges::MailKey(row));
    };
    check_->changeQueueBusy = [this] { return changes_->QueueBusy(); };
    start_->startHooks.ReplayChanges = [this](InboxStart::Next next) { changes_->ReplayKeptChanges(std::move(next)); };
    composer_ = std::make_unique<InboxComposer>(*this, ComposerFeatures{*pages_, *list_, *sideBar_, *folderTree_, *notices_});
    // The window's new-message, reply and forward commands, and the composer's parts of the other
    // features: the start sequence, the local drafts page and the list's server drafts.
    setup_->edit = [this](const std::optional<Header>& parent, const std::string& mode) {
        composer_->Edit(parent ? &*parent : nullptr, mode);
    };
    AddPage(pages::kCompose, [this] { return composer_->ComposePage(); });
    // Leaving the composer queues its draft; entering it warms up the sender's connection.
    Router().MutableHooks().SaveDraft = [this] {
        if (composer_->CurrentDraft() && composer_->queueSave) composer_->queueSave(*composer_->CurrentDraft());
    };
    Router().MutableHooks().PrepareSender = [this] {
        if (composer_->prepareSender) composer_->prepareSender();
    };
    Router().MutableHooks().StopPreparation = [this] {
        if (composer_->stopPreparation) composer_->stopPreparation();
    };
    start_->startHooks.OpenComposer = [this] { composer_->Edit(nullptr, ComposeRules::kNewMessage); };
    start_->startHooks.RestoreDrafts = [this] { composer_->RestoreDrafts(); };
    // Mail changes, transfers, emptying runs and folder operations all hold the change queue: closing
    // the window meanwhile would drop them half done. Nothing of the first group runs in this window yet.
    composer_->busySecond = [this] { return check_->changing(); };
    list_->listHooks.StandaloneCompose = [this] { return composer_->StandaloneCompose(); };
    pages_->reopenDraft = [this](int number) { composer_->Reopen(number); };
    setup_->resume = [this](const Header& row) { composer_->Resume(row); };
    pages_->localDrafts = [this] { return composer_->LocalDrafts(); };
    probe_ = std::make_unique<InboxProbe>(*this, *start_, *list_, *composer_);
    start_->startHooks.Probe = [this](InboxStart::Next done) { probe_->Probe(std::move(done)); };
    start_->startHooks.CaptureScreens = [this](const std::string& directory, InboxStart::Next done) {
        probe_->CaptureScreens(directory, std::move(done));
    };
    find_ = std::make_unique<InboxFind>(
        *this,
        FindFeatures{*list_, [this]() -> InboxReader& { return *reader_; }, [this] { FitShortcutHint(); }});
    readerActions.PositionBodyNumbers = [this] { find_->PositionBodyNumbers(); };
    reader_ = std::make_unique<InboxReader>(
        *this,
        ReaderFeatures{*pages_, *list_, *find_, *check_, *changes_, *composer_, *probe_, [this] { LayoutLetter(); }});
    // Every row the list shows opens in the reader; a page change ends its reading.
    list_->listHooks.ClearDocument = [this] { reader_->ClearDocument(); };
    list_->listHooks.CancelReadTimer = [this] { reader_->CancelReadTimer(); };
    list_->listHooks.UpdateReaderLabels = [this](const std::optional<Header>& row) { reader_->UpdateReaderLabels(row); };
    Router().MutableHooks().ClearWeb = [this] { reader_->LeavePage(); };
    probe_->renderHtml = [this](bool findHits, std::function<void(InboxProbe::HtmlOutcome)> report) {
        reader_->MeasureHtml(findHits, std::move(report));
    };
    // The window's wiring opens the chevron's menu from the button once every image is in, and asks for
    // the images otherwise.
    readerActions.ShowImages = [this] { reader_->Images().ShowImages(); };
    senderDetails_ = std::make_unique<InboxSenderDetails>(*this, *list_);
    readerActions.OpenAudience = [this](QObject* sender) { senderDetails_->OpenAudience(sender); };
    setup_->senderDetailsOpen = [this] { return senderDetails_->SenderDetailsOpen(); };
    list_->listHooks.Show = [this](const std::optional<Header>& row) {
        senderDetails_->MessageShown(row);
        reader_->ShowMessage(row);
    };
    about_ = std::make_unique<InboxAbout>(*this);
    start_->startHooks.CheckUpdates = [this](bool automatic) { about_->CheckUpdates(automatic); };
    AddPage(pages::kAbout, [this] { return about_->About(); });
    diagnosticSettings_ = std::make_unique<InboxDiagnostics>(*this);
    rules_ = std::make_unique<InboxRules>(*this, *pages_);
    AddPage(pages::kRules, [this] { return rules_->Rules(); });
    AddPage(pages::kRuleDetail, [this] { return rules_->Rules(); });
    appearance_ = std::make_unique<InboxAppearance>(
        *this, AppearanceFeatures{*pages_, *composer_, *find_, replacesList,
                                  [this](int language) { ApplyLanguage(language); },
                                  [this](ThemeVariant variant) { SetVariant(variant, true); },
                                  [this] { LayoutPanels(); },
                                  [this](const std::string& key, int value) { start_->KeepPreference(key, value); }});
    start_->startHooks.RestoreAppearance = [this] { appearance_->RestoreAppearance(); };
    AddPage(pages::kAppearance, [this] { return appearance_->Appearance(); });
    mailSettings_ = std::make_unique<InboxMailSettings>(
        *this, MailSettingsFeatures{*pages_, *check_, *listeners_, reader_->Images(), *appearance_, *notices_,
                                    *diagnosticSettings_});
    AddPage(pages::kAlerts, [this] { return mailSettings_->Alerts(); });
    AddPage(pages::kAdvanced, [this] { return mailSettings_->Advanced(); });
    accountPages_ = std::make_unique<InboxAccountPages>(
        *this, AccountPagesFeatures{*pages_, *start_, *check_, *folderTree_, *list_, *accountForm_, *customize_});
    AddPage(pages::kFolders, [this] { return accountPages_->FoldersPage(); });
    AddPage(pages::kStatus,
            [this] { return StoreBound() ? accountPages_->LiveStatus() : accountPages_->Health(); });
    signatures_ = std::make_unique<InboxSignature>(*this, *pages_, *appearance_);
    AddPage(pages::kSignatures, [this] { return signatures_->Signature(); });
    // The binding reads the preferences, then the signatures.
    start_->startHooks.RestoreAppearance = [this, restore = std::move(start_->startHooks.RestoreAppearance)] {
        if (restore) restore();
        signatures_->LoadSignatures();
    };
    composer_->signatureFor = [this](int account, bool reply) {
        return SignatureSettings::ForMessage(signatures_->SignatureOf(account), reply);
    };
    sideBar_->enableMailboxDrag = [this](QWidget* row, int account) {
        if (auto* button = qobject_cast<QAbstractButton*>(row)) accountOrder_->EnableMailboxDrag(button, account);
    };
    searchPages_ = std::make_unique<InboxSearchPages>(*this, *pages_, *start_, *list_, *reader_);
    AddPage(pages::kQuickSearch, [this] { return searchPages_->QuickSearch(); });
    AddPage(pages::kAdvancedSearch, [this] { return searchPages_->AdvancedSearch(); });
    start_->startHooks.LoadServices = [this, services = std::move(start_->startHooks.LoadServices)] {
        searchPages_->StartOver();
        if (services) services();
    };
    backup_ = std::make_unique<InboxBackup>(
        *this, BackupFeatures{*pages_, *appearance_, options_.ProfileRoot, profileUnreadable_,
                              [this](const std::filesystem::path& directory) { return storeFactory(directory); },
                              [this](std::shared_ptr<AccountCache> store, std::function<void()> done) {
                                  start_->AdoptStore(std::move(store));
                                  start_->BindLive(std::move(done));
                              },
                              [this](std::function<void()> next) { sideBar_->RefreshCounts(std::move(next)); },
                              [this](std::function<void()> next) { list_->LoadPage(false, true, std::move(next)); }});
    AddPage(pages::kBackup, [this] { return backup_->Backup(); });
    Router().MutableHooks().ResetArchiveForm = [this] { backup_->ResetArchiveForm(); };
    start_->startHooks.OpenRestore = [this] { backup_->OpenRestore(); };
    start_->startHooks.StartBackups = [this] { backup_->StartBackups(backupTick); };
    cloud_ = std::make_unique<InboxCloud>(CloudWindow::Of(*this, cloudPoll));
    start_->startHooks.StartCloud = [this] { cloud_->StartCloud(); };
    start_->startHooks.CloudPageFirst = [this] { return cloud_->CurrentDevice || !cloud_->Hosted(); };
    localArchive_ = std::make_unique<InboxLocalArchive>(*this, *pages_);
    localArchive_->storage = std::make_unique<DesktopStorage>(this, [this] { return language_; });
    AddPage(pages::kLocalArchives, [this] { return localArchive_->LocalArchivePage(); });
    Router().MutableHooks().CloseLocalArchive = [this] { localArchive_->CloseLocalArchive(); };
    Router().MutableHooks().CloseArchivedMessage = [this] { localArchive_->CloseArchivedMessage(); };
    archiveCopy_ = std::make_unique<InboxArchiveCopy>(*this, ArchiveCopyFeatures{*notices_, *localArchive_});
    mailFiles_ = std::make_unique<InboxMailFiles>(*this, MailFilesFeatures{*pages_, *notices_, setup_->filesMessage});
    AddPage(pages::kMailFiles, [this] { return mailFiles_->MailFilesPage(nullptr); });
    AddPage(pages::kMessageFiles, [this]() -> QWidget* {
        if (Router().State().FilesMessage && setup_->filesMessage) return mailFiles_->MailFilesPage(&*setup_->filesMessage);
        // Without a store (the gallery, a profile that did not open) the page shows its empty form.
        static const Header kNoMessage;
        return StoreBound() ? nullptr : mailFiles_->MailFilesPage(&kNoMessage);
    });
    setup_->filesSearch = [this] { return mailFiles_->SearchBox(); };
    setup_->filePreviewOpen = [this] { return mailFiles_->PreviewOpen(); };
    // A running attachment save keeps the window open until it ends.
    composer_->busyFirst = [this, others = std::move(composer_->busyFirst)] {
        return mailFiles_->RunningSaves() > 0 || (others && others());
    };
    // The organizer: the job guard, the services of every account and their remote agendas.
    jobs_ = std::make_unique<InboxJobs>(*this);
    services_ = std::make_unique<InboxServices>(*this, *jobs_);
    agendas_ = std::make_unique<InboxAgendas>(*this, *services_, *jobs_, agendaLimit);
    services_->syncAgendas = [this](int account, const AccountSecret& passwords, std::stop_token stop,
                                    bool interactive, std::function<void(bool)> done, InboxServices::Failed failed) {
        agendas_->SyncAgendas(account, passwords, stop, interactive, std::move(done), std::move(failed));
    };
    services_->hooks.PurgeRunning = [this] { return check_->calendarPurge; };
    composer_->people = [this]() -> const std::vector<Person>& { return services_->People; };
    start_->startHooks.LoadServices = [this, services = std::move(start_->startHooks.LoadServices)] {
        // The local rows first: the organizer refresh below keeps them and adds the books' cards.
        contacts_->BindLive();
        if (services) services();
        // The people list is built once every account's services are loaded: built before, it would
        // hold none of them and read the favourites for nothing.
        const auto left = std::make_shared<std::size_t>(Accounts().size());
        if (*left == 0) return services_->RefreshOrganizer();
        for (std::size_t account = 0; account < Accounts().size(); ++account)
            services_->LoadServices(static_cast<int>(account), [this, left] {
                if (--*left == 0) services_->RefreshOrganizer();
            });
    };
    // A manual check syncs the account's services at once; the start-up check leaves them to their interval.
    check_->syncService = [this](int account, int kind, bool startup) {
        services_->SyncService(account, kind, !startup, false, false);
    };
    check_->organizerTick = [this] {
        const int page = Page();
        const bool organizerPage = page == pages::kContacts || page == pages::kCalendar;
        const int shownKind = page == pages::kCalendar ? organizer::kCalendars : organizer::kBooks;
        std::vector<ServiceKey> due;
        for (const auto& [key, state] : services_->Sources().Services)
            if (!organizer::RemoteSource(key.first) && !(organizerPage && key.second == shownKind)) due.push_back(key);
        for (const auto& [source, kind] : due) services_->SyncService(source, kind, false, false, false);
        if (organizerPage) services_->RefreshActiveOrganizer();
    };
    Router().MutableHooks().RefreshOrganizer = [this] { services_->RefreshActiveOrganizer(); };
    calendar_ = std::make_unique<InboxCalendar>(
        *this, CalendarFeatures{*services_, upcomingTimer, [this] { return pages_->RenderToken(); }, [this] { LayoutPanels(); },
                                [this](bool open) { Router().SetDrawerOpen(open); },
                                [this](const std::string& key, int value) { appearance_->RememberAppearance(key, value); },
                                [this] { return FixedSidebar(); },
                                [this] { return SeparateReader() && !list_->ReaderMessage(); }});
    AddPage(pages::kCalendar, [this] { return calendar_->CalendarPage(); });
    appearance_->appearanceApplied = [this] { calendar_->Restore(appearance_->Preferences()); };
    sideBar_->focusSource = [this](int account) {
        if (Page() == pages::kCalendar) calendar_->FocusSource(account);
    };
    services_->hooks.UpcomingVisible = [this] { return calendar_->UpcomingVisible(); };
    services_->hooks.RefreshUpcoming = [this] { calendar_->RefreshUpcoming(); };
    services_->hooks.RebuildNavigation = [this] {
        calendar_->RebuildNavigation();
        contacts_->RebuildNavigation();
    };
    services_->hooks.SetCalendarVisible = [this](int source) { calendar_->SetCalendarVisible(source, true); };
    calendar_->hooks.ChooseAgendas = [this](int account) { agendas_->ChooseAgendas(account); };
    events_ = std::make_unique<EventActions>(*this, *services_, *jobs_, *calendar_);
    // The progress card names this computer's other calendars and the remote agendas as the side menu does.
    jobs_->sourceName = [this, named = jobs_->sourceName](int source) {
        if (source <= -3 || organizer::RemoteSource(source)) return calendar_->Sources().SourceName(source);
        return named(source);
    };
    calendar_->hooks.ConfirmEventAction = [this](std::vector<Appointment> picked, bool remove) {
        events_->ConfirmEventAction(std::move(picked), remove);
    };
    setup_->pageKey = [this](int key, Qt::KeyboardModifiers modifiers) { return calendar_->PickerKey(key, modifiers); };
    services_->hooks.MultiSelection = [this] { return calendar_->Picker() && calendar_->Picker()->Selecting(); };
    eventEditor_ = std::make_unique<InboxEventEditor>(*this, EventEditorFeatures{*services_, *jobs_, *calendar_});
    calendar_->hooks.EditEvent = [this](QDateTime start) {
        const QDate d = start.date();
        const QTime t = start.time();
        eventEditor_->EditEvent(std::nullopt, DateTime::Of(d.year(), d.month(), d.day(), t.hour(), t.minute(), 0, DateKind::Local),
                                false);
    };
    calendar_->hooks.OpenEvent = [this](const Appointment& a) {
        if (a.Entry.Start) eventEditor_->EditEvent(a, *a.Entry.Start, false);
    };
    calendar_->hooks.Editor = [this] { return eventEditor_->EventEditor(); };
    calendarEditor_ = std::make_unique<CalendarEditor>(*this, *calendar_);
    purge_ = std::make_unique<CalendarPurge>(*this, *services_, *jobs_, *calendar_, *events_, check_->calendarPurge);
    calendar_->hooks.PurgeCalendar = [this](int source) { purge_->PurgeCalendar(source); };
    calendar_->hooks.EditCalendar = [this](std::optional<int> id) { calendarEditor_->EditCalendar(id); };
    // A calendar made while a new event is being written is where that event goes (the page redraws).
    calendarEditor_->created = [this](int id) {
        const auto& draft = eventEditor_->OpenDraft;
        if (draft && !draft->Appointment) draft->Source = id;
    };
    eventEditor_->editorShown = [this](bool open) { Router().State().EventEditorOpen = open; };
    Router().MutableHooks().CloseEventEditor = [this] { eventEditor_->CloseEditor(); };
    services_->hooks.EventBusy = [this] { return eventEditor_->EventBusy(); };
    services_->hooks.EditorOpen = [this] { return eventEditor_->OpenDraft != nullptr; };
    // "Supprimer la série" of the editor asks the event actions; the series deletion closes the editor
    // when its draft shows the deleted series (for one appointment: when the draft has no series).
    const auto seriesDraft = std::make_shared<std::weak_ptr<EventDraft>>();
    eventEditor_->removeSeries = [this, seriesDraft](const std::shared_ptr<EventDraft>& draft) {
        if (!draft || draft != eventEditor_->OpenDraft || !draft->Appointment || !draft->LoadedSeries) return;
        *seriesDraft = draft;
        events_->ConfirmMicrosoftSeriesDeletion(*draft->Appointment, *draft->LoadedSeries);
    };
    events_->hooks.SeriesDraftOpen = [this, seriesDraft] {
        const auto asked = seriesDraft->lock();
        return asked && asked == eventEditor_->OpenDraft;
    };
    events_->hooks.CloseEditor = [this](const std::optional<GraphSeries>& series) {
        const auto& draft = eventEditor_->OpenDraft;
        if (draft && draft->LoadedSeries == series) eventEditor_->CloseEditor();
    };
    WireCloud();
    WireWizard();
    contacts_ = std::make_unique<InboxContacts>(
        *this, ContactsFeatures{*services_, [this](bool open) { Router().SetDrawerOpen(open); }, [this] { LayoutPanels(); },
                                [this] { return FixedSidebar(); }, [this] { return columns_->MailListWidth(); },
                                jobs_.get()});
    AddPage(pages::kContacts, [this] { return contacts_->ContactsPage(); });
    coordination_ = std::make_unique<ContactCoordination>(
        ContactCoordination::Window{
            [this] { return Store() != nullptr; }, [this]() -> const std::vector<Profile>& { return Accounts(); },
            [this]() -> const std::optional<DeviceState>& { return cloud_->CurrentDevice; },
            // The cloud controller does not keep its damaged states for the other pages yet.
            [] { return false; }, [this] { return cloud_->ServerKind; }, [this] { return cloud_->LocalPort; },
            [this] { return contacts_->Editor().SavingBook(); }},
        *services_, *jobs_);
    // Following a whole address book into another: its commands go through the cloud page's runner.
    bookReplication_ = std::make_unique<BookReplication>(*this, *services_, *jobs_, *coordination_);
    bookReplication_->runCloud = [this](BookReplication::Operation operation) { cloud_->RunCloud(std::move(operation), false); };
    bookReplication_->redrawAccounts = [this] { Draw(); };
    // After each sync of an address book: its addition rule, then the pairs it is the source of.
    contactFollowing_ = std::make_unique<ContactFollowing>(*this, *services_, *jobs_, *coordination_);
    services_->hooks.FollowContacts = [this](int source, const std::vector<DavEntry>& entries, std::stop_token stop,
                                             InboxServices::Done next) {
        contactFollowing_->FollowContacts(source, entries, std::move(stop), std::move(next));
    };
    deletion_ = std::make_unique<ContactDeletion>(*this, *services_, *jobs_, contacts_->Editor());
    deletion_->hooks.KeepPreference = [this](const std::string& key, std::int32_t value) {
        start_->KeepPreference(key, value);
    };
    // Availability copies and follow rules run in the calendar space of this device's cloud identity,
    // under the sync service's lease, and their buttons go through the cloud page's runner.
    calendar_->hooks.Device = [this] { return cloud_->CurrentDevice; };
    availability_ = std::make_unique<InboxAvailability>(*this, *services_, *jobs_, *calendar_);
    availability_->runCloud = [this](InboxAvailability::Operation operation) { cloud_->RunCloud(std::move(operation), false); };
    const auto coordinator = [this]() -> std::unique_ptr<JobCoordinator> {
        const auto& state = cloud_->CurrentDevice;
        if (!state || !state->Identity) return nullptr;
        return ServiceCoordinator(std::make_unique<CloudDevice>(cloud_->ServerKind, state->Identity, cloud_->LocalPort));
    };
    availabilityCopy_ = std::make_unique<AvailabilityCopyJob>(*availability_);
    availabilityCopy_->coordinator = coordinator;
    calendarFollow_ = std::make_unique<CalendarFollow>(*availability_);
    calendarFollow_->coordinator = coordinator;
    services_->hooks.FollowCalendars = [this](int source, std::stop_token stop, InboxServices::Done next) {
        calendarFollow_->FollowCalendars(source, std::move(stop), std::move(next));
    };
    contacts_->hooks.ConfirmContactDeletion = [this](std::vector<Person> rows) {
        deletion_->ConfirmContactDeletion(std::move(rows));
    };
    // The import and export page, drawn in place of the contacts or calendar page while it is open.
    transfer_ = std::make_unique<InboxTransfer>(
        *this, TransferFeatures{*services_, *jobs_, *contacts_, *calendar_,
                                [this]() -> EventSave& { return eventEditor_->Saving(); },
                                [this](bool open) { Router().State().TransferOpen = open; },
                                [this] {
                                    contacts_->EditingIndex = -2;
                                    Router().State().ContactEdited = false;
                                    eventEditor_->CloseEditor();
                                },
                                [this] { LayoutPanels(); }, [this] { calendarEditor_->EditCalendar(std::nullopt); },
                                [this](const std::vector<int>& books) { return coordination_->ContactCoordinator(books); },
                                [this](const std::vector<int>& books) { return coordination_->ContactResources(books); }});
    transfer_->storage = std::make_unique<DesktopStorage>(this, [this] { return language_; });
    contacts_->hooks.OpenTransfer = [this](bool import) { transfer_->OpenTransfer(import); };
    calendar_->hooks.OpenTransfer = [this](bool import) { transfer_->OpenTransfer(import); };
    Router().MutableHooks().CloseTransfer = [this] { transfer_->CloseTransfer(); };
    services_->hooks.ImportOpen = [this] { return transfer_->Current() != nullptr; };
    calendarEditor_->created = [this, made = std::move(calendarEditor_->created)](int id) {
        if (made) made(id);
        transfer_->CalendarCreated(id);
    };
    AddPage(pages::kContacts, [this]() -> QWidget* {
        if (!transfer_->Current()) return contacts_->ContactsPage();
        contacts_->RebuildNavigation();
        return transfer_->TransferPage();
    });
    AddPage(pages::kCalendar, [this]() -> QWidget* {
        if (!transfer_->Current()) return calendar_->CalendarPage();
        calendar_->RebuildNavigation();
        return transfer_->TransferPage();
    });
    trash_ = std::make_unique<ContactTrashPage>(*this, *services_, *jobs_, *contacts_);
    contacts_->hooks.OpenTrash = [this] { trash_->OpenContactTrash(); };
    services_->hooks.ContactEditing = [this] { return contacts_->EditingIndex != -2; };
    services_->hooks.SavingContact = [this](int account) { return contacts_->Editor().SavingBook() == account; };
    contacts_->Editor().hooks.WriteMessage = [this](const QString& address, std::optional<int> account) {
        composer_->Edit(nullptr, "Nouveau message", address, account);
    };
    contacts_->Editor().hooks.ConfirmContactDeletion = [this](std::vector<Person> rows) {
        if (contacts_->hooks.ConfirmContactDeletion) contacts_->hooks.ConfirmContactDeletion(std::move(rows));
    };
    mailContacts_ = std::make_unique<MailContacts>(
        *this, MailContactsFeatures{*contacts_, *jobs_, [this] { return list_->ReaderMessage(); },
                                    [this] { return composer_->ReaderText(); },
                                    [this] { senderDetails_->CloseSenderDetails(); }});
    senderDetails_->openMailContact = [this](const Header& row, const std::string& address, const std::string& name,
                                             bool sender, QWidget* anchor) {
        mailContacts_->OpenMailContact(row, address, name, sender, anchor);
    };
    connect(skeleton_, &Skeleton::OpenSenderContact, this,
            [this](QObject* sender) { mailContacts_->OpenSenderContact(qobject_cast<QWidget*>(sender)); });
    connect(skeleton_, &Skeleton::OpenReaderSender, this,
            [this](QObject* sender) { mailContacts_->OpenReaderSender(qobject_cast<QWidget*>(sender)); });
    pictures_ = std::make_unique<SenderPictures>(
        *this, SenderPicturesFeatures{[this]() -> const std::vector<Person>& { return contacts_->People(); },
                                      contacts_->Photos()});
    services_->hooks.RefreshSenderPictures = [this] { pictures_->RefreshSenderPictures(false); };
    Images().rulesChanged = [this] { pictures_->RefreshSenderPictures(true); };
    grouped_ = std::make_unique<GroupedContacts>(*this, *services_, *contacts_);
    directory_ = std::make_unique<WorkspaceDirectory>(*this);
    contactFolders_ = std::make_unique<ContactFolders>(*this, *services_, *jobs_, *contacts_);
    contacts_->hooks.GroupedContactsPage = [this] { return grouped_->GroupedContactsPage(); };
    contacts_->hooks.DirectoryPage = [this](int account) { return directory_->DirectoryPage(account); };
    directory_->writeMessage = [this](const QString& address, int account) {
        composer_->Edit(nullptr, "Nouveau message", address, account);
    };
    services_->hooks.ContactListRefresher = [this] {
        contacts_->Refilter();
        grouped_->Refresh();
    };
    services_->hooks.DirectoryMode = [this] { return contacts_->DirectoryAccount.has_value(); };
    contacts_->hooks.JobRunning = [this] { return jobs_->ActiveJob() != nullptr; };
    // The contacts page's search box, or the box of the page it shows in its place.
    setup_->contactsSearch = [this]() -> QLineEdit* {
        if (QLineEdit* box = directory_->SearchBox()) return box;
        if (QLineEdit* box = grouped_->SearchBox()) return box;
        return contacts_->SearchBox();
    };
    setup_->pageEscape = [this] { return Page() == pages::kContacts && contacts_->Escape(); };
    syncChoices_ = std::make_unique<InboxSyncChoices>(
        *this, SyncChoicesFeatures{*cloud_, *services_, *agendas_, *jobs_, accountForm_->Form()});
    customize_->syncChoices = [this](std::optional<int> account) { return syncChoices_->SyncChoices(account); };
    WireHistory();
    move_ = std::make_unique<ContactMove>(ContactMove::Features{
        *this, *services_, *jobs_, contacts_->Editor(), *deletion_, *coordination_,
        [this](int destination, std::vector<ContactCard> cards, std::vector<int> origins) {
            transfer_->RunImport(destination, true, std::move(cards), {}, std::move(origins));
        }});
    merge_ = std::make_unique<ContactMerge>(
        ContactMerge::Features{*this, *services_, *jobs_, *contacts_, contacts_->Editor(), *coordination_});
    contacts_->hooks.FindDuplicates = [this] { merge_->ReviewContacts(); };
    // The contact list's menu and selection summary, over the features their items start.
    contactMenu_ = std::make_unique<ContactMenu>(ContactMenu::Features{
        .window = *this,
        .services = *services_,
        .jobs = *jobs_,
        .contacts = *contacts_,
        .confirmMove = [this](std::vector<Person> rows, bool copy) { move_->ConfirmMove(std::move(rows), copy); },
        .confirmDeletion = [this](std::vector<Person> rows) { deletion_->ConfirmContactDeletion(std::move(rows)); },
        .exportCards = [this](std::vector<Person> rows) { transfer_->ExportCards(std::move(rows)); },
        .writeMessage = [this](const QString& address, std::optional<int> account) {
            composer_->Edit(nullptr, "Nouveau message", address, account);
        },
        .hasHistory = [this] { return history_->HasHistory(InboxHistory::kContacts); },
        .showHistory = [this](const std::string& id, const QString& title) {
            history_->ShowHistory(InboxHistory::kContacts, id, title);
        },
        .canMerge = [this](const Person& row) { return merge_->CanMerge(row); },
        .reviewContacts = [this](std::vector<Person> pair) { merge_->ReviewContacts(std::move(pair)); },
        .contactPair = [this](const Person& first, const Person& second) {
            return contactFollowing_->ContactPair(first, second);
        },
        .confirmReplication = [this](std::vector<Person> rows) { contactFollowing_->ConfirmReplication(std::move(rows)); },
        .followRules = [this](const Person& row) { return contactFollowing_->FollowedPairs(row); },
        .endReplication = [this](const ContactReplication& pair) { contactFollowing_->EndReplication(pair); }});
    contactMenu_->AttachContactMenu();
    contacts_->Editor().hooks.CallContact = [this](const QString& link) { contactMenu_->CallContact(link); };
    // The services of the account being set up: detected into the organizer's pending states, offered
    // and switched on the customisation page as the form's choices, stored with the account.
    accountForm_->prepareServices = [this](const Profile& account, std::stop_token stop,
                                           std::function<void(std::map<ServiceKind, ServiceEntry>)> done,
                                           std::function<void(std::exception_ptr)> failed) {
        services_->PrepareServices(
            account, stop,
            [this, done] {
                std::map<ServiceKind, ServiceEntry> choices;
                for (const auto& [kind, state] : services_->PendingServices)
                    choices[kind == organizer::kBooks ? ServiceKind::Contacts : ServiceKind::Calendar] = {
                        state->Enabled, state->Detected, {}};
                done(std::move(choices));
            },
            std::move(failed));
    };
    accountCreation_->applyServices = [this](int account) {
        // Google's come from its sign-in, the others from the detection: the choices are the truth.
        services_->PendingServices.clear();
        for (const auto& [kind, entry] : accountForm_->Form().ServiceChoices) {
            auto state = std::make_shared<ServiceState>();
            state->Enabled = entry.Enabled;
            state->Detected = entry.Available;
            services_->PendingServices[kind == ServiceKind::Contacts ? organizer::kBooks : organizer::kCalendars] = state;
        }
        services_->ApplyServices(account);
    };
    // The cloud settings page and its devices card: the status line the controller refreshes in place and
    // the preview it forgets with the server are theirs.
    devicePanel_ = std::make_unique<InboxDevicePanel>(*this, *cloud_);
    // The availability copies of this device's calendar space: the panel, then one row per rule.
    devicePanel_->jobs.bookFollow = [this](const std::string&) {
        std::vector<QWidget*> rows;
        if (QWidget* panel = bookReplication_->BookReplicationPanel()) rows.push_back(panel);
        return rows;
    };
    devicePanel_->jobs.replications = [this](const std::string& space) { return contactFollowing_->ReplicationRows(space); };
    devicePanel_->jobs.availability = [this](const std::string&) {
        std::vector<QWidget*> rows;
        if (QWidget* panel = availability_->AvailabilityPanel()) rows.push_back(panel);
        for (const AvailabilityRule& rule : availability_->AvailabilityRules()) rows.push_back(availability_->AvailabilityRow(rule));
        return rows;
    };
    cloudPage_ = std::make_unique<InboxCloudPage>(
        *this, CloudPageFeatures{*cloud_, *wizard_, *syncChoices_, *devicePanel_,
                                 [this](const QString& title, const QString& subtitle) { return pages_->Title(title, subtitle); }});
    AddPage(pages::kCloud, [this] { return cloudPage_->Cloud(); });
    cloud_->Window().cloudStatus = [this] { return devicePanel_->CloudStatus(); };
    cloud_->Window().resetPageState = [this] { cloudPage_->ResetPreview(); };
    // The page's synced-account picker and conflict review; leaving the page forgets the picker's read.
    accountPicker_ = std::make_unique<InboxAccountPicker>(*this, *cloud_);
    conflictPanel_ = std::make_unique<InboxConflictPanel>(*this, *cloud_, [this]() -> const ContactEditor* {
        return contacts_ ? &contacts_->Editor() : nullptr;
    });
    cloudPage_->accountPicker = [this]() -> QWidget* {
        return cloud_->CurrentDevice ? accountPicker_->AccountPicker(*cloud_->CurrentDevice) : nullptr;
    };
    cloudPage_->conflictPanel = [this] { return conflictPanel_->ConflictPanel(cloud_->PendingConflicts); };
    cloud_->Window().clearAccountSelection = [this] { accountPicker_->ClearAccountSelection(); };
    Router().MutableHooks().LeaveCloud = [this] { accountPicker_->ClearAccountSelection(); };
    // The files card: its listing goes with the server, and the feed's new file objects refresh it
    // while it is open and idle.
    files_ = std::make_unique<InboxFiles>(*this, *cloud_);
    files_->storage = std::make_unique<DesktopStorage>(this, [this] { return language_; }, /*confirmOverwrite=*/false);
    cloudPage_->filePanel = [this] { return files_->FilePanel(); };
    cloud_->Window().resetFiles = [this] { files_->ResetFiles(); };
    cloud_->Window().updateStorage = [this](const std::optional<CloudStorage>& storage) { files_->UpdateStorage(storage); };
    cloud_->Live().hooks.FilesCursor = [this] { return files_->FilesCursor; };
    cloud_->Live().hooks.RefreshFiles = [this] {
        if (files_->FilesOpen && !files_->TransferCancel) files_->FileAction(std::nullopt, false, false, 0, false);
    };
    syncChoices_->chooseContactFolders = [this](int account) { contactFolders_->ChooseContactFolders(account); };
    skeleton_->SetLanguage(language_);
    if (auto* chooser = skeleton_->Part<QComboBox>("Account")) {
        const QSignalBlocker quiet(chooser);
        chooser->clear();
        chooser->addItem(T("Toutes les boîtes"));
        for (const Profile& account : Accounts())
            chooser->addItem(QString::fromStdString(account.Label.empty() ? account.Address : account.Label));
        chooser->setCurrentIndex(0);
    }
    setup_->stepConversation = [this](int step) { list_->StepConversation(step); };
    setup_->focusMailPane = [this](bool backwards) { return FocusMailPane(backwards); };
    setup_->returnToList = [this] { list_->ReturnToList(); };
    setup_->Setup();
    // Installed after the window's own keys, so they see a key first.
    selection_ = std::make_unique<InboxSelection>(
        *this, SelectionFeatures{*list_, *sideBar_, *folderTree_, *changes_, *folderActions_,
                                 [this] { return readerKeys_->SelectionOptions(); }});
    list_->listHooks.ClearMarked = [this] { selection_->ClearMarked(); };
    list_->listHooks.Marking = [this] { return !selection_->Marked().empty(); };
    check_->markedMessages = [this] { return !selection_->Marked().empty(); };
    Router().MutableHooks().ClearMarked = [this] { selection_->ClearMarked(); };
    readerKeys_ = std::make_unique<InboxReaderKeys>(
        *this, ReaderKeysFeatures{*list_, *reader_, *pages_, *changes_, *setup_, *selection_, *notices_});
    readerKeys_->localArchiveOption = [this](std::vector<Header> rows) {
        return archiveCopy_->LocalArchiveOption(std::move(rows));
    };
    // The change pipeline's moves to the trash wait in the reader keys' undo window.
    changes_->offerTrashUndo = [this](int count, std::function<void(bool)> decided) {
        readerKeys_->OfferTrashUndo(count, std::move(decided));
    };
    messageMenu_ = std::make_unique<InboxMessageMenu>(
        *this, MessageMenuFeatures{*list_, *reader_, *setup_, *folderTree_, *selection_, *readerKeys_});
    messageMenu_->localArchiveOption = [this](std::vector<Header> rows) {
        return archiveCopy_->LocalArchiveOption(std::move(rows));
    };
    messageMenu_->SetupMessageActions();
    messageMenu_->SetupFolderActions();
    // The left pane waits for the start sequence.
    if (QWidget* left = skeleton_->Part("Left")) left->setEnabled(false);
    RefreshBackupAgent(dataRoot);
}

void Inbox::RefreshBackupAgent(const std::filesystem::path& dataRoot) {
    // Only the main root and the companion's keep an agent; the sample and test profiles never touch it.
    if (DemoMode() || profileUnreadable_ || !BackgroundBackups::Configured()) return;
    const bool companion = options_.ProfileRoot == dataRoot / "CloudCompanion";
    if (!companion && options_.ProfileRoot != dataRoot / "mail") return;
    // A plan that cannot be read or an agent that cannot be written leaves the timer as it was, until
    // the next start or the next change of the plan.
    RunInBackground<bool>(
        this,
        [companion, directory = profile_] {
            BackgroundBackups::Refresh(companion, directory);
            return true;
        },
        [](bool) {}, [](std::exception_ptr) {});
}

void Inbox::AddPage(int page, std::function<QWidget*()> build) {
    std::function<QWidget*(int)>& pageBuilder = pages_->pageBuilder;
    pageBuilder = [page, build = std::move(build), previous = std::move(pageBuilder)](int shown) -> QWidget* {
        if (shown == page) return build();
        return previous ? previous(shown) : nullptr;
    };
}

Inbox::~Inbox() {
    // A server test, a sign-in, a server search or a page's look-up still running stops with the window,
    // down to its socket.
    accountForm_->CancelVerification();
    discovery_->CancelDiscovery();
    Router().CancelRender();
    LeaveVisualTree();
    // The widgets go after the features that watch them.
    columns_->EndColumnHandles();
}

bool Inbox::StoreBound() const { return start_->StoreBound(); }

const std::shared_ptr<AccountCache>& Inbox::Store() const { return start_->Store(); }

const std::vector<Profile>& Inbox::Accounts() const { return start_->Accounts(); }

const std::map<int, AccountSecret>& Inbox::Unlocked() const { return start_->Unlocked(); }

const std::map<std::string, std::int32_t>& Inbox::StoredPreferences() const { return start_->StoredPreferences(); }

PageRouter& Inbox::Router() const { return pages_->Router(); }

int Inbox::Page() const { return pages_->Router().Page(); }

void Inbox::SetPage(int page) { pages_->Router().SetPage(page); }

void Inbox::Go(int page) { pages_->Go(page); }

void Inbox::BackPage() { pages_->BackPage(); }

void Inbox::Draw() { pages_->Draw(); }

bool Inbox::SeparateReader() const { return PageRouter::ListPage(Page()) && (replacesList || Narrow()); }

bool Inbox::ComposerInline() const { return composer_->InlineCompose(); }

ListView& Inbox::List() const { return *list_; }
StartView& Inbox::StartFeature() const { return *start_; }
CloudView& Inbox::Cloud() const { return *cloud_; }
InboxImages& Inbox::Images() const { return reader_->Images(); }

JobsView& Inbox::Jobs() const { return *jobs_; }

OrganizerView& Inbox::Services() const { return *services_; }

CalendarView& Inbox::Calendar() const { return *calendar_; }

ContactsView& Inbox::Contacts() const { return *contacts_; }

void Inbox::ListError(std::exception_ptr failure, std::source_location caller) { list_->Error(failure, caller); }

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
    const bool changed = variant != variant_;
    variant_ = variant;
    skeleton_->SetVariant(variant);
    // The side bar's rows take their colours when they are built.
    sideBar_->RebuildAccounts();
    folderTree_->RenderFolderList();
    for (const NoticeRef& notice : notices_->NoticeModel().Visible())
        if (NoticeCard* card = notices_->CardOf(notice)) card->ApplyPalette(dark());
    // An open dialog is no page drawn again: its controls take the new colours where they stand.
    for (QDialog* dialog : window()->findChildren<QDialog*>())
        if (dialog->property(WindowDialogProperty).toBool()) {
            Redress(dialog);
            DressPage(dialog);
        }
    // A drawn page takes its colours when it is built (the skeleton's restyle leaves it alone): on a new
    // variant the page again, the composer's folder list too, once the switch has settled, unless the
    // page was left meanwhile. The composer also follows brushes changed under the same variant.
    const int page = Page();
    if (!PageRouter::ListPage(page) && (changed || page == pages::kCompose))
        QTimer::singleShot(0, this, [this, page] {
            if (Page() != page) return;
            if (page == pages::kCompose && list_->listHooks.RenderFolderList) list_->listHooks.RenderFolderList();
            if (Page() == page) Draw();
        });
}

void Inbox::ApplyLanguage(int language) {
    if (language < 0 || language > 5 || language == language_) return;
    language_ = language;
    DesktopDialogs::UseToolkitLanguage(language);
    // The layout texts and every language-bound field of the skeleton (the rows read "UiLanguage").
    skeleton_->SetLanguage(language);
    // Information and error cards were written in the old language; progress and undo cards stay.
    for (const NoticeRef& notice : notices_->Notices())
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
    sideBar_->RebuildAccounts();
    if (list_->listHooks.RenderFolderList) list_->listHooks.RenderFolderList();
    if (auto* pageText = skeleton_->Part<QLabel>("Page"))
        pageText->setText(list_->ShownRows().empty() ? T("Aucun résultat")
                                              : T("Page") + " " + QString::number(list_->PageCursors().Number()));
    if (list_->listHooks.UpdateFolderTitle) {
        auto* chooser = skeleton_->Part<QComboBox>("Account");
        list_->listHooks.UpdateFolderTitle(chooser ? chooser->currentIndex() - 1 : -1);
    }
    // The open message's header texts (archive, conversation bar, details) follow the language too.
    reader_->UpdateReaderLabels(list_->ReaderMessage());
    UpdateMailHeader();
    // The upcoming pane's day names and times are written in the language.
    if (calendar_) calendar_->RefreshUpcoming();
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

std::unique_ptr<MailTransport> Inbox::OpenTransport(const Profile& account, const AccountSecret& secret) {
    return transportFactory ? transportFactory(account, secret) : nullptr;
}

void Inbox::Notify(const std::string& text, bool error, std::source_location caller) {
    notices_->Notify(text, error, caller);
}

void Inbox::Tell(const std::string& text, std::source_location caller) { notices_->Tell(text, caller); }

NoticeRef Inbox::EnqueueNotice(const std::string& caption, int kind, std::function<void()> cancel) {
    return notices_->EnqueueNotice(caption, kind, std::move(cancel));
}

void Inbox::DismissNotice(const NoticeRef& card) { notices_->DismissNotice(card); }

QString Inbox::T(std::string_view french) const { return QString::fromStdString(tarnwick::T(language_, french)); }

void Inbox::LeaveVisualTree() {
    for (QTimer* timer : {&cloudPoll, &backupTick, &upcomingTimer, &searchTimer}) timer->stop();
    mainTimer.stop();
    if (cloud_->Window().stopPush) cloud_->Window().stopPush();
    listeners_->StopListeners();
    check_->CancelCheck();
    reader_->StopReading();
    composer_->LeaveComposer();
    // The key shown and an open preview (its copy of the backup) go with the window.
    if (backup_) backup_->ResetArchiveForm();
}

void Inbox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutPanels();
}

}  // namespace tarnwick
