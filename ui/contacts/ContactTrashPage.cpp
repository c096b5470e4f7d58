/*
 * Shows the contact trash in a dialog and carries out the choice it was closed with, restoring the
 * selected cards or emptying the whole trash. OpenContactTrash loads the entries on the pool, then
 * Build lays out the controls around one shared State that the model, the delegate and the button
 * callbacks all read. The loaded entries stay fixed while the dialog is open; a search replaces
 * only the list of row indexes, after which the model has to be reset and Update called. The
 * buttons merely close the dialog or switch its page. The work happens in Closed, where
 * EmptyRequest tells emptying from restoring.
 */
#include "contacts/ContactTrashPage.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QDateTime>
#include <QDialog>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "base/Errors.h"
#include "contacts/ContactRestore.h"
#include "contacts/ContactText.h"
#include "contacts/InboxContacts.h"
#include "layout/Theme.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/OrganizerView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {
namespace {

constexpr const char* kBusy = "Terminez l’opération en cours avant d’ouvrir la corbeille.";
// One text for a failed load, a failed build, a failed purge and a restore that could not start.
constexpr const char* kFailed = "Impossible de terminer l’opération sur la corbeille.";
// Paint takes 9 pixels off at the top and bottom, which leaves 58 - 18 = 40 for the two lines and
// the gap of 3 between them.
constexpr int kRowHeight = 58;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ContactTrashPage::Lines ContactTrashPage::Label(const DeletedContact& entry, const QString& local,
                                                const QString& unconfirmed, const QLocale& culture) {
    Lines lines;
    lines.Name = (entry.Favorite ? QString::fromUtf8("★ ") : QString()) + Qs(entry.Card.Display());
    lines.Summary = Qs(entry.Card.Summary());
    lines.Book = entry.Account ? Qs(*entry.Account) : local;
    // Qt counts milliseconds from the Unix epoch in UTC, hence the conversion to local time below.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.Deleted.time_since_epoch()).count();
    // An unconfirmed deletion shows the text to check it in place of a date.
    lines.When = entry.Confirmed
                     ? culture.toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), QStringLiteral("dd.MM.yyyy · HH:mm"))
                     : unconfirmed;
    return lines;
}

// Returns indexes into entries, in their order: a query found in the first and third gives 0 and
// 2. Query and texts are folded alike, so letter case does not matter. The local label stands in
// for a missing account, so typing the book name seen in the row finds local cards too.
std::vector<std::size_t> ContactTrashPage::Shown(const std::vector<DeletedContact>& entries, std::string_view query,
                                                 std::string_view local) {
    const std::string folded = ContactText::FullFold(query);
    const auto in = [&](std::string_view text) { return ContactText::FullFold(text).find(folded) != std::string::npos; };
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DeletedContact& e = entries[i];
        if (folded.empty() || in(e.Card.Display()) || in(e.Card.Summary()) || in(e.Account ? *e.Account : local))
            shown.push_back(i);
    }
    return shown;
}

// What the open dialog works on: the loaded entries, the rows shown and the controls Update changes.
struct ContactTrashPage::State {
    // Not changed after Build, so the indexes in Rows and the count in the purge question stay
    // right.
    std::vector<DeletedContact> Entries;
    // List row n shows Entries[Rows[n]]. With Rows 0 and 2, the second row is the third entry.
    std::vector<std::size_t> Rows;
    QString Local, Unconfirmed;
    QLocale Culture;
    // Set by the confirming button just before it accepts the dialog; Closed reads it to choose
    // between purge and restore.
    bool EmptyRequest = false;
    // These pointers turn null when their widget is destroyed, so callbacks holding the State can
    // test them.
    QPointer<QListView> List;
    QPointer<QLabel> Count, EmptyText;
    QPointer<QWidget> Switch, SelectAll, Deselect, Empty, Main, Confirmation;
    QPointer<QAbstractButton> RestoreButton;
    QPointer<QStackedWidget> Pages;

    // Returns copies of the selected entries in list order. Qt does not promise an order for
    // selectedRows, so the row numbers are sorted first.
    std::vector<DeletedContact> Selected() const {
        std::vector<DeletedContact> selected;
        if (!List) return selected;
        std::vector<int> rows;
        for (const QModelIndex& index : List->selectionModel()->selectedRows()) rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        for (const int row : rows)
            if (row >= 0 && static_cast<std::size_t>(row) < Rows.size()) selected.push_back(Entries[Rows[static_cast<std::size_t>(row)]]);
        return selected;
    }
};

