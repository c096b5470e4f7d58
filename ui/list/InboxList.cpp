// The message list's pages: the load with its generation guard, the tabs and page buttons, the
// conversations that open inside the list, and the notices of mail failures.
#include "list/InboxList.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/MessageRowDelegate.h"
#include "layout/MessageRowModel.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "shell/Background.h"
#include "check/InboxCheck.h"
#include "setup/InboxSetup.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "sidebar/InboxSideBar.h"
#include "start/InboxStart.h"
#include "store/AccountCache.h"
#include "store/MailStore.h"

namespace tarnwick {
namespace {

void Run(const std::function<void()>& f) {
    if (f) f();
}

void Run(const std::function<void(const std::optional<Header>&)>& f, const std::optional<Header>& row) {
    if (f) f(row);
}

void Enable(Skeleton& ui, const char* name, bool on) {
    if (QWidget* w = ui.Part(name)) w->setEnabled(on);
}

// A new open message changes the reader's sizes, and each layout that gives way asks the one around
// it from the event loop (the letter, then its scroll area, then the columns): left there, the pending
// paint comes between two of these steps and draws the new text at the old message's width, and again
// once the layouts are through. The chain is short; each round settles one step of it.
void SettleLayouts() {
    // With no receiver named, the requests of all objects in the thread are sent, but no other
    // kind of event, so paints and input stay queued meanwhile.
    for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace

// Stores where the next page begins, measured from the last row that is not a reply. Replies shown
// under an open conversation are extras: with heads 9, 7, 5 and two replies below 5, the cursor
// goes after 5. Without such a row nothing is stored and the page stays where it is.
bool ListPages::Forward(const std::vector<Header>& rows) {
    const auto last =
        std::find_if(rows.rbegin(), rows.rend(), [](const Header& r) { return !r.IsReplyRow(); });
    if (last == rows.rend()) return false;
    cursors_.push_back(ListCursor::After(*last));
    return true;
}

// Replies are left out of the count here too, so opening a conversation does not alter the answer.
// A full page means that a next one may exist, not that it does.
bool ListPages::Full(const std::vector<Header>& rows) {
    return std::count_if(rows.begin(), rows.end(), [](const Header& r) { return !r.IsReplyRow(); }) ==
           kPageSize;
}

InboxList::InboxList(WindowServices& window, ListFeatures features)
    : window_(window), features_(std::move(features)) {
    WindowServices& w = window_;
    Skeleton& ui = window_.Layout();
    auto* rows = ui.Part<QListView>("Rows");
    model_ = new MessageRowModel(rows);
    rows->setModel(model_);
    // setModel gives the view a new selection model, so the connection has to come after it.
    QObject::connect(rows->selectionModel(), &QItemSelectionModel::currentChanged, &w.Surface(),
                     [this](const QModelIndex& current) { OnCurrentChanged(current); });
    QObject::connect(
        &ui, &Skeleton::ToggleConversation, &w.Surface(),
        [this](QObject* sender, const QModelIndex& index) { ToggleConversation(sender, index); });
    // A tab's position in this list is its ListTab number, and empty entries keep their position.
    // MarkActive relies on the same numbering.
    const std::vector<QAbstractButton*> tabs = features_.setup.Tabs();
    for (std::size_t tab = 0; tab < tabs.size(); ++tab)
        if (tabs[tab])
            QObject::connect(tabs[tab], &QAbstractButton::clicked, &w.Surface(), [this, tab] {
                mailTab_ = static_cast<ListTab>(tab);
                LoadPage(true, false);
            });
    if (auto* next = ui.Part<QAbstractButton>("Next"))
        QObject::connect(next, &QAbstractButton::clicked, &w.Surface(), [this] {
            // The cursor comes from the rows still on display, so it must be taken before the load
            // replaces them. The open conversation belongs to the page being left and is closed.
            pages_.Forward(ShownRows());
            expandedHead_ = 0;
            LoadPage(false, false);
        });
    if (auto* prev = ui.Part<QAbstractButton>("Prev"))
        QObject::connect(prev, &QAbstractButton::clicked, &w.Surface(), [this] {
            expandedHead_ = 0;
            pages_.Back();
            LoadPage(false, false);
        });
    if (auto* back = ui.Part<QAbstractButton>("Back"))
        QObject::connect(back, &QAbstractButton::clicked, &w.Surface(), [this] { ReturnToList(); });
    if (auto* chooser = ui.Part<QComboBox>("Account"))
        QObject::connect(chooser, &QComboBox::currentIndexChanged, &w.Surface(), [this] {
            if (features_.start.StartFinished()) LoadPage(true, false);
        });
}

InboxList::~InboxList() = default;

bool InboxList::RowSelected() const {
    const auto* rows = window_.Layout().Part<QListView>("Rows");
    return rows && rows->currentIndex().isValid();
}

void InboxList::ShowSelected() {
    const auto* rows = window_.Layout().Part<QListView>("Rows");
    const QModelIndex current = rows ? rows->currentIndex() : QModelIndex();
    if (current.isValid()) Show(current.data(MessageRowDelegate::HeaderRole).value<Header>());
}

// Empties list and reader without a load. Raising the generation makes a load still under way
// count as overtaken, so its rows cannot fill the list again.
void InboxList::ResetMailState() {
    ++generation_;
    expandedHead_ = 0;
    pages_.Restart();
    // While adjusting_ is set, OnCurrentChanged ignores the list: emptying the model moves the
    // current row, which must not be taken for the user's choice.
    adjusting_ = true;
    model_->SetRows({});
    adjusting_ = false;
    Show(std::nullopt);
}

std::vector<Header> InboxList::ShownRows() const {
    std::vector<Header> rows;
    if (!model_) return rows;
    rows.reserve(static_cast<std::size_t>(model_->rowCount()));
    for (int i = 0; i < model_->rowCount(); ++i)
        rows.push_back(model_->index(i, 0).data(MessageRowDelegate::HeaderRole).value<Header>());
    return rows;
}

// Tells whether conversations are grouped for one account or, given a negative number, whether at
// least one account wants it. With the setting 1 for account 0 and 0 for account 1, account 1
// gives false and -1 gives true. Drafts are not grouped.
bool InboxList::Grouping(int account) const {
    const WindowServices& w = window_;
    if (!w.StoreBound() || mailView_ == FolderSlot::Drafts) return false;
    const auto& preferences = w.StoredPreferences();
    const int count = static_cast<int>(w.Accounts().size());
    for (int i = 0; i < count; ++i) {
        if (account >= 0 && i != account) continue;
        const auto found = preferences.find(AccountCache::ConversationSetting(i));
        if (found != preferences.end() && found->second == 1) return true;
    }
    return false;
}

// Starts over from the first page when first is set, and with keep holds on to the open message
// and conversation. The query runs in the background and ShowPage fills the list with its answer,
// provided no later load or reset has come in between. done also runs after a failure, and at once
// when nothing can be loaded yet.
void InboxList::LoadPage(bool first, bool keep, Done done) {
    // Failures of every step are logged under this member.
    const std::source_location site = std::source_location::current();
    WindowServices& w = window_;
    if (!features_.start.StartFinished() || (!w.StoreBound() && !w.Options().DemoMode)) return Run(done);
    if (first && !keep) expandedHead_ = 0;
    if (first) pages_.Restart();
    features_.sideBar.UpdateAccountBadges();
    // This load's ticket: once generation_ has moved past it, the load may no longer touch the
    // list or report a failure.
    const int number = ++generation_;
    auto* chooser = w.Layout().Part<QComboBox>("Account");
    // Entry 0 of the chooser stands for all accounts and becomes -1; entry 2 becomes account 1.
    // Without a chooser all accounts are meant as well.
    const int account = chooser ? chooser->currentIndex() - 1 : -1;
    const std::string query = query_.toStdString();
    const ListCursor cursor = pages_.Current();
    Skeleton& ui = w.Layout();
    Enable(ui, "Prev", false);
    Enable(ui, "Next", false);
    ++loading_;
    // Whatever happens, the newest load gives Prev back and says it is done. An overtaken load shows
    // nothing, so its caller (who waits for the list to show its folder) hears only when the newest
    // load is in.
    auto finish = [this, number, done = std::move(done)] {
        --loading_;
        // Say load 5 is overtaken by load 6. If 6 is already in, shown_ is 6 and the caller of 5
        // is answered now; if not, it waits in overtaken_ until 6 finishes.
        if (number != generation_) {
            // Once the newest load is in, the list already shows what this one was asked for.
            if (shown_ == generation_) Run(done);
            else if (done) overtaken_.push_back(done);
            return;
        }
        shown_ = number;
        Enable(window_.Layout(), "Prev", pages_.HasPrevious());
        // The waiting callers are taken out first, because a callback may start another load and
        // add to overtaken_ while the loop below runs.
        std::vector<Done> waiting = std::exchange(overtaken_, {});
        Run(done);
        for (const Done& caller : waiting) Run(caller);
    };
    try {
        Run(listHooks.SaveDraft);
        const FolderSlot view = mailView_;
        const ListTab tab = mailTab_;
        const int expanded = expandedHead_;
        const bool grouping = Grouping(account);
        // Searches with text pass through the gate, plain pages do not. Each way out of a gated
        // run releases it before finish, or a later search could be left waiting.
        const bool gated = !query.empty();
        auto queryStore = [this, site, number, keep, gated, finish, account, query, cursor, view, tab,
                           expanded, grouping] {
            WindowServices& window = window_;
            // A search may have waited at the gate long enough to be overtaken; it then gives up
            // before costing the store a query.
            if (number != generation_) {
                if (gated) searchGate_.Release();
                return finish();
            }
            // The worker holds shared pointers and values and does not touch this, so the store
            // stays alive until the query ends even if the window lets go of it.
            std::shared_ptr<AccountCache> store = window.Store();
            std::shared_ptr<MailStore> mail = features_.start.MailService();
            RunInBackground<std::pair<std::vector<Header>, double>>(
                &window.Surface(),
                [=] {
                    const auto start = std::chrono::steady_clock::now();
                    std::vector<Header> rows =
                        grouping ? store->ConversationPage(account, query, cursor, view, tab, expanded)
                                 : mail->Search(account, query, cursor, view, tab, "", false, 0);
                    return std::pair{std::move(rows), std::chrono::duration<double, std::milli>(
                                                          std::chrono::steady_clock::now() - start)
                                                          .count()};
                },
                [this, site, number, keep, gated, finish](std::pair<std::vector<Header>, double> answer) {
                    auto& [rows, queryMs] = answer;
                    lastQueryMs_ = queryMs;
                    if (gated) searchGate_.Release();
                    // Rows that arrive while the composer is on screen are dropped, though the
                    // load still counts as finished.
                    if (number == generation_ && window_.Page() != pages::kCompose) {
                        try {
                            ShowPage(keep, std::move(rows));
                        } catch (...) {
                            Error(std::current_exception(), site);
                        }
                    }
                    finish();
                },
                [this, site, number, gated, finish](std::exception_ptr failure) {
                    if (gated) searchGate_.Release();
                    if (number == generation_) Error(failure, site);
                    finish();
                });
        };
        if (gated)
            searchGate_.Acquire(std::move(queryStore));
        else
            queryStore();
    } catch (...) {
        if (number == generation_) Error(std::current_exception(), site);
        finish();
    }
}

void InboxList::ShowPage(bool keep, std::vector<Header> rows) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    auto* list = ui.Part<QListView>("Rows");
    if (listHooks.Moving) std::erase_if(rows, [this](const Header& row) { return listHooks.Moving(row); });
    QWidget* top = w.Surface().window();
    // An unset property reads as an empty text, so a first load without a search leaves the
    // document alone. When the text does change, the rows are repainted as well, as their data may
    // be the same as before.
    if (top->property("SearchHighlight").toString() != query_) {
        Run(listHooks.ClearDocument);
        top->setProperty("SearchHighlight", query_);
        if (QWidget* host = ui.Root()) host->setProperty("SearchHighlight", query_);
        list->viewport()->update();
    }
    if (!keep) features_.pages.Router().SetReading(false);
    if (listHooks.UpdateFolderTitle) {
        auto* chooser = ui.Part<QComboBox>("Account");
        listHooks.UpdateFolderTitle(chooser ? chooser->currentIndex() - 1 : -1);
    }
    MarkActive();
    Enable(ui, "Next", ListPages::Full(rows));
    if (auto* page = ui.Part<QLabel>("Page"))
        page->setText(rows.empty() ? w.T("Aucun résultat")
                                   : w.T("Page") + " " + QString::number(pages_.Number()));

    // A reload that brings nothing new stops here, leaving selection, scroll place and reader
    // untouched. The title, marks and page number above are refreshed even so.
    if (keep && rows == ShownRows()) return;
    if (QWidget* empty = ui.Part("Empty")) empty->setVisible(rows.empty());
    if (rows.empty() && features_.separateReader()) features_.pages.Router().SetReading(false);
    Run(listHooks.ClearMarked);

    int index = -1;
    if (keep && readerMessage_) {
        const Header& open = *readerMessage_;
        auto same = [&](const Header& r) { return r.Id == open.Id && r.Account == open.Account; };
        auto found = std::find_if(rows.begin(), rows.end(), same);
        // The open message may be a reply whose conversation has just been closed. Reply 12 under
        // head 7 is no longer listed, so row 7 is picked instead.
        if (found == rows.end() && open.ConversationHead > 0)
            found = std::find_if(rows.begin(), rows.end(), [&](const Header& r) {
                return r.Id == open.ConversationHead && r.Account == open.Account;
            });
        if (found != rows.end()) index = static_cast<int>(found - rows.begin());
    }
    const bool unchanged = index >= 0 && readerMessage_ && readerMessage_->Real &&
                           rows[static_cast<std::size_t>(index)] == *readerMessage_ &&
                           PageRouter::ListPage(w.Page());

    // Refilling the model scrolls to the top; a reload that keeps the open message keeps the place too.
    QScrollBar* scroll = list->verticalScrollBar();
    const int scrolled = scroll->value();
    adjusting_ = true;
    model_->SetRows(rows);
    SelectRow(rows.empty() ? -1 : std::max(index, 0));
    adjusting_ = false;
    if (!rows.empty() && index == -1) list->scrollToTop();
    else if (keep && index >= 0 && scrolled > 0) {
        list->doItemsLayout();  // the range the old place needs, now rather than at the next event
        scroll->setValue(scrolled);
    }

    if (unchanged) {
        Enable(ui, "Up", index > 0);
        Enable(ui, "Down", index + 1 < static_cast<int>(rows.size()));
        ui.SetReaderRow(*readerMessage_);
        // The open message may stand at another place of the page now: its "n sur N" follows.
        Run(listHooks.UpdateReaderLabels, readerMessage_);
    } else {
        Show(rows.empty() ? std::nullopt
                          : std::optional<Header>(rows[static_cast<std::size_t>(std::max(index, 0))]));
    }
    features_.layoutPanels();
    // Comes last because the steps above are what post the layout requests.
    SettleLayouts();
}

void InboxList::MarkActive() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    const std::vector<QAbstractButton*> tabs = features_.setup.Tabs();
    for (std::size_t tab = 0; tab < tabs.size(); ++tab)
        if (tabs[tab]) WidgetStyler::SetClass(tabs[tab], "active", static_cast<ListTab>(tab) == mailTab_);
    // User folders (100 and above) light none of the fixed entries.
    const int view = SlotNumber(mailView_);
    // A view number below 1 lights entry 0, or entry 1 on the starred tab; above that the entries
    // are shifted by one, so view 2 lights entry 3. View 100 asks for 101, and no entry gets the
    // class as long as the navigation is shorter.
    const std::size_t lit =
        view < 1 ? (mailTab_ == ListTab::Starred ? 1 : 0) : static_cast<std::size_t>(view) + 1;
    const std::vector<QAbstractButton*> navigation = features_.setup.Navigation();
    for (std::size_t i = 0; i < navigation.size(); ++i)
        if (navigation[i]) WidgetStyler::SetClass(navigation[i], "active", i == lit);
    // The unread tab's count (and the pill around it) shows only once there is one.
    if (auto* count = ui.Part<QLabel>("Count"))
        if (QWidget* pill = count->parentWidget()) pill->setVisible(!count->text().isEmpty());
}

// A negative index clears the selection and the current row. Either way currentChanged may fire,
// so callers set adjusting_ around the call when the reader must not follow.
void InboxList::SelectRow(int index) {
    auto* list = window_.Layout().Part<QListView>("Rows");
    if (index < 0) {
        list->selectionModel()->clear();
        return;
    }
    const QModelIndex at = model_->index(index, 0);
    list->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
}

// Makes row the open message and passes it to the hook, or straight to the layout without one. Up
// and Down are worked out from the list's current row, so select first and call this second: on
// the first of three rows Up is off and Down on.
void InboxList::Show(const std::optional<Header>& row) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    readerMessage_ = row;
    const int index = window_.Layout().Part<QListView>("Rows")->currentIndex().row();
    Enable(ui, "Up", row && index > 0);
    Enable(ui, "Down", row && index >= 0 && index + 1 < model_->rowCount());
    if (listHooks.Show)
        listHooks.Show(row);
    else
        ui.SetReaderRow(row);
}

