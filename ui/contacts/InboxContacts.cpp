/*
 * Builds the contacts page and its menu over a person list that lives in the organizer's services.
 * Drawing the page binds the store if it changed, routes to the directory, the grouped view or the
 * flat list, and for the list makes fresh widgets and ends in Refilter, which turns book, tab,
 * query and sort order into rows. SelectStep then fills the pane from the selection. Rows are
 * indexes into the shared list, so a change to that list must be followed by Refilter. While code
 * changes the selection in several moves, guard_ holds SelectStep back until one explicit call.
 */
#include "contacts/InboxContacts.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QApplication>
#include <QBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <source_location>

#include "calendar/OrganizerDrawer.h"
#include "accounts/GoogleMail.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "calendar/CalendarSources.h"
#include "contacts/CardPhoto.h"
#include "contacts/ContactEditor.h"
#include "contacts/ContactPictures.h"
#include "contacts/ContactText.h"
#include "contacts/SamplePeople.h"
#include "diagnostics/DiagnosticLog.h"
#include "layout/EmptyLayout.h"
#include "layout/SenderBadge.h"
#include "layout/TextBlock.h"
#include "layout/Skeleton.h"
#include "shell/Background.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/Header.h"
#include "store/SampleMail.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {
namespace {

constexpr int kRowHeight = 60;
// The avatar's size and left offset serve the painting as well as the hit tests in PressOnList and
// eventFilter; changing them here moves the picture and its click area together.
constexpr int kAvatar = 39;
constexpr int kAvatarLeft = 12;
constexpr int kDot = 10;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The list's rows: indexes into the window's person list, in the order the Filter step chose. Photos
// arrive from the window's cache and repaint their row.
class PeopleModel : public QAbstractListModel {
public:
    // The photo callback is not told which card arrived, so it reports the whole range of rows as
    // changed.
    PeopleModel(const std::vector<Person>& people, ContactPhotos& photos, QObject* parent)
        : QAbstractListModel(parent), people_(people),
          photos_(photos, this, [this] { emit dataChanged(index(0), index(rowCount({}) - 1)); }) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        const Person* person = At(index.row());
        if (!person) return {};
        if (role == Qt::DisplayRole) return Qs(person->Name);
        return {};
    }
    // Takes person-list indexes already filtered and sorted. A model reset drops the view's
    // selection and current row, so the caller has to save them before and put them back after.
    void Reset(std::vector<int> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<int>& Rows() const { return rows_; }
    // Gives null for a row outside the list and for an index past the end of a person list that
    // has shrunk. An index that is still in range after the list was rebuilt names whoever stands
    // there now, which this check cannot notice.
    const Person* At(int row) const {
        if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
        const int index = rows_[static_cast<std::size_t>(row)];
        return index >= 0 && index < static_cast<int>(people_.size()) ? &people_[static_cast<std::size_t>(index)] : nullptr;
    }
    // The row's decoded photo, asked for once per card; none while decoding or without one.
    QPixmap Photo(int row) {
        const Person* person = At(row);
        return person ? photos_.Photo(person->Card, rows_.size()) : QPixmap();
    }

private:
    // A reference, not a copy: the vector must outlive the model, and changes to it show through
    // at once, before any reset.
    const std::vector<Person>& people_;
    RowPhotos photos_;
    std::vector<int> rows_;
};

namespace {

// One row: the avatar (the circle or photo, with the round check mark when chosen), the name above the
// book's dot and the address, and the star.
class PersonDelegate : public QStyledItemDelegate {
public:
    // Both callbacks are asked at paint time, so entering choosing mode or a new book colour needs
    // a repaint and no new delegate.
    PersonDelegate(PeopleModel& model, WindowServices& window, std::function<bool()> choosing,
                   std::function<QColor(int source)> tint, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), window_(window), choosing_(std::move(choosing)),
          tint_(std::move(tint)) {}