namespace {

// Holds no data of its own: rows are read through the shared State at each call, so the view
// follows Rows once it has been reset.
class TrashModel : public QAbstractListModel {
public:
    TrashModel(std::shared_ptr<ContactTrashPage::State> state, QObject* parent)
        : QAbstractListModel(parent), state_(std::move(state)) {}
    int rowCount(const QModelIndex& parent) const override {
        // A flat list: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(state_->Rows.size());
    }
    // Qt's keyboard search reads the display text; the delegate draws from the entry itself.
    QVariant data(const QModelIndex& index, int role) const override {
        const DeletedContact* entry = At(index.row());
        if (!entry || role != Qt::DisplayRole) return {};
        return Qs(entry->Card.Display());
    }
    // Null outside the shown rows. The pointer leads into the State's entries, which the dialog
    // does not change after loading.
    const DeletedContact* At(int row) const {
        if (row < 0 || static_cast<std::size_t>(row) >= state_->Rows.size()) return nullptr;
        return &state_->Entries[state_->Rows[static_cast<std::size_t>(row)]];
    }
    // Makes the view read the rows again after the search has replaced them. Qt also drops the
    // selection on a reset, without a selectionChanged signal.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    const ContactTrashPage::State& State() const { return *state_; }

private:
    std::shared_ptr<ContactTrashPage::State> state_;
};

// A row in columns "*,Auto" with a gap of 12: name over summary on the left, book over date on the
// right; every line on one line, cut with an ellipsis.
class TrashDelegate : public QStyledItemDelegate {
public:
    TrashDelegate(TrashModel& model, WindowServices& window, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), window_(window) {}
    // The height is what counts; paint lays the columns out in whatever width the view gives it.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kRowHeight}; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const DeletedContact* entry = model_.At(index.row());
        if (!entry) return;
        const auto& state = model_.State();
        const ContactTrashPage::Lines lines = ContactTrashPage::Label(*entry, state.Local, state.Unconfirmed, state.Culture);
        // The view uses the same painter for its other rows, so pen and font must be put back at
        // the end.
        p->save();
        const QRect r = option.rect;
        // The base class's paint is not called, so the selection has to be drawn here.
        if (option.state & QStyle::State_Selected) p->fillRect(r, window_.Paint("Selected"));
        p->setPen(window_.Paint("Line"));
        p->drawLine(r.bottomLeft(), r.bottomRight());
        QFont strong = option.font;
        strong.setPixelSize(15);
        strong.setWeight(QFont::DemiBold);
        QFont muted = option.font;
        muted.setPixelSize(13);
        const QFontMetrics strongMetrics(strong), mutedMetrics(muted);
        const QRect inner = r.adjusted(12, 9, -12, -9);
        const int half = inner.width() / 2;
        // The right column takes what its lines need, at most half the row.
        const int right = std::min(half, std::max(mutedMetrics.horizontalAdvance(lines.Book),
                                                  mutedMetrics.horizontalAdvance(lines.When)) + 2);
        const int left = std::max(0, inner.width() - right - 12);
        const int second = inner.top() + strongMetrics.height() + 3;
        const auto draw = [&](const QString& text, const QFont& font, std::string_view color, QRect box, Qt::Alignment align) {
            p->setFont(font);
            p->setPen(window_.Paint(color));
            p->drawText(box, align | Qt::AlignVCenter, QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()));
        };
        draw(lines.Name, strong, "Ink", QRect(inner.left(), inner.top(), left, strongMetrics.height()), Qt::AlignLeft);
        draw(lines.Summary, muted, "Muted", QRect(inner.left(), second, left, mutedMetrics.height()), Qt::AlignLeft);
        // QRect::right() is left + width - 1, hence the 1 added back. With inner starting at 12
        // and 576 wide, right() is 587, so a column of 132 starts at 456 and ends flush with the
        // edge.
        const int rightLeft = inner.right() - right + 1;
        draw(lines.Book, muted, "Muted", QRect(rightLeft, inner.top() + 1, right, strongMetrics.height()), Qt::AlignRight);
        draw(lines.When, muted, "Muted", QRect(rightLeft, second, right, mutedMetrics.height()), Qt::AlignRight);
        p->restore();
    }

private:
    TrashModel& model_;
    WindowServices& window_;
};

}  // namespace

ContactTrashPage::ContactTrashPage(WindowServices& window, OrganizerView& services, JobsView& jobs,
                                   InboxContacts& contacts)
    : window_(window), services_(services), jobs_(jobs), contacts_(contacts),
      restore_(std::make_unique<ContactRestore>(window, services, jobs)) {}

