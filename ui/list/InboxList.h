#pragma once
// The message list of the main window, one page at a time: what it shows (the account chooser's scope,
// the folder slot, the tab all/unread/starred, the search text), the page cursors that step forward and
// back, conversations that open and close inside the list, and the failures of mail work shown as
// notices. `LoadPage` is where every folder switch, tab, search and reshaping change ends: the
// store query runs on the thread pool, and its answer is shown only while it is still the newest load.
//
// A cursor carries the (stamp, id) pair of the last row of the page before, so a row moved or deleted
// between two pages never empties the pages after it. UI thread only.
#include <QModelIndex>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <vector>

#include "shell/AsyncSemaphore.h"
#include "shell/ListView.h"
#include "store/FolderSlot.h"
#include "store/Header.h"
#include "store/ListCursor.h"

class QObject;

namespace tarnwick {

class InboxCheck;
class InboxSetup;
class InboxSideBar;
class InboxStart;
class MessageRowModel;
class PagesView;
class WindowServices;

// The page cursors of the list, without widgets: one cursor per page visited since the last load from
// the start, the first the first page's, the last the page shown.
class ListPages {
  public:
    static constexpr int kPageSize = ListView::kPageSize;

    ListPages() { Restart(); }
    void Restart() { cursors_.assign(1, ListCursor::First()); }
    // Next: the cursor after the last row of rows that is not a reply row; false (nothing pushed) when
    // there is none.
    bool Forward(const std::vector<Header>& rows);
    // Prev: back one page; the first page stays.
    void Back() {
        if (cursors_.size() > 1) cursors_.pop_back();
    }
    const ListCursor& Current() const { return cursors_.back(); }
    int Number() const { return static_cast<int>(cursors_.size()); }
    bool HasPrevious() const { return cursors_.size() > 1; }
    // A page may have more after it exactly when it holds a full page of rows that are not reply rows.
    static bool Full(const std::vector<Header>& rows);

  private:
    std::vector<ListCursor> cursors_;
};

// The features the list works with: the router (the reading state, its drawer), the start sequence (its
// end, the mail service), the side bar (the scope and the badges), the set-up (the tab and navigation
// buttons) and the mail check (whether an IMAP account is there); and what the window does around it.
struct ListFeatures {
    PagesView& pages;
    InboxStart& start;
    InboxSideBar& sideBar;
    InboxSetup& setup;
    InboxCheck& check;
    // The window arranges its panels, tells whether the message takes the list's place and empties
    // the search box.
    std::function<void()> layoutPanels;
    std::function<bool()> separateReader;
    std::function<void()> clearQuery;
};

class InboxList : public ListView {
  public:
    using Done = std::function<void()>;
    // What the features made after the list give it; each does nothing while empty.
    struct Hooks {
        // An open composer keeps its draft before the list changes.
        Done SaveDraft, ClearMarked, ClearDocument, RenderFolderList;
        std::function<void(int account)> UpdateFolderTitle;
        // The rows whose move is still pending: kept out of every page.
        std::function<bool(const Header&)> Moving;
        // Rows are marked in the multi-selection: conversations stay as they are.
        std::function<bool()> Marking;
        // The wait before the open message is marked read.
        Done CancelReadTimer;
        // Opens a row in the reader (none: the reader is cleared); by default the reader's header binds it.
        std::function<void(const std::optional<Header>&)> Show;
        // The reader's head for the open message again (its place in the list changed).
        std::function<void(const std::optional<Header>&)> UpdateReaderLabels;
        // A new message is written on its own: a selection in the list keeps the page.
        std::function<bool()> StandaloneCompose;
    };

    // Made once by the window, after the features it works with: puts the rows' model on the list and
    // wires the tabs, the page buttons, the account chooser, the rows' selection and the conversation
    // buttons.
    InboxList(WindowServices& window, ListFeatures features);
    InboxList(const InboxList&) = delete;
    InboxList& operator=(const InboxList&) = delete;
    ~InboxList();

