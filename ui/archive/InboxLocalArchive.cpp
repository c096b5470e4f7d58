/*
 * Draws the local archives page and runs the work behind it: searching, reading, importing and
 * exporting messages, and previewing mail folders. What the page shows follows from the state kept
 * here (an open choice, a selected message, a running job), so handlers change that state first
 * and then ask for a redraw. Slow work runs in the background and its answer is checked against
 * that state before it is used, because the page or the job may have changed meanwhile. Imports
 * and folder preparations share the single job slot, so one excludes the other. A preparation ends
 * in a choice panel, and the files checked there become the inputs of an import that takes them
 * one after another.
 */
#include "archive/InboxLocalArchive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <new>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <source_location>

#include "archive/LocalMailFolderPreview.h"
#include "archive/LocalMailImport.h"
#include "archive/MailFields.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "shell/Background.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Adds field by field, so a new counter in MailImport has to be added here and in Report or it is
// lost when an input finishes.
MailImport& operator+=(MailImport& a, const MailImport& b) {
    a.Added += b.Added;
    a.Duplicates += b.Duplicates;
    a.Invalid += b.Invalid;
    a.TooLarge += b.TooLarge;
    a.Skipped += b.Skipped;
    return a;
}

// Texts taken from a message are never read as markup: QLabel would render a subject such as
// "<img src=…>" as rich text.
template <class W>
W* Plain(W* widget) {
    // findChildren looks at descendants and not at the widget itself, hence the separate cast.
    // Labels added after the call are not covered, so the widget must be fully built first.
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setTextFormat(Qt::PlainText);
    for (QLabel* label : widget->template findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    return widget;
}

// An empty holder that SetContent fills later. It gets its layout here because SetContent uses the
// layout without testing for one.
QWidget* Area() {
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    return area;
}

}  // namespace

// One picked file or one previewed source.
struct InboxLocalArchive::Input {
    // Set for a file that comes from a folder preview; Item is then null. For a file picked in the
    // dialog it is the other way round, and RunInput chooses its path by testing Source.
    std::optional<LocalMailSource> Source;
    std::shared_ptr<StorageItem> Item;
};

// State of one import or one folder preparation. The background closures hold it by shared
// pointer, so it outlives the slot in job_. Callbacks compare their own pointer with job_ to find
// out whether they still speak for the current job. A preparation uses just the store, the stop
// source and the language.
struct InboxLocalArchive::Job {
    std::shared_ptr<AccountCache> Store;
    // Copies of a stop source share one stop state: previewToken_ is such a copy during a
    // preparation, so a stop through either reaches the worker.
    std::stop_source Stop;
    bool Mbox = false;
    // Fixed at the start, so that the reports of one job stay in one language even if the window's
    // language changes while it runs.
    int Language = 0;
    std::vector<Input> Inputs;
    // Sum over the inputs that finished. The counts of the input in progress stay in Latest until
    // it succeeds.
    MailImport Totals;
    // Written by the importing thread, read on the UI thread once its answer has come back.
    MailImport Latest;
};

InboxLocalArchive::InboxLocalArchive(WindowServices& window, PagesView& pages) : window_(window), pages_(pages) {
    // The default pause before a typed search. The timer is tied to the window's surface, so the
    // call is dropped if the surface is destroyed first. With an empty function LoadList searches
    // at once.
    delay = [surface = &window.Surface()](std::chrono::milliseconds pause, std::function<void()> then) {
        QTimer::singleShot(pause, surface, std::move(then));
    };
}

// Asks for the stops without waiting for the workers. What they still use, such as the job and the
// store, is kept alive by their closures.
InboxLocalArchive::~InboxLocalArchive() {
    if (previewToken_) previewToken_->request_stop();
    if (listToken_) listToken_->request_stop();
    if (job_) job_->Stop.request_stop();
}

// Adds the finished inputs and the one in progress. With 10 added in totals and 4 in latest, the
// text begins "Ajoutés 14". Deleted messages that were skipped are mentioned only when there are
// some.
std::string InboxLocalArchive::Report(int language, const MailImport& totals, const MailImport& latest) {
    std::string text = FormatText(language, "Ajoutés {0} · Déjà présents {1} · Invalides {2} · Plus de 64 Mio {3}",
                                  totals.Added + latest.Added, totals.Duplicates + latest.Duplicates,
                                  totals.Invalid + latest.Invalid, totals.TooLarge + latest.TooLarge);
    if (const int skipped = totals.Skipped + latest.Skipped; skipped > 0)
        text += " · " + FormatText(language, "Supprimés ignorés {0}", skipped);
    return text;
}