    // The same height for any row; the list's uniform item sizes rely on it.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kRowHeight}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Person* person = model_.At(index.row());
        if (!person) return;
        p->save();
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) p->fillRect(r, window_.Paint("Selected"));
        p->setPen(window_.Paint("Line"));
        p->drawLine(r.bottomLeft(), r.bottomRight());
        // Centred in the row: with a height of 60 the circle starts (60 - 39) / 2 = 10.5 pixels
        // below the top.
        const QRectF avatar(r.left() + kAvatarLeft, r.top() + (r.height() - kAvatar) / 2.0, kAvatar, kAvatar);
        const CircleColours colours = CircleColoursOf(AvatarVariant(person->Name));
        QFont initials = option.font;
        // Adding 0.5 before the cast rounds to the nearest pixel: 39 * 0.36 + 0.5 = 14.54 gives
        // 14.
        initials.setPixelSize(static_cast<int>(kAvatar * 0.36 + 0.5));
        SenderBadge::Paint(*p, avatar, QColor(colours.Background), QColor(colours.Ink), ContactInitials(person->Name),
                           initials, model_.Photo(index.row()));
        // The check disc is painted after the avatar and covers it, photo included. Outside
        // choosing mode a selected row shows its background colour alone.
        if (selected && choosing_()) {
            p->setRenderHint(QPainter::Antialiasing);
            p->setBrush(window_.Paint("Accent"));
            p->setPen(Qt::NoPen);
            p->drawEllipse(avatar);
            QFont check = option.font;
            check.setPixelSize(18);
            p->setFont(check);
            p->setPen(Qt::white);
            p->drawText(avatar, Qt::AlignCenter, QString::fromUtf8("✓"));
        }
        // For a row starting at 0 the text begins at 12 + 39 + 12 = 63. The star's 24 pixels come
        // off the text width only when there is a star, so other names can run further before they
        // are cut.
        const int textLeft = static_cast<int>(avatar.right()) + 12;
        const int starWidth = person->Star ? 24 : 0;
        const QRect text(textLeft, r.top() + 10, r.right() - textLeft - starWidth - 8, r.height() - 20);
        QFont name = option.font;
        name.setPixelSize(15);
        name.setWeight(QFont::DemiBold);
        p->setFont(name);
        p->setPen(window_.Paint("Ink"));
        const QFontMetrics nameMetrics(name);
        p->drawText(QRect(text.left(), text.top(), text.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nameMetrics.elidedText(Qs(person->Name), Qt::ElideRight, text.width()));
        QFont line = option.font;
        line.setPixelSize(13);
        p->setFont(line);
        p->setPen(window_.Paint("Muted"));
        const QFontMetrics lineMetrics(line);
        const int lineTop = text.top() + nameMetrics.height() + 2;
        // The book's dot, then the address.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(tint_(person->Source()));
        p->drawEllipse(QRectF(text.left(), lineTop + (lineMetrics.height() - kDot) / 2.0, kDot, kDot));
        // Going back to the saved state brings the muted pen and its font back for the address;
        // without it the address would be drawn with no pen and not appear.
        p->restore();
        const int addressLeft = text.left() + kDot + 6;
        // In a very narrow row the dot can use up the whole text width; the floor of 0 keeps the
        // width from going negative.
        const int addressWidth = std::max(0, text.right() - addressLeft);
        p->drawText(QRect(addressLeft, lineTop, addressWidth, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    lineMetrics.elidedText(Qs(person->Address), Qt::ElideRight, addressWidth));
        if (person->Star) {
            p->setPen(QColor("#DB941C"));
            p->setFont(name);
            p->drawText(QRect(r.right() - starWidth - 8, r.top(), starWidth, r.height()), Qt::AlignCenter,
                        QString::fromUtf8("★"));
        }
        p->restore();
    }

private:
    PeopleModel& model_;
    WindowServices& window_;
    std::function<bool()> choosing_;
    std::function<QColor(int)> tint_;
};

}  // namespace

// The editor is given features_.services and features_.jobs from the member, because the parameter
// has been moved from by then. The features_ member must therefore stay declared before editor_ in
// the class.
InboxContacts::InboxContacts(WindowServices& window, ContactsFeatures features)
    : window_(window), features_(std::move(features)), photos_(std::make_unique<ContactPhotos>()),
      editor_(std::make_unique<ContactEditor>(window, features_.services, features_.jobs, *this)) {
    photos_->SetLog(&window_.Log());
}

// Defaulted here, where ContactPhotos and ContactEditor are complete types, as deleting them
// through their unique_ptr requires.
InboxContacts::~InboxContacts() = default;

namespace {

// A missing preference counts as not removed, and so does a stored 0.
bool MeRemoved(const std::map<std::string, std::int32_t>& preferences) {
    const auto removed = preferences.find("me_removed");
    return removed != preferences.end() && removed->second != 0;
}

}  // namespace

std::vector<Person>& InboxContacts::People() { return features_.services.People; }
const std::vector<Person>& InboxContacts::People() const { return features_.services.People; }

// Starts the person list again for the store now bound. The clear drops the rows of account books
// too, not just the local ones. The store's address is noted before anything can fail, so a null
// or unreadable store is not bound again at the next drawing.
void InboxContacts::BindLive() {
    const auto& store = window_.Store();
    boundStore_ = store.get();
    People().clear();
    if (!store) return;
    std::vector<LocalContact> local;
    try {
        local = store->LocalContacts();
    } catch (const Exception&) {
        // An unreadable table leaves the list to the books.
    }
    // Passing false for needsAccount lets the user's own row appear even before any account
    // exists, unlike in RebuildLocalRows.
    PutLocalRows(local, MeRemoved(window_.StoredPreferences()), false);
}

// Reads the local contacts in the background and swaps them into the list. The callback done is
// run without a store (at once), after a read and after a failure, so a caller can put its
// follow-up there.
void InboxContacts::RebuildLocalRows(std::function<void()> done) {
    const std::shared_ptr<AccountCache> store = window_.StoreBound() ? window_.Store() : nullptr;
    if (!store) return done();
    struct Read {
        std::vector<LocalContact> Local;
        bool MeRemoved = false;
    };
    // The task holds its own shared_ptr to the store, which keeps the store alive for the read
    // even if the window changes to another one meanwhile.
    RunInBackground<Read>(
        &window_.Surface(),
        [store] {
            // The preference is read again: another device may have removed the user's card.
            return Read{store->LocalContacts(), MeRemoved(store->LoadPreferences())};
        },
        [this, store, done](Read read) {
            // Rows read from a store that is no longer the window's are dropped, as they would mix
            // one store's contacts into another's list; done still runs.
            if (window_.Store() == store) PutLocalRows(read.Local, read.MeRemoved, true);
            done();
        },
        [this, done](std::exception_ptr failure) {
            // The rows shown stay; the next change or binding builds them again.
            window_.Log().Diagnostic("contacts.rebuild", failure, std::nullopt, std::source_location::current());
            done();
        });
}

// Replaces the rows that have no account and leaves those of the account books in place behind
// them. When the number of local rows changes, the account rows shift: going from two local rows
// to three moves the person at index 5 to index 6, so indexes kept from before no longer fit.
void InboxContacts::PutLocalRows(const std::vector<LocalContact>& local, bool meRemoved, bool needsAccount) {
    std::vector<Person>& people = People();
    std::erase_if(people, [](const Person& person) { return !person.Account.has_value(); });
    std::vector<Person> rows;
    // A stored card with the id "me" stands for the user, so no second row is made up beside it.
    const bool meStored =
        std::any_of(local.begin(), local.end(), [](const LocalContact& c) { return std::get<0>(c) == "me"; });
    // The made-up row needs three things: no stored "me" card, no recorded removal and, when
    // needsAccount is set, at least one account. It takes the first account's address, or stays
    // without one.
    if (!meStored && !meRemoved && !(needsAccount && window_.Accounts().empty())) {
        Person me;
        me.Name = window_.T("Moi").toStdString();
        if (!window_.Accounts().empty()) me.Address = window_.Accounts().front().Address;
        me.LocalId = "me";
        rows.push_back(std::move(me));
    }
    for (const auto& [id, card, star] : local)
        rows.push_back(Person{card.Display(), card.Summary(), star, std::nullopt, card, id});
    // Inserting at the front keeps the user's made-up row at index 0, followed by the local
    // contacts in the store's order, then the account rows.
    people.insert(people.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

// Uses the mail list's width when the window supplies one, else two fifths of the space. The
// multiplication comes first because the division is between integers: 999 * 2 / 5 is 399, while 2
// / 5 alone would be 0.
int InboxContacts::ContactListWidth(int available) const {
    if (window_.Narrow()) return available * 2 / 5;
    return features_.mailListWidth ? static_cast<int>(features_.mailListWidth()) : available * 2 / 5;
}

// Passes events to the callback with the number of their calendar, local events first, then those
// of the accounts. Nothing is passed while no store is bound.
void InboxContacts::Calendars(const std::function<void(int, const CalendarFile&)>& each) const {
    const std::shared_ptr<AccountCache>& store = window_.Store();
    if (!window_.StoreBound() || !store) return;
    for (const auto& [event, calendar] : store->LocalCalendarEvents()) each(calendar, event);
    for (const auto& [key, state] : features_.services.Sources().Services) {
        const auto [account, kind] = key;
        // Skips services that are not calendars, negative account numbers, remote sources, and
        // calendars that have no state or are not both enabled and chosen.
        if (kind != organizer::kCalendars || account < 0 || organizer::RemoteSource(account) || !state ||
            !state->Enabled || !state->Chosen)
            continue;
        for (const DavEntry& item : state->Items)
            if (item.Event) each(account, *item.Event);
    }
}

// Person-list indexes in the order shown, not list positions; empty as long as no list has been
// built.
std::vector<int> InboxContacts::ListedRows() const { return model_ ? model_->Rows() : std::vector<int>{}; }

QWidget* InboxContacts::DrawerButton() {
    return OrganizerDrawerButton(window_, "ContactsDrawer", features_.setDrawerOpen, features_.layoutPanels);
}

// Builds the four filter tabs and, below them, the select-all command. A click on a tab changes
// the filter in place: it restyles the tabs and filters again without drawing the page anew.
QWidget* InboxContacts::FilterTabs() {
    struct Tab {
        ContactFilter filter;
        const char* member;
        const char* label;
        const char* tip;
    };
    static const Tab tabs[] = {
        {ContactFilter::All, "All", "Tous", "Tous les contacts du carnet"},
        {ContactFilter::Business, "Business", "Entreprise", "Entreprise renseignée ou coordonnées professionnelles"},
        {ContactFilter::Personal, "Personal", "Privé", "Coordonnées personnelles ou aucune indication professionnelle"},
        {ContactFilter::Favorites, "Favorites", "Favoris", "Contacts marqués d’une étoile"},
    };
    std::vector<QWidget*> items;
    // Shared by the four click handlers and filled while they are being made, so by the time of a
    // click each handler sees all the tabs. The QPointers turn null if a button is deleted first,
    // hence the test in the loop.
    auto buttons = std::make_shared<std::vector<QPointer<QAbstractButton>>>();
    for (const Tab& tab : tabs) {
        QAbstractButton* button = window_.Cmd(window_.T(tab.label), {}, "tab");
        button->setObjectName(QString("ContactFilter") + tab.member);
        button->setToolTip(window_.T(tab.tip));
        button->setProperty("class", tab.filter == Filter ? "tab active" : "tab");
        const ContactFilter filter = tab.filter;
        QObject::connect(button, &QAbstractButton::clicked, button, [this, filter, buttons, button] {
            if (filter == Filter) return;
            Filter = filter;
            for (const auto& other : *buttons)
                if (other) {
                    // Changing the class property does not restyle a button by itself; DressPage
                    // is called on each to apply it.
                    other->setProperty("class", other == button ? "tab active" : "tab");
                    window_.DressPage(other);
                }
            // The menu is rebuilt as well because its highlight depends on the filter: with all
            // books on show, picking the favourites tab moves the highlight from the row of all
            // contacts to the favourites row.
            Refilter();
            RebuildNavigation();
        });
        buttons->push_back(button);
        items.push_back(button);
    }
    QAbstractButton* all = window_.Cmd(window_.T("Tout sélectionner"), [this] { SelectAll(false); }, "selectAll");
    all->setObjectName("SelectAllContacts");
    all->setToolTip(window_.T("Tout sélectionner · Ctrl+A"));
    // An empty widget for the stretching fifth column, which keeps the four tabs together at the
    // left.
    items.push_back(new QWidget);
    // Beside the four tabs it would squeeze them in a list column; it stands on its own line.
    return window_.Stack({window_.Columns("Auto,Auto,Auto,Auto,*", items, 4),
                          window_.Columns("*,Auto", {new QWidget, all}, 0)},
                         2);
}

// Returns the page for the present state; a drawing makes new widgets and takes query, filter,
// book and remembered person from the fields. Order matters: the store is bound before the person
// list is used, the book is checked before filtering, and the widgets exist before Refilter runs.
QWidget* InboxContacts::ContactsPage() {
    WindowServices& w = window_;
    // Compares the store with the one last bound, so a plain redraw keeps the list as it is and a
    // new store, or its loss, loads it again.
    if (w.Store().get() != boundStore_) BindLive();
    // The sample people are put in only when there is no store and the list is empty, so changes
    // made to them in a demonstration survive a redraw.
    if (!w.Store() && w.Options().DemoMode && People().empty()) People() = SamplePeople();
    // Routing: an account's directory while its Google session may read it, the grouped view, else the
    // list, where a vanished book (or the grouped view without a store) shows every book.
    if (DirectoryAccount) {
        const auto secret = w.Unlocked().find(*DirectoryAccount);
        if (hooks.DirectoryPage && secret != w.Unlocked().end() && GoogleMail::HasDirectory(&secret->second))
            if (QWidget* directory = hooks.DirectoryPage(*DirectoryAccount)) {
                RebuildNavigation();
                if (w.Surface().width() >= 1060 || FixedSidebar()) return directory;
                return w.Bands("Auto,*", {DrawerButton(), directory});
            }
        // The session may no longer read the directory, or the hook gave no page. ContactSource
        // still holds the smallest int that the menu's directory row put there; as no book has
        // that number, the check further down turns it into -2 and the list shows every book.
        DirectoryAccount.reset();
    }
    if (w.StoreBound() && w.Store() && ContactSource == -3 && hooks.GroupedContactsPage)
        if (QWidget* grouped = hooks.GroupedContactsPage()) {
            RebuildNavigation();
            return grouped;
        }
    const CalendarSources sources(features_.services.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                                  w.Language(), true);
    const std::vector<int> shown = sources.Shown();
    if (ContactSource != -2 && std::find(shown.begin(), shown.end(), ContactSource) == shown.end()) ContactSource = -2;
    // Only the books on show get a colour; Tint answers with the accent colour for any other
    // number.
    tints_.clear();
    for (int id : shown) tints_[id] = w.Paint(sources.Tint(id));
    // The demonstration's books are the sample mailboxes': their dots take the mailboxes' colours.
    if (!w.Store() && w.Options().DemoMode)
        for (int mailbox = 0; mailbox < SampleMail::kMailboxes; ++mailbox) {
            Header sample;
            sample.Account = mailbox;
            // emplace leaves a colour alone that the loop above has already set for the same
            // number.
            tints_.emplace(mailbox, w.Paint(sample.Color()));
        }
    // The value -2 stands for no editor open; anything else counts as editing.
    const bool editing = EditingIndex != -2;
    // The list about to be made has no selection yet, so choosing mode, the guard and the range
    // anchor from the former list must not carry over.
    choosing_ = false;
    guard_ = false;
    anchor_ = -1;

    // Search bar.
    search_ = w.Input(Qs(ContactQuery), {}, w.T("Rechercher un contact"));
    search_->setObjectName("ContactSearch");
    auto focusSearch = [this] {
        if (!search_) return;
        search_->setFocus();
        search_->selectAll();
    };
    QAbstractButton* glass = w.Symbol("search", w.T("Rechercher un contact"), focusSearch);
    QAbstractButton* hint = w.Cmd("Ctrl K", focusSearch, "hint");
    QWidget* searchBar = w.Columns("Auto,*,Auto", {glass, search_, hint}, 6);
    searchBar->setObjectName("ContactSearchBox");
    searchBar->setProperty("class", "searchBar");
    QObject::connect(search_, &QLineEdit::textChanged, search_, [this](const QString& text) {
        // Text equal to the query already in force is ignored, which saves a pass over the whole
        // person list.
        if (text.toStdString() == ContactQuery) return;
        ContactQuery = text.toStdString();
        Refilter();
    });

    // Header, or the selection bar while several rows are chosen.
    QLabel* title = w.Heading(w.T("Contacts"), 19);
    title->setObjectName("ContactTitle");
    count_ = w.Txt("0", false, "Muted", 13);
    count_->setObjectName("ContactCount");
    // Filters the rows at hand first, so the list answers at once, and then asks the organizer for
    // a refresh.
    QAbstractButton* refresh = w.Cmd(QString::fromUtf8("↻"), [this] {
        Refilter();
        features_.services.RefreshActiveOrganizer();
    }, "ghost");
    refresh->setObjectName("RefreshContacts");
    refresh->setToolTip(w.T("Actualiser les contacts"));
    QAbstractButton* sort = w.Symbol("filter", w.T("Inverser le tri"), [this] {
        SortInverted = !SortInverted;
        Refilter();
    });
    sort->setObjectName("SortContacts");
    sort->setToolTip(w.T("Inverser le tri"));
    QAbstractButton* create = w.Symbol("plus", w.T("Nouveau contact"), [this] { editor_->EditPerson(-1); });
    create->setObjectName("NewContact");
    create->setToolTip(w.T("Nouveau contact"));
    header_ = w.Columns("*,Auto,Auto,Auto,Auto", {title, count_, create, refresh, sort}, 8);
    // Switches between all rows and none while staying in choosing mode; SelectAll, by contrast,
    // leaves that mode when its button is pressed with everything chosen.
    toggleAll_ = w.Cmd(w.T("Tout sélectionner"), [this] {
        if (!list_ || !model_) return;
        if (SelectedListRows().size() == model_->Rows().size() && !model_->Rows().empty()) list_->clearSelection();
        else list_->selectAll();
    }, "ghost");
    toggleAll_->setObjectName("ToggleAllContacts");
    selectedCount_ = w.Txt("", false, "Muted", 13);
    selectedCount_->setObjectName("ChosenContacts");
    QAbstractButton* finish = w.Cmd(w.T("Terminer"), [this] { Choose(false); }, "ghost");
    finish->setObjectName("FinishChoosing");
    selectionBar_ = w.Columns("*,Auto,Auto", {toggleAll_, selectedCount_, finish}, 8);
    // Header and selection bar share one place in the column; SelectStep shows one and hides the
    // other.
    selectionBar_->hide();
    QWidget* heads = w.Stack({header_, selectionBar_}, 0);

    filterRow_ = FilterTabs();

    list_ = new QListView;
    list_->setObjectName("ContactList");
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    // Model and delegate are children of the list and are deleted with it.
    model_ = new PeopleModel(People(), *photos_, list_);
    list_->setModel(model_);
    list_->setItemDelegate(new PersonDelegate(*model_, w, [this] { return choosing_; },
                                              [this](int source) { return Tint(source); }, list_));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list_, &QWidget::customContextMenuRequested, list_, [this](const QPoint& at) { OpenContextMenu(at); });
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, w.Paint("Paper"));
    list_->setPalette(palette);
    // Two filters are needed because mouse presses and tooltips are delivered to the viewport,
    // while keys go to the list itself.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    // Code that sets guard_ calls SelectStep itself when it has finished, or has its caller do so;
    // a change by the user goes straight through.
    QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, list_, [this] {
        if (!guard_) SelectStep();
    });

