#pragma once
// The main window's content and the program's central UI class. Each feature keeps its declarations and
// state in its own header (the builders in Builders.h, the notices in InboxNotices.h, ...) and reaches the
// window through one accessor; this header holds what the features share: the command line, the profile,
// the timers and locks, the skeleton, the texts and the log.
#include <QIODevice>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layout/Theme.h"
#include "shell/AsyncSemaphore.h"
#include "shell/Builders.h"
#include "shell/WindowServices.h"
#include "shell/SearchPause.h"
#include "shell/WindowOptions.h"

namespace tarnwick {

class AccountCache;
class DiagnosticLog;
class DiagnosticWindow;
class InboxAbout;
class InboxAccountCreation;
class InboxAccountForm;
class InboxAccountPages;
class InboxAccountOrder;
class InboxAgendas;
class InboxAvailability;
class AvailabilityCopyJob;
class CalendarFollow;
class InboxArchiveCopy;
class InboxAppearance;
class InboxBackup;
class InboxCalendar;
class CalendarView;
class CalendarEditor;
class CalendarPurge;
class EventActions;
class InboxEventEditor;
class InboxChanges;
class InboxCheck;
class InboxCloud;
class CloudView;
class InboxCloudPage;
class InboxAccountPicker;
class InboxConflictPanel;
class InboxFiles;
class InboxDevicePanel;
class CloudWizard;
class InboxSyncChoices;
class InboxHistory;
class InboxColumns;
class InboxContacts;
class ContactsView;
class GroupedContacts;
class WorkspaceDirectory;
class ContactFolders;
class ContactCoordination;
class BookReplication;
class ContactFollowing;
class ContactDeletion;
class ContactMenu;
class ContactMove;
class ContactMerge;
class ContactTrashPage;
class MailContacts;
class SenderPictures;
class InboxComposer;
class InboxCustomize;
class InboxDiagnostics;
class InboxDiscovery;
class InboxFind;
class InboxFolderActions;
class InboxFolderTree;
class InboxImages;
class InboxJobs;
class InboxList;
class ListView;
class StartView;
class InboxListeners;
class InboxLocalArchive;
class InboxMailFiles;
class InboxMailSettings;
class InboxMessageMenu;
class InboxNotices;
class InboxPages;
class InboxProbe;
class InboxReader;
class InboxReaderKeys;
class InboxRules;
class InboxSearchPages;
class InboxSelection;
class InboxSenderDetails;
class InboxServices;
class InboxSetup;
class InboxSideBar;
class InboxSignIn;
class InboxSignature;
class InboxTransfer;
class InboxStart;
class InboxWelcome;
class JobsView;
class MailTransport;
class OrganizerView;
class PageRouter;
class Skeleton;
struct AccountSecret;
struct Profile;

class Inbox : public QWidget, public WindowServices {
    Q_OBJECT
public:
    // The profile root lies under ReleaseChannel::Root; the demonstration mailboxes under the user's
    // local data folder.
    explicit Inbox(std::vector<std::string> args, QWidget* parent = nullptr);
    Inbox(std::vector<std::string> args, const std::filesystem::path& dataRoot, const std::filesystem::path& localData,
          QWidget* parent = nullptr);
    ~Inbox() override;

    // Builders
    bool phone() const override { return width() < 930; }
    bool dark() const override { return variant_ == ThemeVariant::Dark; }
    QColor ThemeColor(std::string_view key) const override;
    QWidget* ScreenContent() const override;
    int CurrentPage() const override { return Page(); }

    const WindowOptions& Options() const override { return options_; }
    bool DemoMode() const { return options_.DemoMode; }
    bool Narrow() const override { return width() < 810; }
    // The message takes the list's place (list or message page, with the reading layout "message
    // replaces the list" or a narrow window) instead of showing beside it.
    bool SeparateReader() const;
    // The side bar stays beside the content instead of sliding over it.
    bool FixedSidebar() const;
    // The reading layout "message replaces the list" (preference "mail.twoColumns").
    bool replacesList = false;
    // The working profile directory: every profile file lives here.
    const std::filesystem::path& ProfileDirectory() const override { return profile_; }
    // The profile root, which backups keep using when a restored profile is active.
    const std::filesystem::path& BackupRoot() const { return options_.ProfileRoot; }
    // The "active-profile" lookup failed: the start sequence offers backup and restore instead of the store.
    bool ProfileUnreadable() const { return profileUnreadable_; }
    ThemeVariant Variant() const { return variant_; }
    // force: restyle even under the same variant (a palette theme has recoloured its brushes).
    void SetVariant(ThemeVariant variant, bool force = false);
    int Language() const override { return language_; }
    // Shows the window in one of the six languages: the layout texts, the rows and the page.
    void ApplyLanguage(int language);
    // A French text in the window's language; texts missing from the catalog show as they are.
    QString T(std::string_view french) const override;
    Skeleton& Layout() const override { return *skeleton_; }
    DiagnosticLog& Log() const override { return *log_; }
    DiagnosticWindow& Diagnostics() const override { return *diagnostics_; }