    // Loads the page of the current cursor (first: from the first page again; keep: the open message
    // and the reader stay when its row is still there). `done` runs once the page is shown or thrown
    // away, also after a failure (which is shown as a notice).
    void LoadPage(bool first, bool keep, Done done = {}) override;
    // Switches to a folder slot, a tab and an account chooser index, then loads the first page.
    void Navigate(FolderSlot view, ListTab tab, int scope, Done done = {}) override;
    // The list search: the trimmed text becomes the list's query, from the first page.
    void SearchList(const QString& text, Done done = {}) override;
    // The conversation button of a row (sender: the list, index: the row) or of the reader
    // ("ThreadToggle", no index): opens or closes that conversation in the list.
    void ToggleConversation(QObject* sender, const QModelIndex& index, Done done = {});
    // Opens the next (+1) or previous (-1) row of the open message's expanded conversation.
    void StepConversation(int delta) override;
    // Closes the reader that took the list's place and puts the focus on the rows.
    void ReturnToList() override;
    // The router's view of the rows: whether one is selected, and opening it.
    bool RowSelected() const;
    void ShowSelected();
    // The first binding to a store: nothing of the demonstration's list or reader stays.
    void ResetMailState();
    // Logs a failure of mail work and shows it as an error notice.
    void Error(std::exception_ptr failure, std::source_location caller = std::source_location::current());
    // Opens a row in the reader (through Hooks::Show) and keeps it as the open message.
    void Show(const std::optional<Header>& row) override;
    // Takes the rows `leaving` picks out of the list at once: the open message stays selected when it is
    // still listed, else the row at the old index (the last when the list got shorter); "Empty" shows
    // when nothing is left, and the newly selected row (or none) opens.
    void LeaveRows(const std::function<bool(const Header&)>& leaving);
    // Replaces the listed row `old` by `changed` in place, without a reload.
    void ApplyReadFlag(const Header& old, const Header& changed);
    // The rows of a search page take the list's place (inbox, all tab, the query highlighted), row
    // `index` selected; a load still running is dropped.
    void ShowResults(const std::vector<Header>& rows, int index, const QString& query) override;

    FolderSlot MailView() const override { return mailView_; }
    ListTab MailTab() const override { return mailTab_; }
    const QString& CurrentQuery() const override { return query_; }
    const ListPages& PageCursors() const { return pages_; }
    int PageNumber() const override { return pages_.Number(); }
    int ExpandedHead() const override { return expandedHead_; }
    int LoadGeneration() const override { return generation_; }
    bool ListAdjusting() const { return adjusting_; }
    const std::optional<Header>& ReaderMessage() const override { return readerMessage_; }
    // The rows shown, in the list's order.
    std::vector<Header> ShownRows() const override;
    // Whether a load is running (Prev and Next wait for it).
    bool Loading() const override { return loading_ != 0; }
    // How long the store took to answer the last load, in milliseconds (the window's own share of a load
    // is the rest).
    double LastQueryMs() const override { return lastQueryMs_; }

    Hooks listHooks;

  private:
    bool Grouping(int account) const;
    void ShowPage(bool keep, std::vector<Header> rows);
    void MarkActive();
    void SelectRow(int index);
    void OnCurrentChanged(const QModelIndex& current);

    WindowServices& window_;
    ListFeatures features_;
    FolderSlot mailView_ = FolderSlot::Inbox;
    ListTab mailTab_ = ListTab::All;
    int expandedHead_ = 0, generation_ = 0, loading_ = 0, shown_ = 0;
    // Callers of loads that a newer one overtook: they hear when the newest load (shown_ is its number
    // once it is in) is in.
    std::vector<Done> overtaken_;
    QString query_;
    ListPages pages_;
    bool adjusting_ = false;
    double lastQueryMs_ = 0;
    std::optional<Header> readerMessage_;
    AsyncSemaphore searchGate_{1, 1};
    MessageRowModel* model_ = nullptr;
};

}  // namespace tarnwick