    QWidget* left = w.Bands("Auto,Auto,Auto,*", {w.Space(searchBar, 12, 10), w.Space(heads, 14, 4),
                                                 w.Space(filterRow_, 12, 6), list_});
    left->setObjectName("ContactListColumn");
    // While a card is being edited the whole left column is disabled, so neither the selection nor
    // the filter can be changed by hand under the editor.
    left->setEnabled(!editing);

    right_ = new QWidget;
    right_->setObjectName("ContactPane");
    new QVBoxLayout(right_);
    right_->layout()->setContentsMargins(0, 0, 0, 0);

    QWidget* page = new QWidget;
    // A phone-wide window puts the pane under the list, shown only when it has something to say.
    QBoxLayout* columns = w.Narrow() ? static_cast<QBoxLayout*>(new QVBoxLayout(page)) : new QHBoxLayout(page);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(left, 2);
    columns->addWidget(right_, 3);
    if (!w.Narrow()) {
        // The column never gets narrower than 300: two fifths of a 1000-pixel surface give 400,
        // those of a 700-pixel one give 280, which is raised to 300. A stretch of 0 then leaves
        // the remaining width to the pane.
        left->setFixedWidth(std::max(300, ContactListWidth(w.Surface().width())));
        columns->setStretch(0, 0);
    }
    page->setObjectName("ContactsPage");