    // The window's services to its features (WindowServices).
    bool StoreBound() const override;
    const std::shared_ptr<AccountCache>& Store() const override;
    const std::vector<Profile>& Accounts() const override;
    const std::map<int, AccountSecret>& Unlocked() const override;
    const std::map<std::string, std::int32_t>& StoredPreferences() const override;
    void Go(int page) override;
    void BackPage() override;
    void Draw() override;
    void Notify(const std::string& text, bool error = false,
                std::source_location caller = std::source_location::current()) override;
    void Tell(const std::string& text, std::source_location caller = std::source_location::current()) override;
    NoticeRef EnqueueNotice(const std::string& caption, int kind, std::function<void()> cancel = {}) override;
    void DismissNotice(const NoticeRef& card) override;
    void Error(std::exception_ptr failure, std::source_location caller = std::source_location::current()) override {
        ListError(failure, caller);
    }
    QWidget& Surface() override { return *this; }
    AsyncSemaphore& MailLock() override { return mailLock; }
    std::unique_ptr<MailTransport> OpenTransport(const Profile& account, const AccountSecret& secret) override;
    bool CanOpenTransport() const override { return static_cast<bool>(transportFactory); }
    const QMimeData* Clipboard() const override { return clipboardReader ? clipboardReader() : nullptr; }

    // The page shown (the router's stable numbers; 11 at construction) and whether the composer is
    // inline beside the list.
    int Page() const override;
    // Sets the page number without the router's rules (layout tests).
    void SetPage(int page);
    bool ComposerInline() const;