// Uses at most the first 12 characters of the identifier: "0123456789abcdef" as an EML gives
// "Tarnwick-0123456789ab.eml". A shorter identifier is used whole.
QString InboxLocalArchive::SuggestedName(const ArchivedMail& message, bool msg) {
    return "Tarnwick-" + Qs(message.Id.substr(0, 12)) + (msg ? ".msg" : ".eml");
}

bool InboxLocalArchive::Shown() const { return window_.Page() == kLocalArchives; }

void InboxLocalArchive::Redraw() {
    // After the click that asked for it has returned: the page that holds the button is replaced.
    QTimer::singleShot(0, &window_.Surface(), [this] {
        // Tested when the timer fires and not when the redraw is requested, since the user may
        // have gone to another page in between.
        if (Shown()) window_.Draw();
    });
}

// Builds one of several views, and the order of the tests decides which: no store (title alone),
// Thunderbird choices, folder preview, open message, then the list. The choices are tested before
// job_, so code that starts a job has to clear them first or the progress bar would stay hidden
// behind the panel.
QWidget* InboxLocalArchive::LocalArchivePage() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts{
        pages_.Title(w.T("Archives locales"), w.T("Messages chiffrés sur cet appareil, sans envoi au serveur."))};
    // Captures parts by reference, so it stacks whatever has been pushed by the time it is called.
    // Widgets must be added to parts before the call.
    const auto page = [&](int spacing = 14) {
        QWidget* built = w.Stack(parts, spacing);
        built->setObjectName("LocalArchivePage");
        return built;
    };
    // Both point into the page that is being replaced. They stay null in the panels and in the
    // message view, so that a list answer or a report arriving there has nothing to write into.
    reportBlock_ = nullptr;
    content_ = nullptr;
    if (!w.StoreBound()) return page();
    // A load started for the previous drawing would fill an area that is going away. The list view
    // starts a new one at its end.
    if (listToken_) listToken_->request_stop();
    listToken_.reset();

    if (choice_.ThunderbirdChoices) {
        parts.push_back(ThunderbirdSelection(*choice_.ThunderbirdChoices));
        return page(12);
    }
    if (choice_.FolderPreview) {
        parts.push_back(MailFolderPreview(w.Store(), choice_.FolderPreview));
        return page(12);
    }

    QWidget* content = Area();
    content->setObjectName("ArchiveContent");
    if (selection_) {
        // A copy, because selection_ can be reset while the closures of this view still need the
        // message.
        const ArchivedMail message = *selection_;
        QAbstractButton* back = w.Cmd(w.T("Retour à la liste"), [this] {
            // Leaves the page after the click has returned, since the button belongs to the page
            // that goes away.
            QTimer::singleShot(0, &window_.Surface(), [this] {
                if (Shown()) window_.BackPage();
            });
        }, "secondary");
        back->setObjectName("ArchiveBack");
        QLabel* heading = Plain(w.Heading(message.Subject.empty() ? w.T("Sans objet") : Qs(message.Subject), 18));
        heading->setObjectName("ArchiveSubject");
        QWidget* exportArea = Area();
        parts.insert(parts.end(), {w.Line({back}, 0), heading, Plain(w.Pair(Qs(message.Sender), Qs(message.Recipients))), exportArea, content});
        QWidget* built = page();
        LoadMessage(exportArea, content, message);
        return built;
    }

    if (job_) {
        auto* bar = new QProgressBar;
        bar->setObjectName("ArchiveBusy");
        // Equal minimum and maximum make Qt show a busy indicator without a percentage; the total
        // number of messages is not known here.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] { CancelJob(); }, "secondary");
        cancel->setObjectName("ArchiveCancel");
        parts.insert(parts.end(), {bar, w.Line({cancel}, 0)});
    } else {
        QLabel* hint = w.Txt(w.T("Choisissez des fichiers .eml ou .msg exportés depuis Outlook ou une boîte MBOX de "
                                 "Thunderbird, même sans extension."),
                             false, "Ink", 14);
        hint->setWordWrap(true);
        const auto row = [&w](QWidget* a, QWidget* b) {
            return w.Narrow() ? w.Stack({a, b}, 8) : w.Columns("*,*", {a, b}, 10);
        };
        const auto named = [](QAbstractButton* button, const char* name) {
            button->setObjectName(name);
            return button;
        };
        parts.insert(parts.end(),
                     {hint,
                      row(named(w.Cmd(w.T("Importer des EML ou MSG"),
                                      [this] { ImportMailFiles(window_.Store(), 0); }, "primary"),
                                "ArchiveImportFiles"),
                          named(w.Cmd(w.T("Importer une MBOX"), [this] { ImportMailFiles(window_.Store(), 1); },
                                      "secondary"),
                                "ArchiveImportMbox")),
                      row(named(w.Cmd(w.T("Importer un dossier"),
                                      [this] { ChooseMailFolder(std::nullopt, 0); },
                                      "secondary", "folder"),
                                "ArchiveImportFolder"),
                          named(w.Cmd(w.T("Rechercher les profils Thunderbird"),
                                      [this] { ChooseMailFolder(std::nullopt, 1); },
                                      "secondary"),
                                "ArchiveFindThunderbird"))});
    }
    QLabel* report = w.Txt(reportText_ ? Qs(*reportText_) : QString(), false, "Ink", 14);
    report->setObjectName("ArchiveReport");
    report->setWordWrap(true);
    // The label is created even without a text, so that ShowReport can fill and reveal it in place
    // without a redraw.
    report->setVisible(reportText_.has_value());
    reportBlock_ = report;
    QLineEdit* query = w.Input(
        queryText_,
        [this](const QString& text) {
            // A new term starts again at the first page, because the old offset belongs to the old
            // result. Only the list area is reloaded; a full redraw would replace the field the
            // user is typing in.
            if (text == queryText_ || !Shown()) return;
            queryText_ = text;
            offset_ = 0;
            LoadList(true);
        },
        w.T("Rechercher dans les archives"));
    query->setObjectName("ArchiveQuery");
    parts.insert(parts.end(), {report, query, content});
    QWidget* built = page();
    // Set before LoadList, whose answer is shown only if content_ points to an area.
    content_ = content;
    LoadList(false);
    return built;
}