    // Comes after the list, the bars and the pane are in place, since it ends in SelectStep, which
    // writes to all of them.
    Refilter();
    RebuildNavigation();
    if (w.Surface().width() >= 1060 || (features_.fixedSidebar && features_.fixedSidebar())) return page;
    return w.Bands("Auto,*", {DrawerButton(), page});
}

// Rebuilds the rows from the person list and restores the selection as far as its people are still
// listed. Does nothing until a list exists. The range anchor is dropped because it is a row number
// of the old order.
void InboxContacts::Refilter() {
    if (!list_ || !model_) return;
    anchor_ = -1;
    // Several chosen people are remembered by key, as their rows, and after a change to the list
    // their indexes, may be different.
    std::set<PersonKey> before;
    const std::vector<int> selectedBefore = SelectedListRows();
    for (int row : selectedBefore)
        if (const Person* p = model_->At(row)) before.insert(ContactKey(*p));
    // The reset and the new selection would otherwise run SelectStep in between, on a
    // half-restored selection, and rebuild the pane more than once.
    guard_ = true;
    const std::vector<Person>& people = People();
    const PersonSearch search(ContactQuery);
    std::vector<const Person*> passing;
    std::vector<int> indexes;
    for (std::size_t i = 0; i < people.size(); ++i) {
        const Person& p = people[i];
        if (ContactSource != -2 && p.Source() != ContactSource) continue;
        if (!MatchesContactFilter(p, Filter) || !search.Matches(p)) continue;
        // Both vectors grow together, so a position in passing is also the position of that
        // person's index in indexes. The pointers hold because the person list is not changed
        // during this pass.
        passing.push_back(&p);
        indexes.push_back(static_cast<int>(i));
    }
    std::vector<int> rows;
    rows.reserve(indexes.size());
    // OrderPeople returns positions in passing, which are mapped back to person-list indexes: if
    // people 4, 7 and 9 pass and the order is 2, 0, 1, the rows become 9, 4, 7.
    for (std::size_t at : OrderPeople(passing, CultureOf(window_.Language()), SortInverted)) rows.push_back(indexes[at]);
    model_->Reset(std::move(rows));
    std::vector<int> reselect;
    // If two rows were selected outside choosing mode and the filter leaves one of them, one row
    // is selected again and the pane goes from the summary to that person's card.
    if (choosing_ || selectedBefore.size() > 1) {
        for (int row = 0; row < static_cast<int>(model_->Rows().size()); ++row)
            if (before.contains(ContactKey(*model_->At(row)))) reselect.push_back(row);
    } else {
        // A single selection is restored from the remembered person. If the filter hides that
        // person nothing is selected, and SelectStep then sets the remembered index to -1, unless
        // a card is being edited; clearing the query afterwards does not select the person again.
        const int remembered = SelectedPersonIndex();
        const auto& listed = model_->Rows();
        if (const auto at = std::find(listed.begin(), listed.end(), remembered); remembered >= 0 && at != listed.end())
            reselect.push_back(static_cast<int>(at - listed.begin()));
    }
    SelectListRows(reselect);
    guard_ = false;
    if (!reselect.empty()) list_->scrollTo(model_->index(reselect.front()));
    SelectStep();
}

