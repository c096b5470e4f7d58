// The mail files page: its layout, the loads of its listing, the indexing passes and the rows.
#include "files/InboxMailFiles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "base/Errors.h"
#include "composer/FailureKind.h"
#include "diagnostics/DiagnosticLog.h"
#include "files/AttachmentPaging.h"
#include "files/MailFileRows.h"
#include "layout/TextBlock.h"
#include "mail/MailFileServer.h"
#include "mail/MailTransport.h"
#include "setup/InboxChanges.h"
#include "shell/Background.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/AttachmentPreview.h"
#include "store/MailTexts.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

// Drives the listing from a filter or page change to its cards. FilterRow and the page buttons
// change the filter or the paging state, Load then reads one page of rows on a worker, and Show
// builds the cards on the UI thread. Start runs once after a draw: a first load, then either a
// server look-up for one message or LocalPass rounds over local mail, until EndIndexing hides the
// progress bar. The callbacks share one Page, which can outlive its widgets: the QPointers then
// read null and the stop source tells late results to do nothing.
struct InboxMailFiles::Page {
    // Empty on the page of all mail. When set, it takes the place of the account filter and the
    // search text in each load.
    std::optional<Header> source;
    std::shared_ptr<AccountCache> store;
    std::stop_source stop;
    AttachmentPaging paging;
    // The row whose names Start may ask the server for. Show sets or clears it with each listing
    // it shows.
    std::optional<MailFile> pending;
    // The wait between typing and the search load; the next load or the end of the page drops it.
    std::unique_ptr<WaitTimer> pause;
    QPointer<QScrollArea> scroller;
    QPointer<QWidget> list;  // holds the card of rows or the hint
    QPointer<QLabel> status, number;
    QPointer<QProgressBar> progress;
    QPointer<QAbstractButton> previous, next;
    QPointer<QWidget> main, overlay;
    bool Cancelled() const { return stop.stop_requested(); }
};

// What one load carries from the worker to the UI thread. Left-out entries are only collected on
// the worker; Show writes them to the log.
struct InboxMailFiles::Loaded {
    std::vector<MailFile> rows;
    bool more = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> leftOut;
};

namespace {

// Tells a stopped pass from a failed one, so that EndIndexing neither logs it nor tells the user
// that indexing broke off.
bool Cancellation(const std::exception_ptr& failure) { return IsFailure<OperationCanceledException>(failure); }

}  // namespace

InboxMailFiles::InboxMailFiles(WindowServices& window, MailFilesFeatures features)
    : window_(window), features_(features) {}

InboxMailFiles::~InboxMailFiles() = default;

bool InboxMailFiles::ClosePreview() {
    if (!previewClose_) return false;
    // The close step empties previewClose_ as its first act. Calling a copy keeps the running
    // function and its captures alive; called in place, it would destroy itself halfway through.
    const std::function<void()> close = previewClose_;
    close();
    return true;
}