void InboxList::LeaveRows(const std::function<bool(const Header&)>& leaving) {
    WindowServices& w = window_;
    auto* list = w.Layout().Part<QListView>("Rows");
    const int selected = list->currentIndex().row();
    std::optional<Header> chosen;
    adjusting_ = true;
    try {
        // Backwards, because removing a row moves up those below it, and these have been visited
        // already.
        for (int i = model_->rowCount() - 1; i >= 0; --i)
            if (leaving(model_->index(i, 0).data(MessageRowDelegate::HeaderRole).value<Header>()))
                model_->removeRow(i);
        int index = -1;
        const std::vector<Header> rows = ShownRows();
        if (readerMessage_)
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].Account == readerMessage_->Account && rows[i].Id == readerMessage_->Id)
                    index = static_cast<int>(i);
        // If the open message is gone, the row now at the old place takes over: with five rows and
        // the last one selected and removed, clamp(4, 0, 3) gives 3. With nothing selected before,
        // -1 becomes 0.
        if (index < 0 && !rows.empty()) index = std::clamp(selected, 0, static_cast<int>(rows.size()) - 1);
        SelectRow(index);
        if (index >= 0) chosen = rows[static_cast<std::size_t>(index)];
    } catch (...) {
        adjusting_ = false;
        throw;
    }
    adjusting_ = false;
    if (QWidget* empty = w.Layout().Part("Empty")) empty->setVisible(model_->rowCount() == 0);
    const bool same = chosen && readerMessage_ && chosen->Account == readerMessage_->Account &&
                      chosen->Id == readerMessage_->Id;
    if (!same) Show(chosen);
}