    // The features the window owns, and the notices behind its notice calls.
    InboxPages& Pages() const { return *pages_; }
    // The start sequence as features made after it, previews and tests see it.
    StartView& StartFeature() const;
    PageRouter& Router() const;
    InboxNotices& NoticesFeature() const { return *notices_; }
    InboxComposer& Composer() const { return *composer_; }
    InboxAccountOrder& AccountOrder() const { return *accountOrder_; }
    InboxAbout& AboutFeature() const { return *about_; }
    InboxDiagnostics& DiagnosticsFeature() const { return *diagnosticSettings_; }
    InboxRules& RulesFeature() const { return *rules_; }
    // The message list as its features and tests see it (the list itself is the window's own).
    ListView& List() const;
    InboxAccountForm& AccountFormFeature() const { return *accountForm_; }
    InboxDiscovery& Discovery() const { return *discovery_; }
    InboxSignIn& SignIn() const { return *signIn_; }
    InboxWelcome& WelcomeFeature() const { return *welcome_; }
    InboxAccountCreation& AccountCreation() const { return *accountCreation_; }
    InboxCustomize& CustomizeFeature() const { return *customize_; }
    InboxSideBar& SideBar() const { return *sideBar_; }
    InboxSetup& SetupFeature() const { return *setup_; }
    InboxChanges& Changes() const { return *changes_; }
    InboxListeners& Listeners() const { return *listeners_; }
    InboxCheck& CheckFeature() const { return *check_; }
    InboxColumns& ColumnsFeature() const { return *columns_; }
    InboxFolderTree& FolderTree() const { return *folderTree_; }
    InboxFolderActions& FolderActions() const { return *folderActions_; }
    InboxReader& Reader() const { return *reader_; }
    InboxFind& Find() const { return *find_; }
    InboxImages& Images() const;
    InboxMailSettings& MailSettings() const { return *mailSettings_; }
    InboxAccountPages& AccountPages() const { return *accountPages_; }
    InboxAppearance& AppearanceFeature() const { return *appearance_; }
    InboxMailFiles& MailFiles() const { return *mailFiles_; }
    InboxMessageMenu& MessageMenu() const { return *messageMenu_; }
    InboxSelection& Selection() const { return *selection_; }
    InboxReaderKeys& ReaderKeys() const { return *readerKeys_; }
    InboxProbe& Probe() const { return *probe_; }
    InboxSearchPages& SearchPages() const { return *searchPages_; }
    InboxSenderDetails& SenderDetails() const { return *senderDetails_; }
    InboxSignature& Signatures() const { return *signatures_; }
    InboxBackup& Backup() const { return *backup_; }
    InboxLocalArchive& LocalArchiveFeature() const { return *localArchive_; }
    InboxArchiveCopy& ArchiveCopy() const { return *archiveCopy_; }
    // The jobs and the organizer services as the features see them; the services' detection, clocks and
    // hooks through ServicesFeature().
    JobsView& Jobs() const;
    OrganizerView& Services() const;
    InboxServices& ServicesFeature() const { return *services_; }
    InboxAgendas& Agendas() const { return *agendas_; }
    // The cloud controller as its neighbours, previews and tests see it; the controller itself.
    CloudView& Cloud() const;
    InboxCloud& CloudFeature() const { return *cloud_; }
    CloudWizard& Wizard() const { return *wizard_; }
    InboxSyncChoices& SyncChoicesFeature() const { return *syncChoices_; }
    InboxHistory& History() const { return *history_; }
    InboxDevicePanel& DevicePanelFeature() const { return *devicePanel_; }
    InboxCloudPage& CloudPage() const { return *cloudPage_; }
    InboxAccountPicker& AccountPickerFeature() const { return *accountPicker_; }
    InboxConflictPanel& ConflictPanelFeature() const { return *conflictPanel_; }
    InboxFiles& Files() const { return *files_; }
    CalendarView& Calendar() const;
    EventActions& Events() const { return *events_; }
    InboxEventEditor& EventEditor() const { return *eventEditor_; }
    CalendarEditor& CalendarDialogs() const { return *calendarEditor_; }
    CalendarPurge& Purge() const { return *purge_; }
    ContactsView& Contacts() const;
    GroupedContacts& GroupedContactsFeature() const { return *grouped_; }
    WorkspaceDirectory& Directory() const { return *directory_; }
    ContactFolders& ContactFoldersFeature() const { return *contactFolders_; }
    ContactCoordination& Coordination() const { return *coordination_; }
    BookReplication& BookFollowing() const { return *bookReplication_; }
    ContactFollowing& ContactFollowingFeature() const { return *contactFollowing_; }
    ContactDeletion& Deletion() const { return *deletion_; }
    InboxTransfer& Transfers() const { return *transfer_; }
    ContactTrashPage& TrashPage() const { return *trash_; }
    ContactMove& Moves() const { return *move_; }
    ContactMenu& ContactActions() const { return *contactMenu_; }
    ContactMerge& Merges() const { return *merge_; }
    MailContacts& MailContactsFeature() const { return *mailContacts_; }
    SenderPictures& Pictures() const { return *pictures_; }
    // The availability panel and its rule rows (the cloud page's devices panel shows them), and their jobs.
    InboxAvailability& Availability() const { return *availability_; }
    AvailabilityCopyJob& AvailabilityCopies() const { return *availabilityCopy_; }
    CalendarFollow& CalendarFollowing() const { return *calendarFollow_; }

    // Dresses a page made by the builders once it sits in "Screen": the buttons with a style class
    // ("primary", "secondary") take their look from the window styles. The rest of the
    // page keeps the builders' own settings.
    void DressPage(QWidget* page) override;