// Forgets what the page was showing. previewToken_ is set only during a preparation, so leaving
// the page stops a folder preview but lets an import go on; job_ and reportText_ are kept so that
// its progress is there when the page is drawn again.
void InboxLocalArchive::CloseLocalArchive() {
    if (previewToken_) previewToken_->request_stop();
    choice_.Clear();
    if (listToken_) listToken_->request_stop();
    listToken_.reset();
    reportBlock_ = nullptr;
    content_ = nullptr;
    selection_.reset();
    pages_.Router().State().ArchivedMessageOpen = false;
    queryText_.clear();
    offset_ = 0;
}

void InboxLocalArchive::CloseArchivedMessage() { selection_.reset(); }

// Redraws only when the list is what the page shows. An open message or a choice panel is left as
// it is.
void InboxLocalArchive::RefreshList() {
    if (Shown() && !selection_ && !choice_.ThunderbirdChoices && !choice_.FolderPreview) Redraw();
}

void InboxLocalArchive::SetContent(QWidget* content, QWidget* child) {
    QLayout* layout = content->layout();
    // takeAt hands over the layout item, which is therefore deleted here, and returns null once
    // the layout is empty. The widget goes through deleteLater because one of its own signals may
    // still be running.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) old->deleteLater();
        delete item;
    }
    layout->addWidget(child);
    window_.DressPage(content);
}

// Starts a search and asks the previous one to stop. Term, offset and store are read now, on the
// UI thread, and travel by value, so the worker touches none of the page's fields.
void InboxLocalArchive::LoadList(bool typed) {
    if (listToken_) listToken_->request_stop();
    listToken_.emplace();
    const std::stop_source source = *listToken_;
    const std::string term = queryText_.trimmed().toStdString();
    const int offset = offset_;
    const std::shared_ptr<AccountCache> store = window_.Store();
    auto finish = [this, source] {
        // Stop sources compare equal when they share a stop state. Without this test the end of an
        // older load would clear the token of the newer one, which could then no longer be
        // stopped.
        if (listToken_ && *listToken_ == source) listToken_.reset();
    };
    auto run = [this, source, term, offset, store, finish] {
        // Matters after the typing pause: if "a" is followed by "ab" within it, the second call
        // stops the first source, and the first timer returns here without querying the store.
        if (source.stop_requested()) return;
        RunInBackground<std::vector<ArchivedMail>>(
            &window_.Surface(),
            [store, term, offset, token = source.get_token()] {
                // Asks for one row more than a page holds. ListView does not show that row; its
                // presence tells that a next page exists.
                return store->LocalMail(term, offset, PageSize + 1, token);
            },
            [this, finish](std::vector<ArchivedMail> rows) {
                // The page may have changed while the store was read: an open message, for
                // instance, has no list area to fill.
                if (Shown() && content_ && !selection_) SetContent(content_, ListView(rows));
                finish();
            },
            [this, finish](std::exception_ptr) {
                if (Shown() && content_ && !selection_) {
                    QLabel* text = window_.Txt(window_.T("Impossible de lire le message."), false, "Ink", 14);
                    text->setObjectName("ArchiveFailure");
                    SetContent(content_, text);
                }
                finish();
            },
            source.get_token());
    };
    if (typed && delay) {
        delay(TypingPause, std::move(run));
    } else {
        run();
    }
}