// Carries the two flags over to the listed row and leaves its other fields alone. Matching is by
// account and Id; a message not on this page changes nothing.
void InboxList::ApplyReadFlag(const Header& old, const Header& changed) {
    for (int i = 0; i < model_->rowCount(); ++i) {
        QStandardItem* item = model_->item(i);
        const Header listed = item->data(MessageRowDelegate::HeaderRole).value<Header>();
        if (listed.Account != old.Account || listed.Id != old.Id) continue;
        Header updated = listed;
        updated.Unread = changed.Unread;
        updated.Favorite = changed.Favorite;
        item->setData(QVariant::fromValue(updated), MessageRowDelegate::HeaderRole);
        // The reader's copy has to change along with the row, or the next reload would find the
        // two different and show the message again.
        if (readerMessage_ && readerMessage_->Account == old.Account && readerMessage_->Id == old.Id)
            readerMessage_ = updated;
        return;
    }
}

void InboxList::OnCurrentChanged(const QModelIndex& current) {
    if (adjusting_ || !current.isValid()) return;
    // A new message written on its own keeps the page; a composer beside the list gives way to the list.
    WindowServices& w = window_;
    if (listHooks.StandaloneCompose && listHooks.StandaloneCompose()) return;
    if (w.Page() == pages::kCompose) w.Go(pages::kList);
    Show(current.data(MessageRowDelegate::HeaderRole).value<Header>());
}