// The selection model gives no promise about order, so the rows are sorted to follow the list from
// top to bottom.
std::vector<int> InboxContacts::SelectedListRows() const {
    std::vector<int> rows;
    if (!list_) return rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Replaces the selection in one step; an empty vector clears it. A single row also becomes the
// current one, with NoUpdate so that this does not touch the selection.
void InboxContacts::SelectListRows(const std::vector<int>& rows) {
    QItemSelection selection;
    for (int row : rows) selection.select(model_->index(row), model_->index(row));
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (rows.size() == 1)
        list_->selectionModel()->setCurrentIndex(model_->index(rows.front()), QItemSelectionModel::NoUpdate);
}

// Brings the counts, the two bars and the pane in line with the selection. The pane is emptied and
// built again on each call, so callers that change several rows hold it back with guard_.
void InboxContacts::SelectStep() {
    if (!list_ || !model_ || !right_) return;
    WindowServices& w = window_;
    const std::vector<int> chosen = SelectedListRows();
    const bool multiple = choosing_ || chosen.size() > 1;
    const bool editing = EditingIndex != -2;
    const int listed = static_cast<int>(model_->Rows().size());
    count_->setText(QString::number(listed));
    if (multiple) {
        const bool everything = listed > 0 && static_cast<int>(chosen.size()) == listed;
        // The command draws its text in its own label; the button's text would be painted over it.
        const QString text = w.T(everything ? "Désélectionner tout" : "Tout sélectionner");
        if (auto* label = toggleAll_->findChild<QLabel*>()) label->setText(text);
        toggleAll_->setAccessibleName(text);
        selectedCount_->setText(QString::number(chosen.size()) + " / " + QString::number(listed));
    }
    // Editing wins over a multiple selection: the normal header stays and the pane holds the
    // editor.
    selectionBar_->setVisible(multiple && !editing);
    header_->setVisible(!(multiple && !editing));

    EmptyLayout(right_->layout());
    QWidget* content = nullptr;
    // The pane's content keeps its own height at the top of the scrolled area; a short card or editor
    // tab would otherwise spread its rows over the whole pane.
    const auto scrolled = [&w](QWidget* inner) { return w.Scroll(w.Bands("Auto,*", {w.Space(inner, 24, 22), new QWidget})); };
    if (multiple && !editing && hooks.SelectionSummary) {
        std::vector<Person> rows;
        for (int row : chosen) rows.push_back(*model_->At(row));
        content = hooks.SelectionSummary(rows);
    } else if (multiple && !editing) {
        // Without the window's summary, the count of chosen rows.
        QLabel* summary = w.Heading(QString::number(chosen.size()) + " / " + QString::number(listed), 25);
        summary->setObjectName("ContactSelectionSummary");
        content = scrolled(summary);
    } else if (editing) {
        content = scrolled(editor_->Editor());
    } else if (chosen.size() == 1) {
        // A chosen row is a position in the list; the model translates it into the person-list
        // index, which is what gets remembered.
        const int index = model_->Rows()[static_cast<std::size_t>(chosen.front())];
        SetSelectedPersonIndex(index);
        content = scrolled(editor_->ContactDetails(People()[static_cast<std::size_t>(index)], std::clamp(index, 0, 5)));
    } else {
        // Also forgets the remembered person, so a later Refilter has nobody to select. The
        // branches for several rows and for editing leave that memory alone.
        SetSelectedPersonIndex(-1);
        // Three cases: rows are listed but none is selected; nothing is listed without a query,
        // for instance under an empty tab; nothing is listed because of the query.
        const char* text = listed > 0 ? "Sélectionnez un contact"
                                      : ContactQuery.empty() ? "Aucun contact" : "Aucun résultat";
        QLabel* label = w.Txt(w.T(text), false, "Muted", 15);
        label->setObjectName("ContactEmptyState");
        label->setAlignment(Qt::AlignCenter);
        QWidget* empty = w.Stack({w.Icon("user", "Muted", 36), label}, 8);
        content = w.Mid(empty);
    }
    right_->layout()->addWidget(content);
    w.DressPage(content);
    // In the narrow layout the pane sits under the list and is hidden as long as nothing is
    // chosen, unless a card is edited or the list is empty and its message has to be seen.
    if (w.Narrow()) right_->setVisible(editing || !chosen.empty() || listed == 0);
}

// Enters or leaves choosing mode, in which a click adds or removes a row. Entering starts with no
// row chosen. Leaving returns to the person remembered from before, which still works because
// SelectStep does not change that memory while choosing.
void InboxContacts::Choose(bool on) {
    if (!list_) return;
    choosing_ = on;
    guard_ = true;
    list_->setProperty("class", on ? "choosing" : "");
    list_->setSelectionMode(on ? QAbstractItemView::MultiSelection : QAbstractItemView::ExtendedSelection);
    list_->clearSelection();
    if (!on && model_->rowCount({}) > 0) {
        anchor_ = -1;
        const int remembered = SelectedPersonIndex();
        const auto& listed = model_->Rows();
        if (const auto at = std::find(listed.begin(), listed.end(), remembered); remembered >= 0 && at != listed.end())
            SelectListRows({static_cast<int>(at - listed.begin())});
    }
    guard_ = false;
    // The check marks depend on the mode and not just on the selection, so the rows are repainted
    // even where their selection did not change.
    list_->viewport()->update();
    SelectStep();
}

// Returns whether it used the key, so that the caller can give Escape another meaning when
// choosing mode is off.
bool InboxContacts::Escape() {
    if (!choosing_ || !list_) return false;
    Choose(false);
    return true;
}

// From the button this is a switch: pressed again with everything chosen, it leaves choosing mode.
// From Ctrl+A it always ends with all rows chosen.
void InboxContacts::SelectAll(bool fromKey) {
    if (!list_ || !model_) return;
    const bool everything = !model_->Rows().empty() && SelectedListRows().size() == model_->Rows().size();
    if (!fromKey && choosing_ && everything) return Choose(false);
    // Entering the mode clears the selection, so it has to happen before selectAll.
    if (!choosing_) Choose(true);
    list_->selectAll();
    list_->setFocus();
}

QColor InboxContacts::Tint(int source) const {
    const auto found = tints_.find(source);
    return found != tints_.end() ? found->second : window_.Paint("Accent");
}

QWidget* InboxContacts::SourceDot(std::string_view tint) const { return SourceDot(window_, tint); }

QWidget* InboxContacts::SourceDot(const Builders& builders, std::string_view tint) {
    // The box's style names it: it keeps its object name.
    QWidget* dot = builders.Box(nullptr, tint, false, 0, kDot / 2);
    dot->setFixedSize(kDot, kDot);
    dot->setAccessibleName("SourceDot");
    return dot;
}

// The position is in viewport coordinates, as both indexAt and mapToGlobal on the viewport expect.
// No menu opens during editing, without the window's hook or beside the rows.
void InboxContacts::OpenContextMenu(const QPoint& at) {
    if (!list_ || !model_ || EditingIndex != -2 || !hooks.ContactOptions) return;
    const QModelIndex pressed = list_->indexAt(at);
    if (!pressed.isValid() || !model_->At(pressed.row())) return;
    if (!list_->selectionModel()->isSelected(pressed)) {
        // Outside the selection the pressed row becomes the only one (the Select step follows).
        list_->selectionModel()->select(pressed, QItemSelectionModel::ClearAndSelect);
        list_->selectionModel()->setCurrentIndex(pressed, QItemSelectionModel::NoUpdate);
    }
    // Read again because the selection may just have been changed above; the menu opens only if
    // the pressed row is among the rows it will act on.
    const std::vector<int> selected = SelectedListRows();
    if (std::find(selected.begin(), selected.end(), pressed.row()) == selected.end()) return;
    // Copies of the people: exec runs its own event loop, and the person list may be rebuilt while
    // the menu is open.
    std::vector<Person> rows;
    for (int row : selected) rows.push_back(*model_->At(row));
    QMenu menu(list_);
    menu.setObjectName("ContactMenu");
    hooks.ContactOptions(menu, rows);
    if (menu.actions().isEmpty()) return;
    window_.DressPage(&menu);
    menu.exec(list_->viewport()->mapToGlobal(at));
}

// Handles the presses that concern choosing and returns true to keep them from the view, which
// would otherwise apply its own selection on top. A false result leaves the press to the view.
bool InboxContacts::PressOnList(QMouseEvent* press) {
    // A secondary press on a chosen row keeps the selection for the context menu it opens.
    if (press->button() == Qt::RightButton) {
        const QModelIndex index = list_->indexAt(press->position().toPoint());
        return index.isValid() && list_->selectionModel()->isSelected(index);
    }
    if (EditingIndex != -2 || press->button() != Qt::LeftButton) return false;
    const QModelIndex index = list_->indexAt(press->position().toPoint());
    if (!index.isValid()) return false;
    const QRect r = list_->visualRect(index);
    // Has to match where the delegate paints the avatar; whole-number division puts the top at 10
    // rather than 10.5, half a pixel higher.
    const QRect avatar(r.left() + kAvatarLeft, r.top() + (r.height() - kAvatar) / 2, kAvatar, kAvatar);
    const bool shift = press->modifiers() & Qt::ShiftModifier;
    const bool ctrl = press->modifiers() & Qt::ControlModifier;
    // A plain press beside the avatar is an ordinary selection. Pressing the avatar, or holding
    // Shift or Ctrl anywhere on the row, starts choosing mode, and once in that mode any left
    // press on a row is handled here.
    if (!choosing_ && !shift && !ctrl && !avatar.contains(press->position().toPoint())) return false;
    list_->setFocus();
    if (!choosing_) {
        if (shift) {
            const std::vector<int> selected = SelectedListRows();
            // Shift extends from the current row, or from the first selected one if there is no
            // current row; with nothing selected, -1 means there is no range to extend.
            anchor_ = selected.empty() ? -1 : list_->currentIndex().isValid() ? list_->currentIndex().row() : selected.front();
        }
        const int anchor = anchor_;
        Choose(true);
        anchor_ = anchor;
        // Entering choosing mode clears the selection; the row the range starts from stays chosen.
        if (anchor_ >= 0) {
            guard_ = true;
            list_->selectionModel()->select(model_->index(anchor_), QItemSelectionModel::Select);
            guard_ = false;
        }
    }
    guard_ = true;
    const int row = index.row();
    if (shift && anchor_ >= 0) {
        // With row 2 selected, a Shift press on row 5 selects 2 to 5. A further one on row 8 adds
        // 5 to 8, since the anchor moves to the pressed row and Select removes nothing. The
        // minimum and maximum let a range run upwards too.
        QItemSelection range(model_->index(std::min(anchor_, row)), model_->index(std::max(anchor_, row)));
        list_->selectionModel()->select(range, QItemSelectionModel::Select);
    } else {
        // Also taken for Shift without an anchor, which then acts like a plain press and sets the
        // anchor for the next one.
        list_->selectionModel()->select(index, QItemSelectionModel::Toggle);
    }
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    guard_ = false;
    anchor_ = row;
    // Unchoosing the last row leaves choosing mode, which brings the remembered person's card
    // back.
    if (!SelectedListRows().empty()) SelectStep();
    else Choose(false);
    list_->viewport()->update();
    return true;
}

// Receives events from both the list and its viewport; each branch tests which of them sent the
// event. Whatever is not used here goes on to the base class and then to the widget.
bool InboxContacts::eventFilter(QObject* watched, QEvent* event) {
    if (list_ && watched == list_->viewport() && event->type() == QEvent::ToolTip) {
        // The tip belongs to the avatar, the hit area of choosing mode, not to the whole row.
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = list_->indexAt(help->pos());
        const QRect r = index.isValid() ? list_->visualRect(index) : QRect();
        const QRect avatar(r.left() + kAvatarLeft, r.top() + (r.height() - kAvatar) / 2, kAvatar, kAvatar);
        if (index.isValid() && avatar.contains(help->pos()))
            QToolTip::showText(help->globalPos(), window_.T("Sélectionner le contact · Ctrl+A pour tout sélectionner"),
                               list_->viewport(), avatar);
        else
            QToolTip::hideText();
        // Consumed in either case, so the view does not go on to look for a tooltip of its own.
        return true;
    }
    if (list_ && watched == list_->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        return PressOnList(static_cast<QMouseEvent*>(event));
    // The window's own shortcuts (Escape among them) would take these keys before the list sees them.
    if (list_ && watched == list_ && event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as a normal press to the list, where the
        // branch below handles it. Escape is claimed only in choosing mode and otherwise stays
        // with the window's shortcuts.
        if ((key->key() == Qt::Key_Escape && choosing_) ||
            (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) || key->key() == Qt::Key_Delete) {
            event->accept();
            return true;
        }
    }
    if (list_ && watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // With nothing selected the key is passed on. The hook gets copies of the people and asks
        // for the confirmation; nothing is deleted here.
        if (key->key() == Qt::Key_Delete && !SelectedListRows().empty()) {
            std::vector<Person> rows;
            for (int row : SelectedListRows()) rows.push_back(*model_->At(row));
            if (hooks.ConfirmContactDeletion) hooks.ConfirmContactDeletion(std::move(rows));
            return true;
        }
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            SelectAll(true);
            return true;
        }
        if (key->key() == Qt::Key_Escape && choosing_) {
            Choose(false);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Builds a new menu from the present state: the books, then the directories and, for the flat
// list, favourites, trash, duplicates and transfer. The caller owns the widget and has to place
// it.
QWidget* InboxContacts::OrganizerNavigation() {
    WindowServices& w = window_;
    const CalendarSources sources(features_.services.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                                  w.Language(), true);
    std::vector<QWidget*> items;
    QLabel* section = w.Txt(w.T("CARNETS"), false, "Muted", 12);
    items.push_back(w.Space(section, 8, 10));
    // The shown books are gone through twice to fix the order: all contacts, this device, the
    // grouped view, then the accounts. Shown books 0, -1 and 2 with a store bound give -2, -1, -3,
    // 0, 2.
    std::vector<int> rows = {-2};
    for (int id : sources.Shown())
        if (id == -1) rows.push_back(-1);
    if (w.StoreBound()) rows.push_back(-3);
    for (int id : sources.Shown())
        if (id >= 0) rows.push_back(id);
    // One row of the menu: an optional marker (an icon, a book's dot), the name cut to the menu's width,
    // the count at the end.
    const auto row = [&w](const QString& name, std::optional<int> count, bool active, QWidget* marker,
                          std::function<void()> action) {
        // The builders' text, on one line that ends with an ellipsis where the menu is too narrow.
        std::unique_ptr<QLabel> styled(w.Txt(name, active, active ? "Accent" : "Ink", 14));
        // The label from the builders is there just to lend its font, colours and alignment, and
        // is deleted when this function returns.
        auto* text = new TextBlock;
        text->setText(name);
        text->setFont(styled->font());
        text->setStyleSheet(styled->styleSheet());
        text->setAlignment(styled->alignment());
        text->setWordWrap(false);
        text->SetEllipsis(true);
        // No minimum width and an ignored size hint let the layout make the text narrower than its
        // content. With the normal policy a long account name would claim its full width instead
        // of ending in an ellipsis.
        text->setMinimumWidth(0);
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QWidget* number = count ? w.Txt(QString::number(*count), false, "Muted", 13) : nullptr;
        QWidget* line = marker ? w.Columns("Auto,*,Auto", {marker, text, number}, 8) : w.Columns("*,Auto", {text, number}, 8);
        QAbstractButton* button = w.Tap(w.Box(line, active ? "Active" : "Side", false, 10, 8),
                                        [action = std::move(action)] { action(); });
        // The full name stays available to screen readers and on hover when the visible text is
        // cut.
        button->setAccessibleName(name);
        button->setToolTip(name);
        return button;
    };
    for (const int id : rows) {
        const QString name = id == -3 ? w.T("Contacts regroupés") : sources.SourceName(id);
        int count = 0;
        // A number below -1 is no single book, so it counts every person. The counts ignore the
        // filter and the query.
        for (const Person& p : People())
            if (id < -1 || p.Source() == id) ++count;
        QAbstractButton* source = row(name, id == -3 ? std::nullopt : std::optional<int>(count),
                                      ContactSource == id && !DirectoryAccount && !(id == -2 && Filter == ContactFilter::Favorites),
                                      id >= -1 ? SourceDot(sources.Tint(id)) : id == -3 ? w.Icon("user", "Muted", 15) : nullptr,
                                      [this, id] { ChooseScope(id, ContactFilter::All); });
        source->setObjectName("ContactSource" + QString::number(id));
        items.push_back(source);
    }
    // The Workspace directory of every account whose Google session may read it.
    if (w.StoreBound())
        for (const auto& [account, secret] : w.Unlocked()) {
            // The unlocked sessions are keyed by account number; a number without an account in
            // the list is skipped before it is used to look up a name.
            if (account < 0 || account >= static_cast<int>(w.Accounts().size()) || !GoogleMail::HasDirectory(&secret))
                continue;
            QAbstractButton* directory =
                row(w.T("Annuaire") + " · " + sources.SourceName(account), std::nullopt, DirectoryAccount == account,
                    w.Icon("user", "Muted", 15), [this, account] {
                        // The directory is not opened while a contact job is running.
                        if (hooks.JobRunning && hooks.JobRunning()) return;
                        DirectoryAccount = account;
                        // A number no book has, so that no book row is highlighted and the list
                        // falls back to every book if the directory later becomes unavailable.
                        ContactSource = std::numeric_limits<int>::min();
                        if (hooks.CancelContact) hooks.CancelContact();
                        else EditingIndex = -2;
                        features_.setDrawerOpen(false);
                        features_.layoutPanels();
                        window_.Draw();
                    });
            directory->setObjectName("ContactDirectory" + QString::number(account));
            items.push_back(directory);
        }
    // For a directory and for the grouped view the menu ends here; the remaining rows belong to
    // the flat list.
    if (DirectoryAccount || ContactSource == -3) {
        QWidget* menu = w.Stack(items, 4);
        menu->setObjectName("ContactsNavigation");
        return w.Space(menu, 4, 8);
    }
    int favourites = 0;
    for (const Person& p : People()) favourites += p.Star;
    // Highlighted only for favourites across every book. With the favourites tab set inside one
    // book, that book's row keeps the highlight.
    QAbstractButton* starred =
        row(w.T("Favoris"), favourites, ContactSource == -2 && Filter == ContactFilter::Favorites && !DirectoryAccount,
            w.Icon("star", "Muted", 15), [this] { ChooseScope(-2, ContactFilter::Favorites); });
    starred->setObjectName("ContactFavourites");
    items.push_back(starred);
    int trashed = 0;
    if (const auto& store = w.Store()) {
        // A trash that cannot be read counts as empty: its row stays in the menu without a number.
        try {
            trashed = static_cast<int>(store->DeletedContacts().size());
        } catch (const Exception&) {
        }
    }
    QAbstractButton* trash = row(w.T("Corbeille"), trashed ? std::optional<int>(trashed) : std::nullopt, false, w.Icon("trash", "Muted", 15),
                                 [this] {
                                     if (hooks.OpenTrash) hooks.OpenTrash();
                                 });
    trash->setObjectName("ContactTrash");
    items.push_back(trash);
    QAbstractButton* duplicates = row(w.T("Rechercher les doublons"), std::nullopt, false, w.Icon("search", "Muted", 15), [this] {
        if (hooks.FindDuplicates) hooks.FindDuplicates();
    });
    duplicates->setObjectName("FindDuplicates");
    items.push_back(duplicates);
    items.push_back(w.Space(OrganizerTransferRow(w, [this](bool import) { if (hooks.OpenTransfer) hooks.OpenTransfer(import); }), 0, 10));
    QWidget* menu = w.Stack(items, 4);
    menu->setObjectName("ContactsNavigation");
    return w.Space(menu, 4, 8);
}

// Opens a book or the favourites from a clean state: no remembered person, no directory, no query
// left from the former book, no open editor. Everything is set before Draw, because ContactsPage
// reads these fields while building.
void InboxContacts::ChooseScope(int source, ContactFilter view) {
    SetSelectedPersonIndex(-1);
    ContactSource = source;
    Filter = view;
    DirectoryAccount.reset();
    ContactQuery.clear();
    if (hooks.CancelContact) hooks.CancelContact();
    else EditingIndex = -2;
    features_.setDrawerOpen(false);
    features_.layoutPanels();
    window_.Draw();
}

// Replaces the content of the menu area. The page and the area are checked before the menu is
// built, as the new menu has no parent until it is placed and would otherwise be left without an
// owner.
void InboxContacts::RebuildNavigation() {
    if (window_.Page() != pages::kContacts) return;
    auto* host = window_.Layout().Part<QScrollArea>("OrganizerMenu");
    if (!host) return;
    QWidget* menu = OrganizerNavigation();
    // The holder is made once and then kept; later calls change only what is inside it.
    if (!host->widget()) {
        auto* holder = new QWidget;
        new QVBoxLayout(holder);
        host->setWidget(holder);
        host->setWidgetResizable(true);
    }
    if (!host->widget()->layout()) new QVBoxLayout(host->widget());
    EmptyLayout(host->widget()->layout());
    host->widget()->layout()->addWidget(menu);
    window_.DressPage(menu);
    // The stretch below the menu keeps its rows together at the top of a tall area.
    if (auto* box = qobject_cast<QVBoxLayout*>(host->widget()->layout())) box->addStretch(1);
}

}  // namespace tarnwick
