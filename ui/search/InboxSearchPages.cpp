/*
 * Builds the quick and the advanced search page from one shared form and shows the messages found
 * below or beside it. A change in the form first stores its value, then calls Results, which waits
 * for a short pause, searches in the background and fills the results area on the UI thread. A run
 * number discards answers that a newer search has overtaken. The conditions live outside the
 * widgets, the text in the router's state, so both pages share them and a redraw keeps them.
 * Tapping a result hands the whole list to the list view and opens the message.
 */
#include "search/InboxSearchPages.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <memory>

#include "contacts/ContactPictures.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/EmptyLayout.h"
#include "layout/Skeleton.h"
#include "shell/Background.h"
#include "shell/ListView.h"
#include "reader/InboxReader.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "start/InboxStart.h"
#include "store/MailStore.h"
#include "store/MailTexts.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The container must already have a layout; SearchForm gives the results area its own before the
// first search.
void Clear(QWidget* container) { EmptyLayout(container->layout()); }

// A picker that may get narrower than its longest item: two of them share a phone's width.
QComboBox* Narrowable(QComboBox* picker) {
    // The width hint now comes from six characters and an icon, however long an account's label or
    // address is.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(6);
    return picker;
}

}  // namespace

InboxSearchPages::~InboxSearchPages() = default;

InboxSearchPages::InboxSearchPages(WindowServices& window, PagesView& pages, InboxStart& start, ListView& list,
                                   InboxReader& reader)
    : window_(window), pages_(pages), start_(start), list_(list), reader_(reader) {
    // Only a missing text becomes empty; one already in the router's state is kept and shown by
    // the next form.
    if (!pages_.Router().State().SearchText) pages_.Router().State().SearchText = "";
}

void InboxSearchPages::StartOver() {
    searchAccount = 0;
    searchSender.clear();
    SetSearchText("");
}

std::string InboxSearchPages::SearchText() const {
    return pages_.Router().State().SearchText.value_or("");
}

void InboxSearchPages::SetSearchText(const std::string& text) { pages_.Router().State().SearchText = text; }

// Brings its own margins and scroll area, whereas AdvancedSearch returns the bare page and leaves
// both to its caller.
QWidget* InboxSearchPages::QuickSearch() {
    WindowServices& w = window_;
    QWidget* head = w.Line({w.Symbol("back", w.T("Retour"), [this] { window_.Go(kList); }),
                            w.Heading(w.T("Recherche"), 20)},
                           10);
    QWidget* page = w.Stack({head, SearchForm(false)}, 16);
    page->setObjectName("QuickSearch");
    auto* margin = new QWidget;
    auto* layout = new QVBoxLayout(margin);
    const int side = w.phone() ? 14 : 36;
    layout->setContentsMargins(side, 20, side, 20);
    layout->addWidget(page);
    layout->addStretch(1);
    return w.Scroll(margin);
}

QWidget* InboxSearchPages::AdvancedSearch() {
    WindowServices& w = window_;
    QWidget* page = w.Stack({pages_.Title(w.T("Recherche avancée"),
                                     w.T("Recherchez parmi les messages disponibles sur cet appareil.")),
                             SearchForm(true)},
                            20);
    page->setObjectName("AdvancedSearch");
    return page;
}