QWidget* InboxLocalArchive::ListView(const std::vector<ArchivedMail>& rows) {
    WindowServices& w = window_;
    std::vector<QWidget*> children;
    const QLocale culture(Qs(std::string(Languages()[static_cast<std::size_t>(w.Language())].Culture)));
    // Stops at PageSize, which leaves out the extra row that LoadList asked for.
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(PageSize); ++i) {
        const ArchivedMail& row = rows[i];
        const QString title = row.Subject.empty() ? w.T("Sans objet") : Qs(row.Subject);
        QStringList detail;
        if (!row.Sender.empty()) detail << Qs(row.Sender);
        if (row.Stamp != MailFields::NoDate)
            detail << culture.toString(QDateTime::fromSecsSinceEpoch(row.Stamp).toLocalTime(), QLocale::ShortFormat);
        QWidget* box = w.Box(Plain(w.Pair(title, detail.join(" · "))), "Paper", true, 12, 13);
        // Holds its own copy of the row, since rows belongs to the answer being handled and is
        // gone by the time of a click. The selection is set before the redraw because
        // LocalArchivePage chooses the message view from it.
        QAbstractButton* tap = w.Tap(box, [this, row] {
            selection_ = row;
            pages_.Router().State().ArchivedMessageOpen = true;
            Redraw();
        });
        tap->setObjectName("ArchiveRow");
        tap->setAccessibleName(title + " · " + Qs(row.Sender));
        children.push_back(tap);
    }
    if (rows.empty()) {
        QLabel* none = w.Txt(w.T("Aucun message"), false, "Ink", 14);
        none->setWordWrap(true);
        none->setObjectName("ArchiveEmpty");
        children.push_back(none);
    }
    // Exactly PageSize rows mean that this is the last page; one more means that there is another.
    const bool more = rows.size() > static_cast<std::size_t>(PageSize);
    // Also shown when a later page comes back empty or short, so that there is still a way back to
    // the earlier ones.
    if (offset_ >= 1 || more) {
        QAbstractButton* previous = w.Cmd(w.T("Précédent"), [this] {
            offset_ = std::max(0, offset_ - PageSize);
            Redraw();
        }, "secondary");
        previous->setObjectName("ArchivePrevious");
        previous->setEnabled(offset_ >= 1);
        QAbstractButton* next = w.Cmd(w.T("Suivant"), [this] {
            offset_ += PageSize;
            Redraw();
        }, "secondary");
        next->setObjectName("ArchiveNext");
        next->setEnabled(more);
        children.push_back(w.Columns("*,*", {previous, next}, 10));
    }
    QWidget* list = w.Stack(children, 10);
    list->setObjectName("ArchiveList");
    return list;
}

// Fills the two areas of the message view once the store has answered. The export button has to
// wait as well, because the answer tells whether the message was stored as MSG or EML; if the read
// fails, the export area stays empty.
void InboxLocalArchive::LoadMessage(QWidget* exportArea, QWidget* content, const ArchivedMail& message) {
    const std::shared_ptr<AccountCache> store = window_.Store();
    // The areas can be deleted by a redraw before the answer arrives; QPointer then turns null and
    // the answer is dropped.
    QPointer<QWidget> area(exportArea), body(content);
    const auto current = [this, area, body, message] {
        // Comparing the message as well as the areas keeps a late answer from being shown under
        // another message's heading.
        return Shown() && selection_ == message && area && body;
    };
    RunInBackground<std::pair<std::string, bool>>(
        &window_.Surface(), [store, id = message.Id] { return store->ArchivedPreview(id); },
        [this, area, body, message, store, current](std::pair<std::string, bool> preview) {
            if (!current()) return;
            WindowServices& w = window_;
            const bool msg = preview.second;
            QAbstractButton* save = w.Cmd(w.T(msg ? "Exporter le message .msg" : "Exporter le message .eml"),
                                          [this, store, message, msg] { ExportLocalMessage(store, message, msg); },
                                          "primary");
            save->setObjectName("ArchiveExport");
            SetContent(area, w.Line({save}, 0));
            QLabel* text = Plain(w.Txt(Qs(preview.first), false, "Ink", 15));
            text->setObjectName("ArchiveBody");
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            SetContent(body, w.Box(text, "Paper", true, 16, 13));
        },
        [this, body, current](std::exception_ptr) {
            if (!current()) return;
            QLabel* text = window_.Txt(window_.T("Impossible de lire le message."), false, "Ink", 14);
            text->setObjectName("ArchiveFailure");
            SetContent(body, text);
        });
}

// Only asks for the stop. The slot is released in EndJob or EndPreparation when the work comes
// back, so no other job can start until then.
void InboxLocalArchive::CancelJob() {
    if (job_) job_->Stop.request_stop();
}