// The dialog belongs to the main window and its callbacks use this page, so it is deleted here if
// it is still there.
ContactTrashPage::~ContactTrashPage() {
    closing_.request_stop();
    if (dialog_) delete dialog_.data();
}

// The trash stays shut during a job, while a contact or event is being saved, and whenever
// EditingIndex is anything but -2.
bool ContactTrashPage::Busy() const {
    return jobs_.ActiveJob() || jobs_.SavingContact || jobs_.SavingEvent || contacts_.EditingIndex != -2;
}

void ContactTrashPage::OpenContactTrash() {
    // The window sits inside the program's main window, which owns the dialog.
    if (!window_.StoreBound() || !window_.Store() || !window_.Surface().window() || dialog_) return;
    // Tells the user here, whereas the same test after loading gives up silently.
    if (Busy()) return window_.Notify(kBusy, true);
    RunInBackground<std::vector<DeletedContact>>(
        &window_.Surface(), [store = window_.Store()] { return store->DeletedContacts(); },
        [this](std::vector<DeletedContact> entries) {
            // Tested again because things may have changed during the load: two quick requests
            // both pass the first test, and the second one to arrive finds the dialog already
            // there.
            if (Busy() || dialog_) return;
            try {
                Build(std::move(entries));
            } catch (const Exception&) {
                window_.Tell(kFailed);
            }
        },
        [this](std::exception_ptr) { window_.Tell(kFailed); }, closing_.get_token());
}

