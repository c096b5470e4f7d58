#pragma once
// The mail side bar's folder tree: the favourites box, the six navigation buttons with their counters,
// the inbox's sub-folders, Gmail's views and labels and the other server folders, redrawn as a whole from
// the window's folder list, folder styles and preferences by `RenderFolderList`; the list's title and
// count line (`UpdateFolderTitle`); and every entry's folder menu (`AttachFolderMenu`). The rules are
// FolderTreeRules'; this feature turns them into rows. Each part of the tree (favourites, inbox children,
// Gmail views, server folders, labels) is one FolderRowsView that paints its rows, made once; a render
// hands them their rows. A menu's items are worked out from what the render saw, but only when the menu
// is asked for: a render of hundreds of labels builds no menus. UI thread only.
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sidebar/FolderRowsView.h"
#include "sidebar/FolderTreeRules.h"
#include "store/MailFolder.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QPoint;
class QWidget;

namespace tarnwick {

class AsyncSemaphore;
class InboxChanges;
class InboxCheck;
class ListView;
class InboxSetup;
class InboxSideBar;
class InboxStart;
class PagesView;
class WindowServices;

// One entry of the tree: its row in the view that paints it, as the last redraw placed it (a later
// redraw may have fewer rows: a kept reference is checked with Valid).
struct FolderRowRef {
    FolderRowsView* View = nullptr;
    int Index = -1;
    bool Valid() const { return View && Index >= 0 && Index < static_cast<int>(View->Rows().size()); }
    const FolderRowsView::Row& Row() const { return View->Rows()[static_cast<std::size_t>(Index)]; }
    // The row's area in the view.
    QRect Rect() const { return View->RowRect(Index); }
};

// The features the folder tree works with: the scope rows and counts (side bar), the folder in view
// (list), the settings account and the local drafts (router), the preferences it keeps (start sequence,
// appearance), the mail check (its accounts, a refresh), the navigation buttons (setup), the running
// emptyings (changes) and the lock of folder customisations; and what the features made after it do
// for it: the folder operations (folder actions) and opening the search row over a folder (the window).
struct FolderTreeFeatures {
    InboxSideBar& sideBar;
    ListView& list;
    PagesView& pages;
    InboxStart& start;
    // Stores an appearance preference (the appearance feature is made after the tree).
    std::function<void(const std::string& key, int value)> rememberAppearance;
    InboxCheck& check;
    InboxSetup& setup;
    InboxChanges& changes;
    AsyncSemaphore& customisationLock;
    std::function<void(const MailFolder& folder, int code)> folderPrompt;
    std::function<void(std::vector<MailFolder> trash)> emptyUnifiedTrash;
    std::function<void(const MailFolder& folder)> refreshFolder;
    std::function<void()> openSearch;
};

class InboxFolderTree {
public:
    // Made once by the window, after the side bar and the list.
    InboxFolderTree(WindowServices& window, FolderTreeFeatures features);
    InboxFolderTree(const InboxFolderTree&) = delete;
    InboxFolderTree& operator=(const InboxFolderTree&) = delete;
    ~InboxFolderTree();

    void RenderFolderList();
    QString FolderName(FolderSlot slot) const;
    FolderDisplayInfo FolderDisplay(const MailFolder& folder) const;
    bool GoogleBox(const MailFolder& folder) const { return GoogleAccount(folder.Account); }
    bool GoogleAccount(int account) const;
    int CountMode(FolderSlot slot) const;
    QString FolderBadge(FolderSlot slot, const std::vector<MailFolder>& folders, int fallback) const;
    void SetFolderOption(const std::string& key, std::int32_t value);
    std::vector<FolderSlot> PinnedOrder() const;
    void ShiftPin(FolderSlot slot, int step);
    void DraftCount();
    // The nine (name, colour) pairs of folder and calendar colours, names translated.
    std::vector<std::pair<QString, std::optional<std::string>>> Palette() const;
    // The same pairs untranslated; the first ("Par défaut") has no colour.
    static const std::vector<std::pair<const char*, const char*>>& Colors();
    void UpdateFolderTitle(int scopeAccount);
    // Gives the control the menu of the slot's folders (of one account, or of all).
    void AttachFolderMenu(QWidget* control, FolderSlot slot, std::optional<int> account);
    // The menu the last render gave the slot's entries (the caller owns it).
    std::unique_ptr<QMenu> FolderMenu(FolderSlot slot, std::optional<int> account);
    // The folder's colour and favourite flag: shown at once, then saved in the store; a refused write
    // brings the stored styles back with a notice.
    void CustomizeFolder(FolderSlot slot, const std::optional<std::string>& color, bool pinned);