void InboxList::Navigate(FolderSlot view, ListTab tab, int scope, Done done) {
    WindowServices& w = window_;
    Run(listHooks.SaveDraft);
    features_.pages.Router().SetDrawerOpen(false);
    w.Go(pages::kList);
    // Without an IMAP account the drafts are the local ones.
    if (view == FolderSlot::Drafts && w.StoreBound() && !features_.check.HasImap() && features_.pages.localDrafts &&
        !features_.pages.localDrafts().empty()) {
        w.Go(pages::kLocalDrafts);
        return Run(done);
    }
    mailView_ = view;
    mailTab_ = tab;
    query_.clear();
    features_.clearQuery();
    if (auto* chooser = w.Layout().Part<QComboBox>("Account")) {
        // The chooser's own handler starts a load when the index changes; without the blocker
        // there would be two, the first of them without done.
        const QSignalBlocker quiet(chooser);
        // An empty chooser has count - 1 = -1, and clamp needs an upper bound not below the lower,
        // hence the inner max. With three entries a scope of 5 becomes 2.
        chooser->setCurrentIndex(std::clamp(scope, 0, std::max(0, chooser->count() - 1)));
    }
    if (w.StoreBound() && w.Accounts().size() != 1) {
        // The side bar marks the new scope and puts the folder tree under it.
        features_.sideBar.ShowMailScope();
        Run(listHooks.RenderFolderList);
        std::shared_ptr<AccountCache> store = w.Store();
        RunInBackground<bool>(
            &w.Surface(), [store, scope] { return store->SetPreference("mail.scope", scope), true; }, {},
            [this](std::exception_ptr failure) { Error(failure); });
    }
    LoadPage(true, false, std::move(done));
}