// Creates the State, the controls and the connections, then opens the dialog without waiting for
// its result.
void ContactTrashPage::Build(std::vector<DeletedContact> entries) {
    WindowServices& w = window_;
    auto state = std::make_shared<State>();
    state->Entries = std::move(entries);
    state->Local = w.T("Sur ce PC");
    state->Unconfirmed = w.T("Suppression à vérifier");
    state->Culture = QLocale(QString::fromLatin1(CultureOf(w.Language())));
    // An empty query shows every entry, so the local label is not needed yet.
    state->Rows = Shown(state->Entries, {}, {});

    QWidget* owner = w.Surface().window();
    QDialog* dialog = w.WindowDialog(&w.Surface(), w.T("Corbeille des contacts"), 660);
    dialog->setObjectName("ContactTrashDialog");
    // The height is the main window's less 40, held between 420 and 640: a window 600 high gives
    // 560, one 900 high gives 640.
    dialog->setFixedSize(660, std::clamp(owner->height() - 40, 420, 640));

    QLabel* intro = w.Txt(w.T("Les fiches restent sur ce PC jusqu’à ce que vous vidiez la corbeille. La restauration les "
                              "remet dans leur carnet d’origine."),
                          false, "Muted", 14);
    intro->setWordWrap(true);
    QLineEdit* search = w.Input({}, {}, w.T("Rechercher un contact supprimé"));
    search->setObjectName("DeletedContactSearch");
    state->Count = w.Txt({}, false, "Muted", 13);
    state->Count->setObjectName("DeletedContactCount");
    QAbstractButton* selectAll = w.Cmd(w.T("Tout sélectionner"), [state] {
        if (state->List) state->List->selectAll();
    }, {});
    selectAll->setObjectName("SelectAllDeletedContacts");
    QAbstractButton* deselect = w.Cmd(w.T("Désélectionner"), [state] {
        if (state->List) state->List->clearSelection();
    }, {});
    deselect->setObjectName("DeselectDeletedContacts");
    state->SelectAll = selectAll;
    state->Deselect = deselect;
    // Update shows one of the two buttons at a time, and hides the pair when no row is shown.
    state->Switch = w.Line({selectAll, deselect}, 0);
    QWidget* counts = w.Columns("*,Auto", {state->Count, state->Switch}, 12);
    // The row keeps its height while the switch is hidden, so the list does not move up.
    counts->setMinimumHeight(state->Switch->sizeHint().height());

    auto* list = new QListView;
    list->setObjectName("DeletedContactList");
    // The list is parent to both model and delegate, so the three go together.
    auto* model = new TrashModel(state, list);
    list->setModel(model);
    list->setItemDelegate(new TrashDelegate(*model, w, list));
    // In this mode a plain click adds or removes a row, with no modifier key.
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(QStringLiteral("QListView { background: %1; border: none; }").arg(w.Paint("Paper").name()) +
                        Theme::ScrollBarRules(w.dark() ? ThemeVariant::Dark : ThemeVariant::Light));
    state->List = list;
    // The text can be chosen once: the entries do not change while the dialog is open, so with a
    // filled trash only a search can leave the list without rows.
    state->EmptyText = w.Txt(w.T(state->Entries.empty() ? "La corbeille est vide." : "Aucun résultat."), false, "Muted", 16);
    state->EmptyText->setObjectName("DeletedContactEmpty");
    state->EmptyText->setAlignment(Qt::AlignCenter);
    auto* middle = new QWidget;
    auto* overlay = new QGridLayout(middle);
    overlay->setContentsMargins(0, 0, 0, 0);
    overlay->addWidget(list, 0, 0);
    // Shares the list's grid cell, so the text lies over the list and takes no room of its own.
    overlay->addWidget(state->EmptyText, 0, 0, Qt::AlignCenter);

    // Only opens the question; nothing is erased until it is confirmed and the dialog has closed.
    QAbstractButton* empty = w.DialogButton(w.T("Vider la corbeille"), [this, state] { ConfirmPurge(state); }, "trash", true);
    empty->setObjectName("EmptyContactTrash");
    QAbstractButton* close = w.DialogButton(w.T("Fermer"), [dialog] { dialog->reject(); });
    close->setObjectName("CloseContactTrash");
    QAbstractButton* restore = w.DialogButton(w.T("Restaurer"), [dialog] { dialog->accept(); }, "user");
    restore->setObjectName("RestoreContacts");
    // Drawn faint while nothing is selected: its colours at 0.45 (an opacity effect over the face's
    // style sheet paints it twice over, which Qt refuses).
    for (QWidget* part : restore->findChildren<QWidget*>()) {
        QString sheet = part->styleSheet();
        part->setProperty("fullSheet", sheet);
        for (const char* key : {"Brand", "OnPrimary"}) {
            QColor faint = w.Paint(key);
            faint.setAlphaF(0.45);
            sheet.replace(w.Paint(key).name(), faint.name(QColor::HexArgb), Qt::CaseInsensitive);
        }
        part->setProperty("faintSheet", sheet);
    }
    // Kept apart because Update overwrites hoverSheet while nothing is selected and needs the full
    // one back later.
    restore->setProperty("fullHover", restore->property("hoverSheet"));
    state->Empty = empty;
    state->RestoreButton = restore;

    auto* main = new QWidget;
    auto* bands = new QVBoxLayout(main);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(12);
    bands->addWidget(w.Stack({w.Heading(w.T("Corbeille des contacts"), 23), intro, search, counts}, 12));
    // The only band with a stretch factor, so the list takes the spare height.
    bands->addWidget(middle, 1);
    bands->addWidget(w.Columns("*,*,*", {empty, close, restore}, 12));
    state->Main = main;
    auto* pages = new QStackedWidget;
    pages->addWidget(main);
    state->Pages = pages;
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(pages);

    // The selection is cleared while the old rows still stand, as row numbers would mean other
    // cards afterwards. Update is called by hand because the reset itself sends no selection
    // signal.
    QObject::connect(search, &QLineEdit::textChanged, list, [this, state, model](const QString& text) {
        state->List->clearSelection();
        state->Rows = Shown(state->Entries, text.toStdString(), state->Local.toStdString());
        model->Reset();
        Update(*state);
    });
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, list,
                     [this, state] { Update(*state); });
    // Set before the dialog opens: it blocks a second one, and ConfirmPurge needs it.
    dialog_ = dialog;
    Update(*state);
    w.DressPage(dialog);
    // Runs while the dialog's widgets still exist, which Closed relies on to read the list's
    // selection.
    QObject::connect(dialog, &QDialog::finished, dialog, [this, state](int result) {
        Closed(state, result == QDialog::Accepted);
    });
    // Returns at once; the result comes through finished.
    dialog->open();
}