    const std::vector<MailFolder>& FolderList() const { return *folders_; }
    const std::map<FolderSlot, FolderStyle>& FolderStyles() const { return styles_; }
    void SetFolderList(std::vector<MailFolder> folders, std::map<FolderSlot, FolderStyle> styles);
    const std::map<FolderSlot, FolderRowRef>& FolderRows() const { return folderRows_; }
    const std::vector<std::pair<FolderSlot, FolderRowRef>>& FavouriteRows() const { return favouriteRows_; }
    // The entry of the tree or of the favourites under a point of the screen (none over anything else),
    // for drops; and the views that paint the entries, in the order they are shown.
    std::optional<FolderRowRef> FolderAt(const QPoint& global) const;
    std::vector<FolderRowsView*> FolderViews() const;
    // Marks the entry a drop would land on, and the one being dragged (none: no entry). A redraw clears
    // both marks.
    void MarkFolderDrop(const std::optional<FolderRowRef>& target);
    void MarkFolderDragged(const std::optional<FolderRowRef>& source);
    // The account and page of the window's per-account settings, the folder settings page among them.
    std::function<void(int account)> openFolderSettings;

private:
    // What a render saw: the menus it attached are worked out from this when they are opened.
    struct Snapshot {
        std::shared_ptr<const std::vector<MailFolder>> Folders;
        std::map<FolderSlot, FolderStyle> Styles;
        EmptyingSet Emptying;
        std::vector<FolderSlot> FavouriteRows;
        std::set<int> Unlocked, Google;
        std::vector<std::string> Addresses;
    };
    FolderRowsView::Row MakeRow(const QString& name, const std::string& icon, FolderSlot slot, const QString& count,
                                bool bold, int indent, int scope, bool favourite, const QString& tip) const;
    void MakeViews();
    void LabelsHeading(const std::optional<MailFolder>& inbox);
    std::unique_ptr<QMenu> BuildMenu(const std::shared_ptr<const Snapshot>& seen, FolderSlot slot,
                                     std::optional<int> account);
    void OpenFolder(const std::shared_ptr<const Snapshot>& seen, FolderSlot slot, std::optional<int> account,
                    std::function<void()> done);
    bool NameLess(const std::string& a, const std::string& b) const;

    WindowServices& window_;
    FolderTreeFeatures features_;
    std::shared_ptr<const std::vector<MailFolder>> folders_ = std::make_shared<std::vector<MailFolder>>();
    std::map<FolderSlot, FolderStyle> styles_;
    std::map<FolderSlot, FolderRowRef> folderRows_;
    std::vector<std::pair<FolderSlot, FolderRowRef>> favouriteRows_;
    std::shared_ptr<const Snapshot> seen_;
    // The parts of the tree, made with the first render and kept: the favourites' heading and rows, the
    // inbox's children, Gmail's views, the server folders, and the labels panel (its heading line and
    // rows), appended to the server folders in a Gmail view.
    QPointer<QLabel> pinnedHeading_;
    QPointer<FolderRowsView> pinned_, children_, views_, server_, labelRows_;
    QPointer<QWidget> labels_, labelsLine_;
    QPointer<QLabel> labelsTitle_;
    QPointer<QAbstractButton> manageLabels_, createLabel_;
    // The inbox folder the labels heading's buttons act for.
    std::optional<MailFolder> labelsInbox_;
    FolderRowRef dropMark_, draggedMark_;
};

}  // namespace tarnwick