    // Runs the search for the text of "Query" (the mail list gives it its work through `searchRunner`).
    void Search();
    const SearchPause& SearchState() const { return searchPause_; }
    // Empties "Query" without searching (a folder switch starts without a search text).
    void ClearQuery();
    // Shows or hides the upcoming-events pane.
    void ToggleUpcoming();
    // The window leaves the screen for good: the timers that poll stop, and so do the listeners.
    void LeaveVisualTree();
    // Arranges the panels for the page and the window width, then places the notices and the column
    // handles.
    void LayoutPanels();
    // The reader's letter margins and subject size for the reader's own width.
    void LayoutLetter();
    // The search box's "Ctrl K" hint shares its cell with the find counter: it shows only while the
    // counter is hidden and the box is wide enough for it beside the text.
    void FitShortcutHint();
    // The account in view above the panes: the open message's, else the chooser's ("Boîte unifiée" for
    // all of them).
    void UpdateMailHeader();
    // F6 (Shift+F6 backwards): the focus moves to the next pane of side bar, header, list and reader that
    // can take it; false when none could.
    bool FocusMailPane(bool backwards);
    // The search row shows on a window too narrow to keep it (the header's search button).
    bool searchOpen = false;
    // Opens the row selected in "Rows" (a tap, or Enter while the separate reader is closed): a server
    // draft goes back to the composer; otherwise the message opens beside or instead of the list and the
    // read-mark wait starts. Nothing while rows are marked.
    void OpenSelected();
    // The "RemoteImages" button: with every image in, the menu of image rules; otherwise the load.
    void RemoteImagesClicked();

    // Reader actions the window's controls run once set (the sender details, find in message and the
    // images set them; tests put their own): the recipient line's buttons (sender: the button), the
    // match badges laid over "Body" after a size change, and loading the open message's remote images.
    struct ReaderActions {
        std::function<void(QObject* sender)> OpenAudience;
        std::function<void()> PositionBodyNumbers, ShowImages;
    } readerActions;

    // The window's timers and locks (locks are awaited, never blocked on).
    QTimer backupTick, cloudPoll, mainTimer, dragTimer, noticeTimer, upcomingTimer, searchTimer;
    AsyncSemaphore mailLock{1, 1}, pageLoadLock{1, 1}, folderCustomisationLock{1, 1}, agendaLimit{3, 3},
        photoLimit{4}, appointmentLimit{3};

    // The services the window reaches only through these members, so tests and later features can
    // replace them.
    std::function<std::unique_ptr<AccountCache>(const std::filesystem::path&)> storeFactory;
    std::function<std::unique_ptr<MailTransport>(const Profile&, const AccountSecret&)> transportFactory,
        checkTransportFactory;
    std::function<void(const QString&)> searchRunner;
    // A file the user picked, opened for reading (none when it cannot be); the clipboard's current data
    // (none when empty). The attachment and paste features read through these.
    std::function<std::unique_ptr<QIODevice>(const QString& path)> pickedFileOpener;
    std::function<const QMimeData*()> clipboardReader;

    // The currency picker's default.
    int currencyIndex = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Hands the router the builder of a page an owned feature draws.
    void AddPage(int page, std::function<QWidget*()> build);
    // The wiring table: the skeleton's controls to their handlers (InboxWiring.cpp).
    void Wire();
    // The cloud controller's hooks into the window's store and pages (InboxCloudWiring.cpp).
    void WireCloud();
    // The onboarding wizard on the welcome screen (InboxWizardWiring.cpp).
    void WireWizard();
    // The cloud history of a local contact or event, from their menus (InboxHistoryWiring.cpp).
    void WireHistory();
    void SearchTextChanged();
    void ListError(std::exception_ptr failure, std::source_location caller);
    // Hands the backup agent the saved plan of this backup root (thread pool).
    void RefreshBackupAgent(const std::filesystem::path& dataRoot);