void InboxList::SearchList(const QString& text, Done done) {
    WindowServices& w = window_;
    if (w.Page() != pages::kList || features_.pages.Router().Reading()) w.Go(pages::kList);
    // A text of blanks becomes empty and loads the ordinary page, without the search gate.
    query_ = text.trimmed();
    LoadPage(true, false, std::move(done));
}

// Opens or closes a conversation from the reader's button, which means the open message, or from a
// row. The list can hold one open conversation at a time, since expandedHead_ is a single number.
void InboxList::ToggleConversation(QObject* sender, const QModelIndex& index, Done done) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    const bool fromReader = sender && sender == ui.Part("ThreadToggle");
    std::optional<Header> row;
    if (fromReader)
        row = readerMessage_;
    else if (index.isValid())
        row = index.data(MessageRowDelegate::HeaderRole).value<Header>();
    if (!row || row->ConversationHead <= 0 || !PageRouter::ListPage(w.Page()) ||
        (listHooks.Marking && listHooks.Marking())) {
        if (done) done();
        return;
    }
    expandedHead_ = row->Expanded ? 0 : row->ConversationHead;
    const bool reopen = fromReader && features_.pages.Router().Reading();
    const int head = row->ConversationHead, account = row->Account;
    LoadPage(false, true, [this, head, account, reopen, done = std::move(done)] {
        WindowServices& window = window_;
        auto* list = window.Layout().Part<QListView>("Rows");
        const std::vector<Header> rows = ShownRows();
        // The head is looked up by Id and account, since opening or closing replies shifts the row
        // numbers. adjusting_ keeps the reader on its message while the selection moves to the
        // head.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].Id == head && rows[i].Account == account) {
                adjusting_ = true;
                SelectRow(static_cast<int>(i));
                adjusting_ = false;
                list->scrollTo(model_->index(static_cast<int>(i), 0));
                break;
            }
        if (reopen) features_.pages.Router().SetReading(true);
        features_.layoutPanels();
        if (done) done();
    });
}