// Imports the given sources or, without any, the files the user picks. Mode 1 means MBOX and mode
// 0 EML or MSG; given sources tell their own kind, so the mode has no effect on how they are read.
// Does nothing while a job holds the slot or when there is no store.
void InboxLocalArchive::ImportMailFiles(const std::shared_ptr<AccountCache>& store, int mode,
                                        std::optional<std::vector<LocalMailSource>> sources) {
    if (job_ || !storage || !store) return;
    auto job = std::make_shared<Job>();
    job->Store = store;
    job->Mbox = mode == 1;
    job->Language = window_.Language();
    // The slot is taken before the file dialog opens, so a second request made meanwhile is
    // refused by the test at the top.
    job_ = job;
    if (sources) {
        for (LocalMailSource& source : *sources) job->Inputs.push_back({std::move(source), nullptr});
    } else {
        std::optional<StorageProvider::Filter> filter;
        // MBOX files often have no extension, so no filter is set for them.
        if (mode == 0) filter = StorageProvider::Filter{"EML / MSG", {"*.eml", "*.msg"}};
        const QString title = window_.T(mode == 0 ? "Importer des EML ou MSG" : "Importer une MBOX");
        for (auto& item : storage->OpenFiles(title, mode == 0, filter)) job->Inputs.push_back({std::nullopt, item});
    }
    // Nothing was picked. The slot must be freed here, as no callback will follow to do it.
    if (job->Inputs.empty()) {
        job_.reset();
        return;
    }
    reportText_ = Report(job->Language, {}, {});
    if (Shown()) Redraw();
    RunInput(job, 0);
}

// Imports one input and calls itself for the next from the success callback, so that inputs run
// strictly in order and the totals change only on the UI thread. A failure ends the whole job; the
// remaining inputs are not attempted.
void InboxLocalArchive::RunInput(const std::shared_ptr<Job>& job, std::size_t index) {
    if (job != job_) return;
    const std::size_t count = job->Inputs.size();
    // Comes before the stop test: a stop asked after the last input has finished still counts as a
    // completed import.
    if (index == count) return EndJob(job, nullptr);
    try {
        // Catches a stop between two inputs. The exception goes to the handler below and from
        // there to EndJob, like a cancellation inside an import.
        if (job->Stop.stop_requested()) throw OperationCanceledException();
        const Input& input = job->Inputs[index];
        const bool mbox = input.Source ? input.Source->Mbox() : job->Mbox;
        bool msgName = false;
        if (input.Source) {
            msgName = QString::fromStdString(input.Source->File().extension().string()).compare(".msg", Qt::CaseInsensitive) == 0;
        } else if (!job->Mbox) {
            msgName = input.Item->Name().endsWith(".msg", Qt::CaseInsensitive);
        }
        // The counter appears from two inputs on, for example "2 / 3 · Ajoutés 5 · …". It is shown
        // before the input is opened, so its counts are those of the inputs already finished.
        if (count >= 2)
            ShowReport(job, std::to_string(index + 1) + " / " + std::to_string(count) + " · " +
                                Report(job->Language, job->Totals, {}));
        // A picked file opens here, through its own object; a previewed source on the worker, where its
        // checks read the disk.
        std::shared_ptr<DataStream> stream;
        if (!input.Source) stream = std::shared_ptr<DataStream>(input.Item->OpenRead());
        const std::optional<LocalMailSource> source = input.Source;
        // Lets the queued report below find out whether the window's surface still exists when its
        // turn comes.
        const QPointer<QWidget> guard(&window_.Surface());
        LocalMailImport::Progress progress = [this, job, guard](const MailImport& sofar) {
            // Stored at each call, before the test that thins out the display, so that a job that
            // stops between two displayed reports still ends with the latest counts.
            job->Latest = sofar;
            if (sofar.Processed() % ReportEvery != 0) return;
            std::string text = Report(job->Language, job->Totals, sofar);
            // This runs on the importing thread, which must not touch widgets. The finished text
            // is queued to the application object and shown on the UI thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, job, guard, text = std::move(text)] {
                    if (guard) ShowReport(job, text);
                },
                Qt::QueuedConnection);
        };
        RunInBackground<MailImport>(
            &window_.Surface(),
            [job, stream, source, mbox, msgName, progress]() -> MailImport {
                const std::stop_token stop = job->Stop.get_token();
                if (source) {
                    // Must stay in scope for the whole import, because the reader works on this
                    // file's descriptor.
                    const ReadOnlyFile file = source->Open();
                    DescriptorReader reader(file.Descriptor());
                    return LocalMailImport::ImportLocalMail(*job->Store, reader, mbox, stop, progress, msgName);
                }
                return LocalMailImport::ImportLocalMail(*job->Store, *stream, mbox, stop, progress, msgName);
            },
            [this, job, index](MailImport result) {
                // The counts move from Latest to Totals. Latest is cleared in the same step, or a
                // failure before the next input's first progress call would count this input
                // twice.
                job->Totals += result;
                job->Latest = {};
                ShowReport(job, Report(job->Language, job->Totals, {}));
                RunInput(job, index + 1);
            },
            [this, job](std::exception_ptr failure) { EndJob(job, failure); });
    } catch (...) {
        EndJob(job, std::current_exception());
    }
}

