#pragma once
// The page router's rules, without widgets: which page a request really opens, what leaving a page
// clears, which module button is lit, where the centre pane sits, which page Back returns to, and the
// two menu lists. The window (InboxPages) holds one PageRouter and gives it hooks into the features
// that own the state a page change must clear; the hooks of features still to come stay empty. It is one
// of the window's services: most features read its page state or change pages through it.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "shell/PageNumbers.h"

namespace tarnwick {

// A menu entry of the settings and tools column: its French title, icon name and page.
struct MenuEntry {
    std::string Title;
    std::string Icon;
    int Page = 0;
    bool Translated = true;  // "Tarnwick Cloud" keeps its name in every language
    bool operator==(const MenuEntry&) const = default;
};

// Where "Screen" sits in the window grid.
struct ScreenPlace {
    int Column = 1, Span = 2;
    bool operator==(const ScreenPlace&) const = default;
};

// The transient state of pages that a page change clears (one member per page concern). Features that
// build those pages keep their state here, so the router's clearing rules hold for them too.
struct PageState {
    bool NamingDevice = false;        // cloud page: a device is being named
    bool ReplicationReview = false;   // cloud page: an address-book replication review is open
    bool ContactsPending = false;     // contacts page: a pending change
    bool FilesMessage = false;        // page 33: the message whose files it shows
    std::optional<std::stop_source> Discovery;  // connection form: running server discovery
    bool CustomiseName = false, CustomiseColor = false;  // customisation step
    bool TransferOpen = false;        // contacts/calendar: the transfer view
    bool EventEditorOpen = false;     // calendar: the event editor
    bool KeepEventEditor = false;     // calendar: keep the editor across one page change
    bool ContactEdited = false;       // contacts: a contact in the editor
    int ContactIndex = -2;            // contacts: the edited contact's index, -2 none
    bool ContactsFlag = false;        // contacts: the editor's own flag
    bool ContactSaving = false;       // contacts: a contact is being saved
    int FolderSelection = -2;         // folders page: the selected folder, -2 none
    std::optional<std::string> SearchText;  // quick and advanced search
    bool ArchivedMessageOpen = false; // local archives: a message open
    bool AddingAccount = false;       // account set-up adds a new account (else it edits one)
    bool AddressStep = false;         // the account form asks for its address step
    // Back actions left by the composer and the files preview.
    std::function<void()> ComposerBack, FilesBack;
};

class PageRouter {
public:
    // What the router asks of the window and of other features. Empty hooks do nothing (false, 0).
    struct Hooks {
        std::function<bool()> StoreBound, DemoMode, Phone, ListRowSelected;
        std::function<void()> CloseLocalArchive, ResetArchiveForm, CancelDiscovery, ClearMarked, CloseTransfer,
            CloseEventEditor, StopPreparation, SaveDraft, PrepareSender, ClearWeb, MarkModules, LayoutPanels, Draw,
            StartMainTimer, UpdateListeners, LoadFirstPage, RefreshOrganizer, ShowSelected, CancelContact,
            EditAddress, CloseArchivedMessage, CancelVerification, DropVerified, LeaveCloud;
    };

    PageRouter() = default;
    explicit PageRouter(Hooks hooks) : hooks_(std::move(hooks)) {}
    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // The features that come after the window's construction add their hooks here.
    Hooks& MutableHooks() { return hooks_; }

    int Page() const { return page_; }
    // Sets the page without any rule (the window's construction and layout tests).
    void SetPage(int page) { page_ = page; }
    PageState& State() { return state_; }
    const PageState& State() const { return state_; }

    // The message beside or instead of the list (page 12 and 11 only).
    bool Reading() const { return reading_; }
    void SetReading(bool reading) { reading_ = reading; }
    bool DrawerOpen() const { return drawer_; }
    void SetDrawerOpen(bool open) { drawer_ = open; }
    // The start sequence holds the main timer back until the first page other than 1 and 28.
    bool MailCheckDeferred() const { return deferred_; }
    void SetMailCheckDeferred(bool deferred) { deferred_ = deferred; }

    // Makes `page` current: substitution, leaving cleanup, module buttons, layout and draw.
    void Go(int page);
    // The back action of the current page (also the Escape key).
    void Back();
    // The page Back opens by the page rules alone (the last rule of Back).
    int BackTarget() const;

    // A fresh render token for the page being drawn; the previous one is cancelled.
    std::stop_token NewRender();
    void CancelRender();

    // Module buttons that are lit on a page ("MailModule", "ContactsModule", ...).
    static std::vector<std::string> ActiveModules(int page);
    static const std::vector<std::string_view>& ModuleNames();
    static ScreenPlace PlaceOf(int page, bool inlineCompose);
    // True for the numbers that are pages; the others fail in the workspace.
    static bool Exists(int page);
    static bool ListPage(int page) { return page == pages::kList || page == pages::kMessage; }
    static const std::vector<MenuEntry>& Prefs();
    static const std::vector<MenuEntry>& Tools();
    static bool ToolsPage(int page);
    // The French title of a page (the heading of its placeholder and of the phone workspace's bar).
    static std::string_view TitleOf(int page, bool storeBound);

private:
    static bool Call(const std::function<bool()>& f) { return f && f(); }
    static void Run(const std::function<void()>& f) {
        if (f) f();
    }
    void Leave(int from, int to);

    Hooks hooks_;
    PageState state_;
    int page_ = pages::kList;
    bool reading_ = false, drawer_ = false, deferred_ = false;
    std::optional<std::stop_source> render_;
};

}  // namespace tarnwick