// Moves inside the open conversation and stops at its ends. With the head at row 2 and replies at
// 3 and 4, a step of 1 from row 4 meets a row of another head and does nothing.
void InboxList::StepConversation(int delta) {
    if (!readerMessage_ || !readerMessage_->Expanded || !model_ || model_->rowCount() == 0) return;
    auto* list = window_.Layout().Part<QListView>("Rows");
    const int target = list->currentIndex().row() + delta;
    if (target < 0 || target >= model_->rowCount()) return;
    const Header row = model_->index(target, 0).data(MessageRowDelegate::HeaderRole).value<Header>();
    if (row.ConversationHead != readerMessage_->ConversationHead) return;
    adjusting_ = true;
    SelectRow(target);
    adjusting_ = false;
    list->scrollTo(model_->index(target, 0));
    Show(row);
}

void InboxList::ReturnToList() {
    WindowServices& w = window_;
    features_.pages.Router().SetReading(false);
    Run(listHooks.CancelReadTimer);
    features_.layoutPanels();
    if (QWidget* rows = w.Layout().Part("Rows")) rows->setFocus(Qt::OtherFocusReason);
}

// Logs the failure itself and tells the user its explanation in the window's language. caller is
// the place the log names; LoadPage passes its own, as its callbacks run after it has returned.
void InboxList::Error(std::exception_ptr failure, std::source_location caller) {
    WindowServices& w = window_;
    w.Log().Diagnostic("failure", failure, std::nullopt, caller);
    w.Tell(Explain(w.Language(), failure), caller);
}

}  // namespace tarnwick