// The results area is created before the controls because their handlers capture it through
// `search`. The quick form has the text, account and attachment conditions; the advanced one adds
// period and sender.
QWidget* InboxSearchPages::SearchForm(bool advanced) {
    WindowServices& w = window_;
    auto* results = new QWidget;
    results->setObjectName("SearchResults");
    auto* resultStack = new QVBoxLayout(results);
    resultStack->setContentsMargins(0, 0, 0, 0);
    resultStack->setSpacing(12);
    QPointer<QWidget> area(results);
    const auto search = [this, area, advanced] {
        if (area) Results(area, advanced);
    };

    QLineEdit* input = w.Input(Qs(SearchText()),
                               [this, search](const QString& text) {
                                   // The value is stored before the search starts, since Results
                                   // reads the conditions from the state and the members, not from
                                   // the controls. The other handlers keep the same order.
                                   SetSearchText(text.toStdString());
                                   search();
                               },
                               w.T("Rechercher un message"));
    input->setObjectName("SearchText");
    QAbstractButton* clear = w.Symbol("close", w.T("Effacer"), [input] { input->clear(); });
    clear->setObjectName("SearchClear");
    QWidget* textRow = w.Columns("Auto,*,Auto", {w.Icon("search", "Accent", 19), input, clear}, 6);

    // Entry 0 stands for all boxes, which shifts the accounts by one: the account at index 1 is
    // entry 2, and Results takes the one off again.
    QStringList boxes{w.T("Toutes les boîtes")};
    for (const Profile& account : w.Accounts())
        boxes << Qs(account.Label.empty() ? account.Address : account.Label);
    QComboBox* accounts = w.Pick(boxes, std::clamp(searchAccount, 0, static_cast<int>(boxes.size()) - 1),
                                 [this, search](int index) {
                                     searchAccount = index;
                                     search();
                                 });
    accounts->setObjectName("SearchAccount");
    Narrowable(accounts);

    std::vector<QWidget*> form{textRow};
    if (advanced) {
        // The order of these entries must match kPeriodDays, because Results uses the picker's
        // index to look up the number of days there.
        QComboBox* period = w.Pick({w.T("Toutes"), w.T("24 heures"), w.T("7 derniers jours"), w.T("30 derniers jours")},
                                   std::clamp(searchPeriod, 0, 3), [this, search](int index) {
                                       searchPeriod = index;
                                       search();
                                   });
        period->setObjectName("SearchPeriod");
        Narrowable(period);
        // Side by side, except on a phone where each picker takes the whole width and shows its item.
        QWidget* account = w.Stack({w.Txt(w.T("Compte"), false, "Ink", 13), accounts}, 6);
        QWidget* when = w.Stack({w.Txt(w.T("Période"), false, "Ink", 13), period}, 6);
        if (w.phone()) {
            form.push_back(account);
            form.push_back(when);
        } else {
            form.push_back(w.Columns("*,*", {account, when}, 10));
        }
        QLineEdit* sender = w.Input(Qs(searchSender),
                                    [this, search](const QString& text) {
                                        searchSender = text.toStdString();
                                        search();
                                    },
                                    w.T("Expéditeur"));
        sender->setObjectName("SearchSender");
        form.push_back(sender);
    } else {
        form.push_back(accounts);
    }

    QCheckBox* attached = w.Check(w.T("Avec pièce jointe"), 14);
    attached->setObjectName("SearchAttached");
    attached->setChecked(searchAttached);
    // `clicked` reports the user's clicks but not setChecked, so restoring the stored state never
    // starts a search.
    QObject::connect(attached, &QCheckBox::clicked, attached, [this, attached, search] {
        searchAttached = attached->isChecked();
        search();
    });
    QAbstractButton* command =
        advanced ? w.Cmd(w.T("Réinitialiser"),
                         [this] {
                             // Only the stored conditions are reset here, not the controls. The
                             // redraw then builds a new form from them, and that form starts its
                             // own search.
                             searchSender.clear();
                             SetSearchText("");
                             searchAttached = false;
                             searchAccount = 0;
                             searchPeriod = 0;
                             // After the click: the page that holds the button is replaced.
                             QTimer::singleShot(0, &window_.Surface(), [this] { window_.Draw(); });
                         },
                         {})
                 : w.Cmd(w.T("Filtres"), [this] { QTimer::singleShot(0, &window_.Surface(), [this] { window_.Go(kAdvancedSearch); }); },
                         {}, "filter");
    command->setObjectName(advanced ? "SearchReset" : "SearchFilters");
    form.push_back(w.Columns("*,Auto", {attached, command}, 4));

    QWidget* box = w.Box(w.Stack(form, 12), "Paper", true, 14, 13);
    box->setObjectName("SearchBox");
    // The first search runs without any input, so a page opened again shows the results of the
    // remembered conditions. An empty text is searched as well.
    Results(results, advanced);

    QWidget* page = nullptr;
    if (!advanced || w.phone()) {
        page = w.Stack({box, results}, 18);
    } else {
        // Each column ends in a stretch, so the form and the results stay at the top with their
        // own heights when one is longer than the other.
        auto* top = new QWidget;
        auto* boxColumn = new QVBoxLayout(top);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        boxColumn->addWidget(box);
        boxColumn->addStretch(1);
        auto* resultColumn = new QWidget;
        auto* resultLayout = new QVBoxLayout(resultColumn);
        resultLayout->setContentsMargins(0, 0, 0, 0);
        resultLayout->addWidget(results);
        resultLayout->addStretch(1);
        page = w.Columns("*,*", {top, resultColumn}, 18);
    }
    return page;
}