// Ends an import and frees the slot. After a success the search and the offset are reset so that
// the list starts at its first page without a filter; after a failure the user's place is kept.
void InboxLocalArchive::EndJob(const std::shared_ptr<Job>& job, std::exception_ptr failure) {
    if (job != job_) return;
    if (!failure) {
        reportText_ = Report(job->Language, job->Totals, {});
        offset_ = 0;
        queryText_.clear();
    } else {
        // Decided by the stop request and not by the type of the exception. The counts include the
        // unfinished input: 10 added by the first file and 4 by a second that was cancelled are
        // reported as 14.
        const char* how = job->Stop.stop_requested() ? "Importation annulée." : "Importation interrompue.";
        reportText_ = T(job->Language, how) + " " + Report(job->Language, job->Totals, job->Latest);
    }
    // The final text shows at once; the redraw that brings the import buttons back follows.
    ShowReport(job, *reportText_);
    // Has to follow ShowReport, which ignores a job that is no longer in the slot, and precede the
    // redraw, which would otherwise show the progress bar again.
    job_.reset();
    if (Shown()) Redraw();
}

// Keeps the text for later drawings and updates the label if there is one. Progress still queued
// from an ended job is dropped here, so it cannot overwrite the final report.
void InboxLocalArchive::ShowReport(const std::shared_ptr<Job>& job, const std::string& text) {
    if (job != job_) return;
    reportText_ = text;
    if (reportBlock_) {
        reportBlock_->setText(Qs(text));
        reportBlock_->setVisible(true);
    }
}