// Brings everything that depends on the rows or the selection up to date, and may be called at any
// time: it sets all states afresh.
void ContactTrashPage::Update(State& state) const {
    if (!state.List) return;
    const int shown = static_cast<int>(state.Rows.size());
    const int selected = static_cast<int>(state.List->selectionModel()->selectedRows().size());
    // Twelve rows read "12 fiche(s)" with nothing selected and "3 sélectionné(s) sur 12" with
    // three.
    state.Count->setText(selected == 0 ? window_.T("{0} fiche(s)").replace("{0}", state.Culture.toString(shown))
                                       : window_.T("{0} sélectionné(s) sur {1}")
                                             .replace("{0}", state.Culture.toString(selected))
                                             .replace("{1}", state.Culture.toString(shown)));
    state.RestoreButton->setEnabled(selected > 0);
    for (QWidget* part : state.RestoreButton->findChildren<QWidget*>()) {
        const QString sheet = part->property(selected > 0 ? "fullSheet" : "faintSheet").toString();
        // Setting a style sheet makes Qt restyle the widget, so an unchanged one is left alone.
        if (part->styleSheet() != sheet) part->setStyleSheet(sheet);
        // The button's hover puts its face's own sheet back on leaving.
        if (part->objectName() != "DialogButtonFace") continue;
        state.RestoreButton->setProperty("normalSheet", sheet);
        // Without a selection the hover sheet is the faint one too, so pointing at the disabled
        // button does not light it up.
        state.RestoreButton->setProperty("hoverSheet", selected > 0 ? state.RestoreButton->property("fullHover") : sheet);
    }
    state.SelectAll->setVisible(selected == 0);
    state.Deselect->setVisible(selected > 0);
    state.Switch->setVisible(shown > 0);
    state.EmptyText->setVisible(shown == 0);
    // Goes by all entries, not by the rows shown: emptying also covers cards the search hides, so
    // the button stays when a search finds nothing.
    state.Empty->setVisible(!state.Entries.empty());
}

void ContactTrashPage::ConfirmPurge(const std::shared_ptr<State>& state) {
    WindowServices& w = window_;
    if (!state->Pages || !dialog_) return;
    // The page is built at the first request and used again after a cancel.
    if (!state->Confirmation) {
        QLabel* text = w.Txt(w.T("Les {0} fiches de tous les carnets, y compris celles masquées par la recherche, seront "
                                 "définitivement effacées de ce PC.")
                                 .replace("{0}", state->Culture.toString(static_cast<qlonglong>(state->Entries.size()))),
                             false, "Ink", 14);
        text->setWordWrap(true);
        QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [state] {
            // Goes back to the list with its search and selection untouched.
            if (state->Pages && state->Main) state->Pages->setCurrentWidget(state->Main);
        });
        cancel->setObjectName("CancelEmptyContactTrash");
        QPointer<QDialog> dialog = dialog_;
        QAbstractButton* confirm = w.DialogButton(w.T("Vider"), [state, dialog] {
            // Must come before accept, which emits finished and so runs Closed straight away.
            state->EmptyRequest = true;
            if (dialog) dialog->accept();
        }, "trash", true);
        confirm->setObjectName("ConfirmEmptyContactTrash");
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(w.Stack({w.Heading(w.T("Vider toute la corbeille ?"), 22), text}, 14));
        layout->addStretch(1);
        layout->addWidget(w.Columns("*,*", {cancel, confirm}, 12));
        state->Confirmation = page;
        state->Pages->addWidget(page);
        // This page is made after Build dressed the dialog, so it is dressed on its own.
        w.DressPage(page);
    }
    state->Pages->setCurrentWidget(state->Confirmation);
}

void ContactTrashPage::Closed(const std::shared_ptr<State>& state, bool positive) {
    // Only a confirmed dialog acts, and only while no contacts job started meanwhile.
    if (!positive || jobs_.ActiveJob()) return;
    const auto& store = window_.Store();
    if (!store) return;
    // Comes before the selection: rows still selected when the purge was confirmed are erased with
    // the rest, not restored.
    if (state->EmptyRequest) {
        std::vector<std::int64_t> ids;
        // Takes the ids loaded at opening, so a card that reached the trash since then is not
        // erased unseen.
        for (const DeletedContact& entry : state->Entries) ids.push_back(entry.Id);
        try {
            store->PurgeContacts(ids);
        } catch (const Exception&) {
            return window_.Tell(kFailed);
        }
        // Reached only after a successful purge; a failure has returned with its message and shows
        // no completion notice.
        contacts_.RebuildNavigation();
        jobs_.FinishJob("Corbeille vidée", false);
        return;
    }
    std::vector<DeletedContact> selected = state->Selected();
    // Selected also returns nothing when the list is gone, so no job starts then.
    if (selected.empty()) return;
    try {
        // The catch below covers only failures thrown while the job starts; those of later
        // background steps end in the job's own notice.
        restore_->RestoreContacts(std::move(selected));
    } catch (const Exception&) {
        window_.Tell(kFailed);
    }
}

}  // namespace tarnwick