// Called on each change of a condition; only the latest call may draw. If three quick keystrokes
// start runs 7, 8 and 9 within the pause, the timers of 7 and 8 find generation_ at 9 and return,
// and a single search is made. The conditions are copied here on the UI thread, so the background
// work reads no member that the user may be changing.
void InboxSearchPages::Results(QWidget* container, bool advanced) {
    WindowServices& w = window_;
    const int run = ++generation_;
    // Turns the picker's entry into an account index: 0, all boxes, becomes -1, and 1 becomes
    // account 0.
    const int account = searchAccount - 1;
    const std::string text = SearchText();
    // The quick form shows neither sender nor period, so values remembered from the advanced page
    // must not narrow its results unseen. The attachment condition is on both forms and applies to
    // both.
    const std::string sender = advanced ? searchSender : std::string();
    const int days = advanced ? kPeriodDays[std::clamp(searchPeriod, 0, 3)] : 0;
    const bool attachments = searchAttached;
    QPointer<QWidget> area(container);
    QTimer::singleShot(kPauseMs, &w.Surface(), [this, run, area, account, text, sender, days, attachments] {
        if (run != generation_ || !area) return;
        WindowServices& window = window_;
        // Counts the searches that outlived the pause, not the calls of Results.
        ++queries_;
        RunInBackground<std::vector<Header>>(
            &window.Surface(),
            [mail = start_.MailService(), account, text, sender, days, attachments] {
                // Runs off the UI thread, so it uses the captured copies alone and touches no
                // widget. It asks for the first page of the inbox messages only.
                return mail->Search(account, text, ListCursor::First(), FolderSlot::Inbox, ListTab::All, sender,
                                    attachments, days);
            },
            [this, run, area](std::vector<Header> rows) {
                // Checked a second time because the conditions may have changed, or the page may
                // have gone, while the search was running.
                if (run != generation_ || !area) return;
                WindowServices& window = window_;
                // The previous results stay up until this point, so the area does not go blank
                // during the pause and the search.
                Clear(area);
                // A full page of 50 rows may have more behind it, so the heading promises only the
                // first 50; 49 rows are given as an exact count.
                const QString heading =
                    rows.size() == 50 ? window.T("50 premiers résultats")
                                      : Qs(FormatText(window.Language(), "{0} résultat(s)", static_cast<int>(rows.size())));
                QLabel* title = window.Heading(heading, 17);
                title->setObjectName("SearchHeading");
                area->layout()->addWidget(title);
                if (rows.empty()) return;
                std::vector<QWidget*> lines;
                for (std::size_t i = 0; i < rows.size(); ++i) lines.push_back(ResultRow(rows, static_cast<int>(i)));
                QWidget* card = window.Card(lines);
                card->setObjectName("SearchCard");
                area->layout()->addWidget(card);
            },
            [this, run, area](std::exception_ptr failure) {
                // The failure of an overtaken search is dropped whole, neither logged nor shown.
                if (run != generation_ || !area) return;
                WindowServices& window = window_;
                window.Log().Diagnostic("search", failure);
                Clear(area);
                QLabel* message = window.Txt(Qs(Explain(window.Language(), failure)), false, "Ink", 14);
                message->setObjectName("SearchFailure");
                area->layout()->addWidget(message);
            });
    });
}

QWidget* InboxSearchPages::ResultRow(const std::vector<Header>& results, int index) {
    WindowServices& w = window_;
    const Header& row = results[static_cast<std::size_t>(index)];
    const int language = w.Language();
    std::vector<QWidget*> texts{w.Txt(Qs(MailField(row, language, "Sender")), true, "Ink", 14),
                                w.Txt(Qs(MailField(row, language, "Subject")), true, "Ink", 15),
                                w.Txt(Qs(row.Preview()), false, "Muted", 13)};
    std::vector<QWidget*> tags{w.Chip(Qs(row.Label()))};
    if (row.Attachment()) tags.push_back(w.Icon("clip", "Accent", 15));
    texts.push_back(w.Line(tags, 7));
    QLabel* time = w.Txt(Qs(MailTime(row, language)), false, "Muted", 12);
    time->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QWidget* circle = PersonCircle(row.Sender, SenderCircleColours(row.Person()), 40);
    QWidget* content = w.Columns("Auto,*,Auto", {circle, w.Stack(texts, 4), time}, 11);
    // The handler keeps its own copy of the whole list: `results` belongs to the search's callback
    // and is gone by the time the row is tapped, and OpenResult needs all the rows, not just this
    // one.
    QAbstractButton* tap = w.Tap(w.Space(content, 13, 14), [this, results, index] { OpenResult(results, index); });
    tap->setObjectName("SearchResult");
    tap->setAccessibleName(Qs(MailField(row, language, "AccessibleName")));
    return tap;
}

// Moves from the search page to the message page with the results as the list. Parts of the layout
// that are absent are skipped.
void InboxSearchPages::OpenResult(const std::vector<Header>& results, int index) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    if (index < 0 || index >= static_cast<int>(results.size())) return;
    if (auto* chooser = ui.Part<QComboBox>("Account")) {
        // Blocks the chooser's signals while it takes over the search's account, so that this does
        // not set off its own handlers. The query field below is treated likewise.
        const QSignalBlocker quiet(chooser);
        // The inner max keeps the upper bound at 0 for an empty chooser; a bound of -1 would lie
        // below the lower one, which std::clamp does not allow.
        chooser->setCurrentIndex(std::clamp(searchAccount, 0, std::max(0, chooser->count() - 1)));
    }
    const QString text = Qs(SearchText());
    if (auto* query = ui.Part<QLineEdit>("Query")) {
        const QSignalBlocker quiet(query);
        query->setText(text);
    }
    list_.ShowResults(results, index, text);
    w.Go(kMessage);
    list_.Show(results[static_cast<std::size_t>(index)]);
    reader_.BeginReading();
    // The captions and buttons are set after Go and Show, so that the search's texts replace
    // whatever those calls put there.
    if (auto* title = ui.Part<QLabel>("BoxTitle")) title->setText(w.T("Résultats"));
    if (auto* page = ui.Part<QLabel>("Page")) page->setText(w.T("Recherche"));
    // The search fetched a single page, so there is nothing to page through.
    for (const char* name : {"Prev", "Next"})
        if (QWidget* button = ui.Part(name)) button->setEnabled(false);
    if (QWidget* empty = ui.Part("Empty")) empty->hide();
}

}  // namespace tarnwick