void InboxLocalArchive::ExportLocalMessage(const std::shared_ptr<AccountCache>& store, const ArchivedMail& message,
                                           bool msg) {
    if (!storage || !store) return;
    // Taken here so that the notice carries this function's position whichever failure route leads
    // to it.
    const std::source_location here = std::source_location::current();
    const QString title = window_.T(msg ? "Exporter le message .msg" : "Exporter le message .eml");
    std::shared_ptr<StorageItem> item = storage->SaveFile(title, SuggestedName(message, msg), msg ? "msg" : "eml");
    // No item means that no target was chosen; that is not an error, so there is no notice.
    if (!item) return;
    const auto failed = [this, here] { window_.Notify("Impossible d’exporter le message.", true, here); };
    RunInBackground<Bytes>(
        &window_.Surface(), [store, id = message.Id] { return store->ArchivedMessage(id); },
        [item, failed](Bytes bytes) {
            try {
                // A local file is replaced only once the new one is whole on the disk; an item without a
                // path can only be written in place.
                if (const std::optional<std::filesystem::path> path = item->LocalPath()) {
                    WriteAtomic(*path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                    return;
                }
                std::unique_ptr<DataStream> out = item->OpenWrite();
                // Without this, writing 3,000 bytes over a 5,000-byte file would leave the last
                // 2,000 old bytes in place.
                if (out->CanSeek()) out->SetLength(0);
                out->Write(bytes);
                out->Flush();
            } catch (...) {
                // A failed write ends in the same notice as a failed read from the store.
                failed();
            }
        },
        [failed](std::exception_ptr) { failed(); });
}

// Prepares a folder import. Mode 1 searches for Thunderbird profiles and offers them as choices;
// otherwise the given source, or a folder the user picks, is previewed. Either way the result
// lands in choice_ and the redraw at the end shows it. Nothing is imported yet.
void InboxLocalArchive::ChooseMailFolder(std::optional<ThunderbirdSource> source, int mode) {
    if (job_ || !storage) return;
    const std::source_location here = std::source_location::current();
    auto job = std::make_shared<Job>();
    job->Store = window_.Store();
    job->Language = window_.Language();
    job_ = job;
    // Lets CloseLocalArchive stop a preparation when the page is left; CancelJob reaches the same
    // stop state through the job.
    previewToken_ = job->Stop;
    const std::stop_token token = job->Stop.get_token();
    if (mode == 1) {
        reportText_.reset();
        if (Shown()) Redraw();
        RunInBackground<std::vector<ThunderbirdSource>>(
            &window_.Surface(), [token] { return ThunderbirdSource::Discover(token); },
            [this, job](std::vector<ThunderbirdSource> found) {
                // The result is kept only if the page still waits for it. It must be stored before
                // EndPreparation, which empties the slot and asks for the redraw.
                if (Current(job)) {
                    if (found.empty()) {
                        reportText_ = T(job->Language, "Aucun profil Thunderbird détecté. Utilisez « Importer un "
                                                       "dossier » pour choisir une copie.");
                    } else {
                        choice_.ThunderbirdChoices = std::move(found);
                    }
                }
                EndPreparation(job, nullptr);
            },
            [this, job](std::exception_ptr failure) { EndPreparation(job, failure); });
        return;
    }
    std::optional<std::filesystem::path> folder;
    if (!source) {
        const std::shared_ptr<StorageItem> chosen = storage->ChooseFolder(window_.T("Choisir un dossier"));
        // Closing the dialog gives no item and stays silent. A chosen folder without a local path
        // cannot be previewed, which is what the notice below reports.
        if (chosen) folder = chosen->LocalPath();
        if (!folder) {
            // The slot may have changed hands while the dialog was open; only this job's own entry
            // is removed.
            if (job == job_) {
                job_.reset();
                previewToken_.reset();
            }
            if (chosen) window_.Notify("Importation interrompue.", true, here);
            return;
        }
    }
    // Checked again after the dialog, during which the page may have been left or the job stopped.
    if (!Current(job)) return EndPreparation(job, nullptr);
    // The source clicked in the panel was passed by value, so it survives this reset. The reset
    // lets the coming redraw show the progress bar in place of the panel.
    choice_.ThunderbirdChoices.reset();
    reportText_.reset();
    Redraw();
    RunInBackground<LocalMailFolder>(
        &window_.Surface(),
        [source, folder, token] {
            return source ? source->Preview(token) : LocalMailFolderPreview::PreviewLocalMailFolder(*folder, token);
        },
        [this, job](LocalMailFolder found) {
            if (Current(job)) choice_.Show(std::move(found));
            EndPreparation(job, nullptr);
        },
        [this, job](std::exception_ptr failure) { EndPreparation(job, failure); });
}

// True while the job holds the slot, its page is visible and no stop was asked. A preparation's
// result is of use only then, unlike an import, which carries on away from the page.
bool InboxLocalArchive::Current(const std::shared_ptr<Job>& job) const {
    return job == job_ && Shown() && !job->Stop.stop_requested();
}

// Frees the slot after a preparation, whatever its outcome, and draws the page again. A stop
// request takes precedence over the failure that came with it.
void InboxLocalArchive::EndPreparation(const std::shared_ptr<Job>& job, std::exception_ptr failure) {
    if (job != job_) return;
    if (job->Stop.stop_requested()) {
        // Also an answer that came back after the stop: it was dropped.
        reportText_ = T(job->Language, "Importation annulée.");
    } else if (failure) {
        try {
            // Rethrown so that the handlers can tell a cancellation from other failures by type.
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
        } catch (const OperationCanceledException&) {
            reportText_ = T(job->Language, "Importation annulée.");
        } catch (...) {
            reportText_ = T(job->Language, "Importation interrompue.");
        }
    }
    job_.reset();
    previewToken_.reset();
    if (Shown()) Redraw();
}

// "Annuler" of both panels: back to the page's normal content.
QWidget* InboxLocalArchive::ChoiceCancel() {
    QAbstractButton* cancel = window_.Cmd(window_.T("Annuler"), [this] {
        choice_.Clear();
        Redraw();
    }, "secondary");
    cancel->setObjectName("FolderChoiceCancel");
    return window_.Line({cancel}, 0);
}

QWidget* InboxLocalArchive::ThunderbirdSelection(const std::vector<ThunderbirdSource>& sources) {
    WindowServices& w = window_;
    QLabel* intro = w.Txt(w.T("Fermez Thunderbird avant de choisir un dossier. Seuls les messages présents sur cet "
                              "appareil sont disponibles."),
                          false, "Ink", 14);
    intro->setWordWrap(true);
    std::vector<QWidget*> children{w.Heading("Thunderbird", 18), intro};
    for (const ThunderbirdSource& source : sources) {
        const QString profile = Qs(source.Profile), name = Qs(source.Folder.filename().string());
        QWidget* row = Plain(w.Item(profile, name, w.Icon("right", "Muted", 17), "folder"));
        // Captures the source by value: ChooseMailFolder resets the list that sources refers to.
        QAbstractButton* tap = w.Tap(w.Box(row, "Paper", true, 0, 13), [this, source] { ChooseMailFolder(source, 0); });
        tap->setObjectName("ThunderbirdChoice");
        tap->setAccessibleName(profile + " · " + name);
        children.push_back(tap);
    }
    children.push_back(ChoiceCancel());
    QWidget* panel = w.Stack(children, 10);
    panel->setObjectName("ThunderbirdSelection");
    return panel;
}

// Builds the panel of files found in a folder. Without files it has just the summary and the
// cancel button. The store is the one given at drawing time and goes on to the import, so the
// files are copied into that archive even if the window's store changes before the click.
QWidget* InboxLocalArchive::MailFolderPreview(const std::shared_ptr<AccountCache>& store,
                                              const std::shared_ptr<const LocalMailFolder>& preview) {
    WindowServices& w = window_;
    const int language = w.Language();
    QLabel* summary = w.Txt(Qs(FormatText(language, "{0} fichiers EML, MSG ou MBOX · {1} indisponibles · {2} non pris en charge",
                                          preview->Files.size(), preview->Unavailable, preview->Unsupported)),
                            false, "Ink", 14);
    summary->setObjectName("FolderPreviewSummary");
    summary->setWordWrap(true);
    QLabel* hint = w.Txt(w.T("Seuls les fichiers cochés seront copiés dans les archives locales. Les originaux "
                             "restent en place."),
                         false, "Muted", 13);
    hint->setWordWrap(true);
    std::vector<QWidget*> children{w.Heading(w.T("Importer un dossier"), 18), summary, hint};
    // A control of a panel drawn for an earlier preview changes nothing.
    const auto still = [this, preview] { return choice_.FolderPreview == preview; };
    if (!preview->Files.empty()) {
        // The label tells what the click will do, so it must be drawn again after a change; the
        // handler therefore ends with a redraw.
        QAbstractButton* all = w.Cmd(w.T(choice_.AllChecked() ? "Tout désélectionner" : "Tout sélectionner"),
                                     [this, still] {
                                         if (!still()) return;
                                         choice_.ToggleAll();
                                         Redraw();
                                     },
                                     "secondary");
        all->setObjectName("FolderPreviewAll");
        children.push_back(w.Line({all}, 0));
        for (const LocalMailSource* file : choice_.PageFiles()) {
            // Sizes are in decimal megabytes: 1,500,000 bytes are shown as 1.5 with one decimal,
            // in the format of the language.
            const std::string detail = MailFolderChoice::Kind(*file) + " · " +
                                       FormatText(language, "{0:N1} Mo", static_cast<double>(file->Length()) / 1'000'000.0);
            // The first callback records the check mark, the second redraws, so that the
            // select-all label and the count on the import button follow it.
            OptionSwitch* row = w.Switch(
                Qs(file->Name()), Qs(detail), choice_.Checked(*file),
                [this, still, file](bool on) {
                    if (still()) choice_.Check(*file, on);
                },
                [this] { Redraw(); });
            Plain(row);
            row->setObjectName("FolderPreviewFile");
            row->setAccessibleName(Qs(file->Name()));
            children.push_back(row);
        }
        if (preview->Files.size() > static_cast<std::size_t>(MailFolderChoice::PageSize)) {
            QAbstractButton* previous = w.Cmd(w.T("Précédent"), [this, still] {
                // The limits are tested again at the click, because the page number may have moved
                // since the button was drawn and enabled.
                if (!still() || !choice_.HasPrevious()) return;
                --choice_.PreviewPage;
                Redraw();
            }, "secondary");
            previous->setObjectName("FolderPreviewPrevious");
            previous->setEnabled(choice_.HasPrevious());
            QAbstractButton* next = w.Cmd(w.T("Suivant"), [this, still] {
                if (!still() || !choice_.HasNext()) return;
                ++choice_.PreviewPage;
                Redraw();
            }, "secondary");
            next->setObjectName("FolderPreviewNext");
            next->setEnabled(choice_.HasNext());
            children.push_back(w.Columns("*,*", {previous, next}, 8));
        }
        QAbstractButton* import = w.Cmd(
            Qs(FormatText(language, "Importer la sélection ({0})", choice_.PreviewChecked.size())),
            [this, store, still] {
                // Checked at the click and not only through the button's enabled state, since a
                // job may have started or the panel may be out of date by then.
                if (job_ || choice_.PreviewChecked.empty() || !still()) return;
                // The files are taken out before Clear empties the choice. Clear in turn comes
                // before the import, because an open preview is drawn ahead of a running job and
                // would hide its progress and cancel button.
                std::vector<LocalMailSource> files = choice_.CheckedFiles();
                choice_.Clear();
                ImportMailFiles(store, 0, std::move(files));
            },
            "primary");
        import->setObjectName("FolderPreviewImport");
        import->setEnabled(!choice_.PreviewChecked.empty());
        children.push_back(w.Line({import}, 0));
    }
    children.push_back(ChoiceCancel());
    QWidget* panel = w.Stack(children, 10);
    panel->setObjectName("MailFolderPreview");
    return panel;
}

}  // namespace tarnwick