// Builds the widgets and returns their root without loading anything; Start does that from the
// event loop. The source may be null and is copied, so it need not outlive the call.
QWidget* InboxMailFiles::MailFilesPage(const Header* source) {
    WindowServices& w = window_;
    auto page = std::make_shared<Page>();
    if (source) page->source = *source;
    const bool phone = w.phone();
    const QString title = w.T(source ? "Pièces jointes" : "Fichiers");

    QAbstractButton* back = w.Symbol("back", w.T("Retour"), [this, one = source != nullptr] {
        // Deferred by one turn of the event loop, so that the click handler has returned before
        // navigation can replace the page and this button with it.
        QTimer::singleShot(0, &window_.Surface(), [this, one] { window_.Go(one ? kMessage : kList); });
    });
    back->setObjectName("FilesBack");
    QWidget* header = w.Columns("Auto,*", {back, w.Heading(title, phone ? 22 : 26)}, 12);

    auto* root = new QWidget;
    root->setObjectName("MailFilesPage");
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(phone ? 12 : 22, 16, phone ? 12 : 22, 16);
    rootLayout->setSpacing(0);
    // Only the filter row of the page for all mail sets it again. The message page and the empty
    // page below must leave it null, since SearchBox hands it out.
    searchBox_ = nullptr;

    // Without a store or an account there is nothing to read, so this page gets no filter row, no
    // paging and no Start.
    if (!w.StoreBound() || !w.Store() || w.Accounts().empty()) {
        rootLayout->addWidget(w.Stack({header, w.Hint(w.T("Fichiers"), w.T("Aucune pièce jointe."), "clip")}, 16));
        rootLayout->addStretch(1);
        return root;
    }
    page->store = w.Store();
    // The filter is kept between draws while the account list may shrink. With two accounts the
    // valid indexes are 0 and 1, so a kept 2 falls back to -1, every account.
    if (accountFilter >= static_cast<int>(w.Accounts().size())) accountFilter = -1;

    auto* progress = new QProgressBar;
    // An empty range gives Qt's busy display: the amount of indexing to do is not known
    // beforehand.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->hide();
    page->progress = progress;

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    page->list = list;
    // The stretch below keeps a short list at the top. The list is a widget of its own so that its
    // contents can be swapped while the scroll area stays.
    auto* listColumn = new QWidget;
    auto* columnLayout = new QVBoxLayout(listColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(list);
    columnLayout->addStretch(1);
    QScrollArea* scroller = w.Scroll(listColumn);
    scroller->setObjectName("FilesList");
    page->scroller = scroller;

    QLabel* status = w.Txt({}, false, "Muted", 13);
    status->setObjectName("FilesStatus");
    page->status = status;
    // Back must change the stack before Load reads its top as the start. On the first page it
    // returns false and nothing is loaded. The page is held weakly, as the button is part of the
    // page's own tree.
    QAbstractButton* previous = w.Symbol("back", w.T("Page précédente"), [this, weak = std::weak_ptr(page)] {
        const auto p = weak.lock();
        if (p && !p->Cancelled() && p->paging.Back()) Load(p, false);
    });
    previous->setObjectName("FilesPrevious");
    QLabel* number = w.Txt(w.T("Page") + " 1", true, "Ink", 13);
    number->setObjectName("FilesPage");
    page->number = number;
    QAbstractButton* next = w.Symbol("right", w.T("Page suivante"), [this, weak = std::weak_ptr(page)] {
        const auto p = weak.lock();
        if (p && !p->Cancelled() && p->paging.Forward()) Load(p, false);
    });
    next->setObjectName("FilesNext");
    // Both stay off until a load has ended, because only its result tells whether there is a page
    // to go to.
    previous->setEnabled(false);
    next->setEnabled(false);
    page->previous = previous;
    page->next = next;
    QWidget* footer = w.Columns("*,Auto", {status, w.Line({previous, number, next}, 12)}, 8);

    QWidget* top = w.Stack({header, FilterRow(page), progress}, 12);
    QWidget* main = w.Bands("Auto,*,Auto", {top, scroller, footer});
    main->layout()->setSpacing(12);
    page->main = main;
    // Main and overlay take turns: one is hidden while the other shows. The listing is not rebuilt
    // for a preview, so it is still there afterwards.
    auto* overlay = new QWidget;
    overlay->setObjectName("FilesPreview");
    auto* overlayLayout = new QVBoxLayout(overlay);
    overlayLayout->setContentsMargins(0, 0, 0, 0);
    overlay->hide();
    page->overlay = overlay;
    rootLayout->addWidget(main);
    rootLayout->addWidget(overlay);

    // Leaving the tree stops the loads and passes of this page; a save goes on (it is the window's).
    QObject::connect(root, &QObject::destroyed, [this, page, alive = std::weak_ptr(alive_)] {
        if (page->Cancelled()) return;
        page->stop.request_stop();
        page->pause.reset();
        // The widgets can be deleted after this object. The lines above touch only the Page; those
        // below use members, so they must not run once alive_ has gone.
        if (alive.expired()) return;
        previewClose_ = {};
        features_.pages.Router().State().FilesBack = {};
    });
    // The root is the timer's context: if it is deleted before the event loop gets here, Start
    // never runs.
    QTimer::singleShot(0, root, [this, page] { Start(page); });
    return root;
}

// For one message there is nothing to filter, so the row shows its subject and returns before the
// box is made. The refresh button redraws instead of calling Load, which makes a new page and so
// starts the indexing again as well.
QWidget* InboxMailFiles::FilterRow(const std::shared_ptr<Page>& page) {
    WindowServices& w = window_;
    QAbstractButton* refresh = w.Symbol("refresh", w.T("Actualiser"), [this] {
        QTimer::singleShot(0, &window_.Surface(), [this] { window_.Draw(); });
    });
    refresh->setObjectName("RefreshFiles");
    if (page->source) {
        const std::string subject = MailField(*page->source, w.Language(), "Subject");
        QLabel* line = MailFileRows::OneLine(w, QString::fromStdString(subject), QFont::DemiBold, "Ink", 15);
        line->setObjectName("FilesSubject");
        return w.Columns("*,Auto", {line, refresh}, 10);
    }
    QLineEdit* box = w.Input(query, {}, w.T("Nom de fichier, expéditeur ou objet"));
    box->setObjectName("FilesQuery");
    box->setAccessibleName(w.T("Rechercher"));
    QObject::connect(box, &QLineEdit::textChanged, box, [this, weak = std::weak_ptr(page)](const QString& text) {
        const auto p = weak.lock();
        // Text equal to the stored query is no new search, so it must not throw away the rows and
        // the page position.
        if (!p || text == query) return;
        query = text;
        Reset(p, true);
    });
    searchBox_ = box;
    QStringList items{w.T("Toutes les boîtes")};
    for (const Profile& account : w.Accounts()) items << QString::fromStdString(account.Address);
    QComboBox* accounts = w.Pick(items, accountFilter + 1, [this, weak = std::weak_ptr(page)](int chosen) {
        const auto p = weak.lock();
        if (!p) return;
        // The first entry stands for every account, so the choices are shifted by one: choice 0
        // gives -1, and choice 2 gives the account at index 1.
        accountFilter = chosen - 1;
        Reset(p, false);
    });
    accounts->setObjectName("FilesAccount");
    accounts->setAccessibleName(w.T("Comptes"));
    QWidget* search = w.Columns("*,Auto", {box, refresh}, 10);
    if (w.phone()) return w.Stack({search, accounts}, 8);
    return w.Columns("2*,*", {search, accounts}, 12);
}

// Loads the page at the top of the stack. Account, text and cursor are taken here, on the UI
// thread, so typing during the read cannot change it. A newer call does not stop an older read;
// the generation only keeps its rows from being shown. The follow-up runs after a failed load too,
// but not after the page was cancelled.
void InboxMailFiles::Load(const std::shared_ptr<Page>& page, bool debounce, std::function<void()> then) {
    const int generation = page->paging.Begin();
    const int account = page->source ? page->source->Account : accountFilter;
    const std::string text = page->source ? std::string() : query.trimmed().toStdString();
    const std::optional<AttachmentCursor> cursor = page->paging.Start();
    // A step taken now would start from a page whose rows have not arrived yet.
    if (page->previous) page->previous->setEnabled(false);
    if (page->next) page->next->setEnabled(false);

    auto run = [this, page, generation, account, text, cursor, then = std::move(then)] {
        // After a pause, a newer load may have replaced this one or the page may have gone. Such a
        // run reads nothing, is not counted in loads_ and drops its follow-up; Start therefore
        // passes its own without a pause.
        if (!page->paging.Latest(generation) || page->Cancelled()) return;
        if (page->status) page->status->setText(window_.T("Chargement…"));
        ++loads_;
        const std::stop_token token = page->stop.get_token();
        RunInBackground<Loaded>(
            &window_.Surface(),
            [store = page->store, source = page->source, account, text, cursor] {
                Loaded loaded;
                const Header* one = source ? &*source : nullptr;
                const MailFiles::LeftOut leftOut = [&loaded](std::int64_t id, std::int64_t index) {
                    loaded.leftOut.emplace_back(id, index);
                };
                // An empty cursor reads the first page. The probe below passes no collector, so
                // entries it leaves out are not logged by this load.
                loaded.rows = store->Files(account, text, cursor, one, leftOut);
                // A full page has a next one only when the probe after its last row finds any.
                if (loaded.rows.size() == static_cast<std::size_t>(MailFiles::kPageSize))
                    loaded.more = !store->Files(account, text, loaded.rows.back().Cursor, one).empty();
                return loaded;
            },
            [this, page, generation, then](Loaded loaded) {
                if (page->Cancelled()) return;
                if (page->paging.Latest(generation)) Show(page, std::move(loaded));
                // What follows the load (the indexing) runs also when a newer load overtook it.
                if (then) then();
            },
            [this, page, generation, then](std::exception_ptr failure) {
                if (page->Cancelled()) return;
                window_.Log().Diagnostic("files.load", failure);
                if (page->paging.Latest(generation)) {
                    if (page->status) page->status->setText(window_.T("Impossible de charger les pièces jointes."));
                    // Next stays off, since Begin forgot where the next page starts. Previous must
                    // work: after a failed step from page 1 to page 2 the stack holds two starts,
                    // and going back is the way out.
                    if (page->previous) page->previous->setEnabled(page->paging.HasPrevious());
                }
                if (then) then();
            },
            token);
    };
    // Each load ends the wait before it. Three letters typed less than 160 ms apart therefore lead
    // to one load, with the last text.
    page->pause.reset();
    if (debounce) page->pause = clock->Start(kSearchPause, &window_.Surface(), std::move(run));
    else run();
}

// Used when the filter changes: the saved page starts belong to the old listing, so the stack must
// be back at the first page before Load reads it. The rows go at once, so that they are not taken
// for results of the new search during the pause.
void InboxMailFiles::Reset(const std::shared_ptr<Page>& page, bool debounce) {
    if (page->Cancelled()) return;
    if (page->list) MailFileRows::Replace(page->list, nullptr);
    page->paging.Reset();
    Load(page, debounce);
}

// Puts the rows of the latest load on the page. The paging must take in the result before the
// buttons and the page number are read from it.
void InboxMailFiles::Show(const std::shared_ptr<Page>& page, Loaded loaded) {
    WindowServices& w = window_;
    ++shown_;
    for (const auto& [id, account] : loaded.leftOut)
        w.Log().Diagnostic("files.left_out id=" + std::to_string(id) + " account=" + std::to_string(account));
    const std::vector<MailFile>& rows = loaded.rows;
    // Cleared first, so that a reload which brought the names does not leave the old row waiting.
    page->pending.reset();
    if (rows.size() == 1 && !rows[0].Part && !rows[0].Local) page->pending = rows[0];
    page->paging.Loaded(rows, loaded.more);
    if (page->previous) page->previous->setEnabled(page->paging.HasPrevious());
    if (page->next) page->next->setEnabled(page->paging.HasNext());
    if (page->number) page->number->setText(w.T("Page") + " " + QString::number(page->paging.Number()));
    if (page->status) page->status->clear();
    if (!page->list) return;
    QWidget* content = nullptr;
    if (rows.empty()) {
        // Load trims the text too, so a box holding only spaces lists everything and must not be
        // reported as a search without results.
        const bool searching = !page->source && !query.trimmed().isEmpty();
        content = w.Hint(w.T("Fichiers"), w.T(searching ? "Aucun résultat." : "Aucune pièce jointe."), "clip");
    } else {
        std::vector<QWidget*> cards;
        cards.reserve(rows.size());
        for (const MailFile& file : rows) cards.push_back(Row(page, file));
        content = w.Card(std::move(cards));
    }
    content->setObjectName("FilesRows");
    MailFileRows::Replace(page->list, content);
    // New rows start at the top, also when the same page is reloaded after indexing.
    if (page->scroller) page->scroller->verticalScrollBar()->setValue(0);
}

QWidget* InboxMailFiles::Row(const std::shared_ptr<Page>& page, const MailFile& file) {
    WindowServices& w = window_;
    QAbstractButton* preview = nullptr;
    if (AttachmentPreview::Supported(file.Part)) {
        // A phone-wide row keeps its width for the texts: the actions show their symbols alone.
        preview = w.phone() ? w.Symbol("preview", w.T("Aperçu"), {}) : w.Cmd(w.T("Aperçu"), {}, {}, "preview");
        preview->setToolTip(w.T("Aperçu"));
        preview->setObjectName("PreviewAttachment");
        preview->setAccessibleName(w.T("Aperçu") + " · " + QString::fromStdString(file.Part->Name));
        QObject::connect(preview, &QAbstractButton::clicked, preview,
                         [this, weak = std::weak_ptr(page), file, preview] {
                             if (const auto p = weak.lock()) OpenPreview(p, file, preview);
                         });
    }
    std::vector<QWidget*> actions;
    if (preview) actions.push_back(preview);
    // Gets the store and not the Page, since a save may go on after the page has left the tree.
    actions.push_back(SaveAttachmentButton(page->store, file));
    return MailFileRows::Row(w, file, w.Line(std::move(actions), 8));
}

// The first load comes before any indexing, so names already in the index show without waiting for
// it. Its follow-up then chooses how to fill in the rest.
void InboxMailFiles::Start(const std::shared_ptr<Page>& page) {
    if (page->Cancelled()) return;
    if (page->progress) page->progress->show();
    Load(page, false, [this, page] {
        if (page->Cancelled()) return;
        // One message on the server whose names are not known: its body structure gives them, when
        // its account can be reached.
        if (page->source && page->pending && InboxChanges::ServerMail(*page->source)) {
            // Shared, because the background work keeps a copy: the connection must last until the
            // worker is done. Null means the server cannot be asked, and the local pass runs
            // instead.
            std::shared_ptr<MailTransport> transport = FileTransport(*page->pending);
            if (transport) {
                if (page->status) page->status->setText(window_.T("Chargement…"));
                RunInBackground<bool>(
                    &window_.Surface(),
                    [store = page->store, source = *page->source, transport, token = page->stop.get_token()] {
                        store->IndexMessageFiles(&source, MailFileServer(*transport), token);
                        return true;
                    },
                    [this, page](bool) {
                        if (page->Cancelled()) return;
                        // Shows the names just indexed. It has no follow-up, so the server is not
                        // asked a second time.
                        Load(page, false);
                        EndIndexing(page, nullptr);
                    },
                    [this, page](std::exception_ptr failure) { EndIndexing(page, failure); },
                    page->stop.get_token());
                return;
            }
        }
        LocalPass(page, false);
    });
}

// Runs one round and calls itself until a round returns 0; examined says that an earlier round
// found something. Rounds of 5, 3 and 0 load after the 5 and after the 0, but not after the 3. A
// first round of 0 loads nothing, as the listing is already up to date.
void InboxMailFiles::LocalPass(const std::shared_ptr<Page>& page, bool examined) {
    if (page->Cancelled()) return;
    RunInBackground<int>(
        &window_.Surface(),
        [store = page->store, source = page->source, token = page->stop.get_token()] {
            return store->IndexLocalFiles(token, source ? &*source : nullptr);
        },
        [this, page, examined](int count) {
            if (page->Cancelled()) return;
            // The list is rebuilt after the first productive pass and after the last, not per batch.
            if (count > 0) {
                if (!examined) Load(page, false);
                return LocalPass(page, true);
            }
            if (examined) Load(page, false);
            EndIndexing(page, nullptr);
        },
        [this, page](std::exception_ptr failure) { EndIndexing(page, failure); }, page->stop.get_token());
}

// Takes null when the indexing ended well. After a failure the rows already listed stay.
void InboxMailFiles::EndIndexing(const std::shared_ptr<Page>& page, std::exception_ptr failure) {
    if (page->Cancelled()) return;
    if (failure && !Cancellation(failure)) {
        window_.Log().Diagnostic("files.index", failure);
        if (page->status) page->status->setText(window_.T("Indexation interrompue. Actualisez pour reprendre."));
    }
    if (page->progress) page->progress->hide();
}

void InboxMailFiles::OpenPreview(const std::shared_ptr<Page>& page, const MailFile& file, QAbstractButton* row) {
    // A set previewClose_ also serves as the mark of an open preview, so a second one cannot
    // replace its close step.
    if (page->Cancelled() || previewClose_ || !page->overlay || !page->main) return;
    // A load can end while the preview is open and replace the rows, this button included. The
    // pointer is then null and the focus goes to the search box, if the page has one.
    QPointer<QAbstractButton> origin(row);
    previewClose_ = [this, page, origin] {
        // Emptied before anything else, so that a second close request finds no open preview and
        // returns false.
        previewClose_ = {};
        features_.pages.Router().State().FilesBack = {};
        if (!page->overlay || !page->main) return;
        page->overlay->hide();
        MailFileRows::Replace(page->overlay, nullptr);
        page->main->show();
        if (origin && origin->isVisibleTo(page->main) && origin->isEnabled()) origin->setFocus(Qt::OtherFocusReason);
        else if (searchBox_) searchBox_->setFocus(Qt::OtherFocusReason);
    };
    // Escape on the page runs the router's back action: while a preview is open, that closes it.
    features_.pages.Router().State().FilesBack = [this] { ClosePreview(); };
    page->main->hide();
    MailFileRows::Replace(page->overlay, PreviewMailFile(page->store, file, [this] {
                // Deferred because closing removes the preview, including the back button whose
                // click is still being handled.
                QTimer::singleShot(0, &window_.Surface(), [this] { ClosePreview(); });
            }));
    page->overlay->show();
}

}  // namespace tarnwick