    WindowOptions options_;
    std::filesystem::path profile_;
    bool profileUnreadable_ = false;
    ThemeVariant variant_ = ThemeVariant::Light;
    int language_ = 0;
    SearchPause searchPause_;
    std::unique_ptr<DiagnosticWindow> diagnostics_;
    std::unique_ptr<DiagnosticLog> log_;
    Skeleton* skeleton_ = nullptr;
    // The pages and the notices, made first and gone last: every feature may change the page or show a
    // notice until it goes.
    std::unique_ptr<InboxPages> pages_;
    std::unique_ptr<InboxNotices> notices_;
    // The start sequence and the store binding, gone after every feature that reads the store.
    std::unique_ptr<InboxStart> start_;
    // The features, made in the order they need each other (and gone in the reverse one).
    std::unique_ptr<InboxColumns> columns_;
    std::unique_ptr<InboxListeners> listeners_;
    std::unique_ptr<InboxCheck> check_;
    std::unique_ptr<InboxAccountForm> accountForm_;
    std::unique_ptr<InboxSideBar> sideBar_;
    std::unique_ptr<InboxChanges> changes_;
    std::unique_ptr<InboxSetup> setup_;
    std::unique_ptr<InboxList> list_;
    std::unique_ptr<InboxFolderTree> folderTree_;
    std::unique_ptr<InboxFolderActions> folderActions_;
    std::unique_ptr<InboxAccountCreation> accountCreation_;
    std::unique_ptr<InboxCustomize> customize_;
    std::unique_ptr<InboxDiscovery> discovery_;
    std::unique_ptr<InboxSignIn> signIn_;
    std::unique_ptr<InboxWelcome> welcome_;
    std::unique_ptr<InboxAccountOrder> accountOrder_;
    std::unique_ptr<InboxComposer> composer_;
    std::unique_ptr<InboxAbout> about_;
    std::unique_ptr<InboxDiagnostics> diagnosticSettings_;
    std::unique_ptr<InboxRules> rules_;
    std::unique_ptr<InboxProbe> probe_;
    std::unique_ptr<InboxFind> find_;
    std::unique_ptr<InboxReader> reader_;
    std::unique_ptr<InboxSelection> selection_;
    std::unique_ptr<InboxReaderKeys> readerKeys_;
    std::unique_ptr<InboxMessageMenu> messageMenu_;
    std::unique_ptr<InboxAppearance> appearance_;
    std::unique_ptr<InboxMailSettings> mailSettings_;
    std::unique_ptr<InboxAccountPages> accountPages_;
    std::unique_ptr<InboxSearchPages> searchPages_;
    std::unique_ptr<InboxSenderDetails> senderDetails_;
    std::unique_ptr<InboxSignature> signatures_;
    std::unique_ptr<InboxBackup> backup_;
    std::unique_ptr<InboxLocalArchive> localArchive_;
    std::unique_ptr<InboxArchiveCopy> archiveCopy_;
    std::unique_ptr<InboxMailFiles> mailFiles_;
    std::unique_ptr<InboxJobs> jobs_;
    std::unique_ptr<InboxServices> services_;
    std::unique_ptr<InboxAgendas> agendas_;
    std::unique_ptr<InboxCloud> cloud_;
    std::unique_ptr<CloudWizard> wizard_;
    std::unique_ptr<InboxCalendar> calendar_;
    std::unique_ptr<EventActions> events_;
    std::unique_ptr<InboxEventEditor> eventEditor_;
    std::unique_ptr<CalendarEditor> calendarEditor_;
    std::unique_ptr<CalendarPurge> purge_;
    std::unique_ptr<InboxContacts> contacts_;
    std::unique_ptr<GroupedContacts> grouped_;
    std::unique_ptr<WorkspaceDirectory> directory_;
    std::unique_ptr<ContactFolders> contactFolders_;
    std::unique_ptr<InboxSyncChoices> syncChoices_;
    std::unique_ptr<InboxHistory> history_;
    std::unique_ptr<InboxDevicePanel> devicePanel_;
    std::unique_ptr<InboxCloudPage> cloudPage_;
    std::unique_ptr<InboxAccountPicker> accountPicker_;
    std::unique_ptr<InboxConflictPanel> conflictPanel_;
    std::unique_ptr<InboxFiles> files_;
    std::unique_ptr<ContactCoordination> coordination_;
    std::unique_ptr<BookReplication> bookReplication_;
    std::unique_ptr<ContactFollowing> contactFollowing_;
    std::unique_ptr<ContactDeletion> deletion_;
    std::unique_ptr<InboxTransfer> transfer_;
    std::unique_ptr<ContactTrashPage> trash_;
    std::unique_ptr<ContactMove> move_;
    std::unique_ptr<ContactMenu> contactMenu_;
    std::unique_ptr<ContactMerge> merge_;
    std::unique_ptr<MailContacts> mailContacts_;
    std::unique_ptr<SenderPictures> pictures_;
    std::unique_ptr<InboxAvailability> availability_;
    std::unique_ptr<AvailabilityCopyJob> availabilityCopy_;
    std::unique_ptr<CalendarFollow> calendarFollow_;
};

// Position of the region's ISO currency in the picker's list "CHF", "EUR", "USD", "GBP"; 0 when absent.
int DefaultCurrencyIndex(const QString& isoCode);

}  // namespace tarnwick
