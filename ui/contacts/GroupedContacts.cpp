/*
 * Groups the contact cards that belong to one person, shows the groups as a list beside a details
 * pane, and stores the user's choice to join or separate them. People of the shown books become
 * inputs, the store groups these, a filter picks and orders the groups, and the details follow the
 * selected row. Groups refer to cards by position in the parallel Rows, Keys and Inputs, not by
 * index in the contact list, which can change underneath; Alive translates one into the other. A
 * regrouping off the UI thread is taken only if its generation is still the latest.
 */
#include "contacts/GroupedContacts.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <algorithm>
#include <memory>

#include "accounts/Profile.h"
#include "base/Errors.h"
#include "calendar/CalendarSources.h"
#include "contacts/ContactPictures.h"
#include "contacts/InboxContacts.h"
#include "layout/EmptyLayout.h"
#include "layout/SenderBadge.h"
#include "shell/Background.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/CompositeFormat.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

// The row's 8-pixel margins above and below leave 62 - 16 = 46 for the content, so the 38-pixel
// portrait sits with 4 pixels to spare on each side. Changing one of the two means checking the
// other.
constexpr int kRowHeight = 62;
constexpr int kPortrait = 38;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    return text;
}

}  // namespace

// The listed groups: positions into the page's group list, in the Filter step's order.
class GroupModel : public QAbstractListModel {
public:
    // The callback from the photos does not say which row it is for, so the whole range is
    // announced as changed and the view repaints what is visible.
    GroupModel(ContactPhotos& photos, QObject* parent)
        : QAbstractListModel(parent),
          photos_(photos, this, [this] { emit dataChanged(index(0), index(rowCount({}) - 1)); }) {}
    RowPhotos& Photos() { return photos_; }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
    // Nothing is served by role: the delegate asks for a row's face by its number, and the model
    // only tells the view how many rows there are.
    QVariant data(const QModelIndex&, int) const override { return {}; }
    // A model reset makes the view drop its selection without a signal, which is why FilterStep
    // selects the row again afterwards.
    void Reset(std::vector<std::size_t> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }

private:
    RowPhotos photos_;
    std::vector<std::size_t> rows_;
};

namespace {

// What a row shows of its group's main card.
struct GroupFace {
    QString Name, Subtitle;
    bool Joined = false;
    QPixmap Photo;
};

// One group: the main card's portrait, its name above the count of linked cards (accent) or its address.
class GroupDelegate : public QStyledItemDelegate {
public:
    // The face is fetched at each paint instead of being stored in the model, so a row follows the
    // contact list as it stands at that moment.
    GroupDelegate(WindowServices& window, std::function<GroupFace(int row)> face, QObject* parent)
        : QStyledItemDelegate(parent), window_(window), face_(std::move(face)) {}

    // The same height for every row, as the list's uniform item sizes require.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kRowHeight}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const GroupFace face = face_(index.row());
        const QString& name = face.Name;
        p->save();
        const QRect r = option.rect.adjusted(12, 8, -12, -8);
        if (option.state & QStyle::State_Selected) p->fillRect(option.rect, window_.Paint("Selected"));
        p->setPen(window_.Paint("Line"));
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        const QRectF circle(r.left(), r.top() + (r.height() - kPortrait) / 2.0, kPortrait, kPortrait);
        const CircleColours colours = CircleColoursOf(0);
        QFont initials = option.font;
        // Scales the initials with the portrait, rounded to the nearest pixel: 38 * 0.36 + 0.5 =
        // 14.18, so 14 pixels.
        initials.setPixelSize(static_cast<int>(kPortrait * 0.36 + 0.5));
        SenderBadge::Paint(*p, circle, QColor(colours.Background), QColor(colours.Ink), ContactInitials(name.toStdString()),
                           initials, face.Photo);
        // The text starts 12 + 38 + 10 = 60 pixels from the row's left edge. In a very narrow row
        // the width stops at 0 instead of going negative.
        const int left = static_cast<int>(circle.right()) + 10;
        const int width = std::max(0, r.right() - left);
        QFont title = option.font;
        title.setPixelSize(15);
        title.setWeight(QFont::DemiBold);
        const QFontMetrics titleMetrics(title);
        QFont line = option.font;
        line.setPixelSize(13);
        const QFontMetrics lineMetrics(line);
        // Centres the two lines as one block, with the 2 pixels between them counted in its
        // height.
        const int top = r.top() + (r.height() - titleMetrics.height() - lineMetrics.height() - 2) / 2;
        p->setFont(title);
        p->setPen(window_.Paint("Ink"));
        p->drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    titleMetrics.elidedText(name, Qt::ElideRight, width));
        p->setFont(line);
        p->setPen(window_.Paint(face.Joined ? "Accent" : "Muted"));
        p->drawText(QRect(left, top + titleMetrics.height() + 2, width, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    lineMetrics.elidedText(face.Subtitle, Qt::ElideRight, width));
        p->restore();
    }

private:
    WindowServices& window_;
    std::function<GroupFace(int)> face_;
};

}  // namespace

GroupedContacts::GroupedContacts(WindowServices& window, OrganizerView& services, InboxContacts& contacts)
    : window_(window), services_(services), contacts_(contacts) {}

GroupedContacts::~GroupedContacts() = default;

// Describes one person to the store's grouping by the card's fields, a book name and an id within
// that book. A row without a card supplies the card that Data makes of it.
ContactSource GroupedContacts::SourceOf(const Person& row, const std::vector<Profile>& accounts) {
    ContactSource source;
    // The grouping reads the fields alone: the card's text stays with the row.
    if (row.Card) source.Card.Fields = row.Card->Fields;
    else source.Card = row.Data();
    if (row.Account) {
        const int account = *row.Account;
        source.Book = "mail/" + (account >= 0 && account < static_cast<int>(accounts.size())
                                     ? Lower(accounts[static_cast<std::size_t>(account)].Address)
                                     : std::to_string(account));
        if (row.Card && row.Card->Url) source.Id = *row.Card->Url;
    } else {
        source.Book = "local";
        // The local entry "me" goes in without an id, as does any row that has none.
        if (row.LocalId && *row.LocalId != "me") source.Id = *row.LocalId;
    }
    return source;
}

// Gathers what a grouping depends on, but leaves Groups empty for the caller to fill. Rows, Keys,
// Inputs and sources grow together, so entry k of each describes the same person; a skip or an
// addition must touch all four.
ContactGroups GroupedContacts::Collect(const AccountCache& store, const std::vector<Person>& people,
                                       const std::vector<int>& books, const std::vector<Profile>& accounts,
                                       std::vector<ContactSource>& sources) {
    ContactGroups built;
    // The stored pair decisions are part of the input: without them SameInput would keep the old
    // groups after a decision changed.
    for (auto& [name, value] : store.LoadPreferences())
        if (name.starts_with("contact.pair.")) built.Decisions.emplace(name, value);
    sources.clear();
    for (std::size_t i = 0; i < people.size(); ++i) {
        const Person& row = people[i];
        // People of books not shown get no position, so positions and people indices drift apart.
        // With people 0, 1 and 2 and number 1 in a hidden book, Rows is {0, 2} and position 1
        // means people[2].
        if (std::find(books.begin(), books.end(), row.Source()) == books.end()) continue;
        built.Rows.push_back(static_cast<int>(i));
        built.Keys.push_back(ContactKey(row));
        ContactSource source = SourceOf(row, accounts);
        ContactGroups::Input input{source.Book, source.Id, nullptr, {}, {}};
        if (row.Card) input.Fields = row.Card->Fields;
        else input.Name = row.Name, input.Address = row.Address;
        built.Inputs.push_back(std::move(input));
        sources.push_back(std::move(source));
    }
    return built;
}

// Rows is left out of the comparison on purpose: groups hold positions, so they stay right when
// the same inputs merely moved to other indices in the contact list. No previous grouping means
// not the same.
bool GroupedContacts::SameInput(const ContactGroups& built, const ContactGroups* previous) {
    return previous && previous->Inputs == built.Inputs && previous->Decisions == built.Decisions;
}

// Groups on the calling thread, for a page being drawn. The previous grouping is only read and its
// groups copied, so the caller may assign the result over that same object.
ContactGroups GroupedContacts::Build(const AccountCache& store, const std::vector<Person>& people,
                                     const std::vector<int>& books, const std::vector<Profile>& accounts,
                                     const ContactGroups* previous) {
    std::vector<ContactSource> sources;
    ContactGroups built = Collect(store, people, books, accounts, sources);
    built.Groups = SameInput(built, previous) ? previous->Groups : store.GroupContacts(sources);
    return built;
}

// Returns indices into groups.Groups, ordered by main card. A group passes when any of its members
// matches the query, so a search can list a person whose main card does not contain the text.
std::vector<std::size_t> GroupedContacts::Filter(const ContactGroups& groups, const std::vector<Person>& people,
                                                 std::string_view query, std::string_view culture) {
    const PersonSearch search(query);
    const auto row = [&](std::size_t position) -> const Person& {
        return people[static_cast<std::size_t>(groups.Rows[position])];
    };
    // While a new grouping is on its way the list may have shrunk under the one shown.
    const auto inList = [&](std::size_t position) {
        return position < groups.Rows.size() && groups.Rows[position] >= 0 &&
               static_cast<std::size_t>(groups.Rows[position]) < people.size();
    };
    std::vector<std::size_t> passing;
    std::vector<const Person*> mains;
    for (std::size_t g = 0; g < groups.Groups.size(); ++g) {
        const ContactGroup& group = groups.Groups[g];
        const std::vector<std::size_t> members = group.Members();
        // One member out of range drops the whole group, and this test has to come before the
        // search, which reads people through the same indices unchecked.
        if (!std::all_of(members.begin(), members.end(), inList) || !inList(group.Position)) continue;
        if (query.empty() || std::any_of(members.begin(), members.end(), [&](std::size_t m) { return search.Matches(row(m)); })) {
            passing.push_back(g);
            mains.push_back(&row(group.Position));
        }
    }
    std::vector<std::size_t> ordered;
    ordered.reserve(passing.size());
    // OrderPeople answers with places in mains, which runs parallel to passing. With passing {0,
    // 2, 5} and the order {2, 0, 1} the result is {5, 0, 2}.
    for (std::size_t at : OrderPeople(mains, culture, false)) ordered.push_back(passing[at]);
    return ordered;
}

QString GroupedContacts::JoinedLabel(const ContactGroup& group) const {
    if (group.Candidates.size() == 2) return window_.T("Deux fiches associées");
    return Qs(FormatText(window_.Language(), "{0} fiches associées", static_cast<int>(group.Candidates.size())));
}

// Finds where a grouped card stands in the contact list now, or -1 when it is gone. The remembered
// index is tried first and counts only if the key there still agrees; otherwise the list is
// scanned. If a card before index 7 was removed, people[7] has another key and the scan finds the
// card at 6.
int GroupedContacts::Alive(std::size_t position) const {
    const std::vector<Person>& people = contacts_.People();
    if (position >= groups_.Rows.size()) return -1;
    const int index = groups_.Rows[position];
    const PersonKey& key = groups_.Keys[position];
    if (index >= 0 && index < static_cast<int>(people.size()) && ContactKey(people[static_cast<std::size_t>(index)]) == key)
        return index;
    for (std::size_t i = 0; i < people.size(); ++i)
        if (ContactKey(people[i]) == key) return static_cast<int>(i);
    return -1;
}

// Builds the page afresh and groups before making any widget, so that a null result, for no store
// or a failed grouping, leaves no half-built page behind.
QWidget* GroupedContacts::GroupedContactsPage() {
    WindowServices& w = window_;
    const std::shared_ptr<AccountCache> store = w.Store();
    if (!store) return nullptr;
    const CalendarSources sources(services_.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                                  w.Language(), true);
    // Another profile's grouping is no previous one.
    if (store.get() != groupedStore_) groups_ = {};
    // Kept for its address alone, to notice that the store has changed.
    groupedStore_ = store.get();
    // A grouping still on its way was made before this drawing: it is not taken.
    ++generation_;
    try {
        // Cancellation travels on to the caller; other failures of the application's own exception
        // kind end in the fallback below.
        groups_ = Build(*store, contacts_.People(), sources.Shown(), w.Accounts(), &groups_);
    } catch (const OperationCanceledException&) {
        throw;
    } catch (const Exception&) {
        // An unreadable grouping leaves the flat list.
        groups_ = {};
        return nullptr;
    }

    search_ = w.Input(Qs(contacts_.ContactQuery), {}, w.T("Rechercher un contact"));
    search_->setObjectName("GroupedContactSearch");
    // Connected after the box received its initial query, so filling it in does not start a
    // filter. Each later edit is stored in ContactQuery, from which FilterStep reads, and so
    // outlives the box.
    QObject::connect(search_, &QLineEdit::textChanged, search_, [this](const QString& text) {
        contacts_.ContactQuery = text.toStdString();
        FilterStep();
    });
    QLabel* heading = w.Heading(w.T("Contacts regroupés"), 19);
    QLabel* count = w.Txt("0", false, "Muted", 13);
    count->setObjectName("GroupedContactCount");
    count_ = count;
    QWidget* header = w.Space(w.Stack({search_, w.Columns("*,Auto", {heading, count}, 8)}, 10), 14, 14);

    list_ = new QListView;
    list_->setObjectName("GroupedContactsList");
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    // The list is the parent of the model, so both go together when the page is replaced.
    model_ = new GroupModel(contacts_.Photos(), list_);
    list_->setModel(model_);
    list_->setItemDelegate(new GroupDelegate(
        w,
        [this](int row) -> GroupFace {
            // Row numbers index listed_, which FilterStep replaces just before it resets the
            // model. A row beyond it, or one whose main card has gone, paints as an empty face
            // until the next grouping.
            if (row < 0 || row >= static_cast<int>(listed_.size())) return {};
            const ContactGroup& group = groups_.Groups[listed_[static_cast<std::size_t>(row)]];
            const int index = Alive(group.Position);
            if (index < 0) return {};
            const Person& main = contacts_.People()[static_cast<std::size_t>(index)];
            const QPixmap photo = model_->Photos().Photo(main.Card, listed_.size());
            // Only cards really joined show their count; a group that is merely suggested looks
            // like a single contact with its address.
            if (group.Grouped) return {Qs(main.Name), JoinedLabel(group), true, photo};
            return {Qs(main.Name), Qs(main.Address), false, photo};
        },
        list_));
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, w.Paint("Paper"));
    list_->setPalette(palette);
    // While guard_ is set, FilterStep is changing the selection itself and will call ShowStep once
    // when it has finished.
    QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, list_, [this] {
        if (guard_) return;
        ShowStep();
    });

    details_ = new QWidget;
    details_->setObjectName("GroupedContactPane");
    new QVBoxLayout(details_);
    details_->layout()->setContentsMargins(0, 0, 0, 0);

    QWidget* listPart = w.Bands("Auto,*", {header, list_});
    listPart->setObjectName("GroupedContactsColumn");
    QWidget* page = nullptr;
    // Below 930 pixels the list sits above the details in one scroll; at 1000 they stand side by
    // side, under the drawer button unless the sidebar is fixed; from 1060 the button goes too.
    phone_ = w.Surface().width() < 930;
    if (phone_) {
        list_->setMaximumHeight(260);
        // Three rows make 3 * 62 = 186, so on a phone the list stays between 186 and 260 pixels
        // high and scrolls within that.
        list_->setMinimumHeight(std::min(260, kRowHeight * 3));
        QWidget* inner = w.Stack({listPart, details_}, 8);
        QScrollArea* scroll = w.Scroll(w.Bands("Auto,*", {inner, new QWidget}));
        page = w.Bands("Auto,*", {contacts_.DrawerButton(), scroll});
    } else {
        auto* columns = new QWidget;
        auto* row = new QHBoxLayout(columns);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        listPart->setFixedWidth(std::max(300, contacts_.ContactListWidth(w.Surface().width())));
        row->addWidget(listPart, 0);
        row->addWidget(details_, 1);
        page = columns;
        if (w.Surface().width() < 1060 && !contacts_.FixedSidebar()) page = w.Bands("Auto,*", {contacts_.DrawerButton(), columns});
    }
    page->setObjectName("GroupedContactsPage");
    // Comes last because it fills the list, the count and the details, which must all exist by
    // now.
    FilterStep();
    return page;
}

// Brings a page already drawn up to date without rebuilding its widgets. Reading the cards happens
// here, the costly grouping on a worker; if either fails, the groups on screen stay.
void GroupedContacts::Refresh() {
    if (!list_ || !model_) return;
    const std::shared_ptr<AccountCache> store = window_.Store();
    if (!store) return;
    WindowServices& w = window_;
    const CalendarSources sources(services_.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                                  w.Language(), true);
    // Shared, because the worker and the completion both use them after this call has returned.
    auto cards = std::make_shared<std::vector<ContactSource>>();
    auto built = std::make_shared<ContactGroups>();
    try {
        *built = Collect(*store, contacts_.People(), sources.Shown(), w.Accounts(), *cards);
    } catch (const OperationCanceledException&) {
        throw;
    } catch (const Exception&) {
        return;
    }
    // Raised even when the groups can be reused below, so that an earlier run still under way
    // cannot overwrite this newer state.
    const std::uint64_t generation = ++generation_;
    if (SameInput(*built, &groups_)) {
        // The groups are copied over first, then the fresh Rows and Keys replace the old ones, so
        // positions lead to the cards' present places.
        built->Groups = groups_.Groups;
        groups_ = std::move(*built);
        return FilterStep();
    }
    // Grouping 20,000 cards takes longer than the UI thread may be held: the page shows the grouping
    // before until this one is back, and takes it only while nothing drew or grouped again meanwhile and
    // every row it was made from still stands where it stood.
    RunInBackground<bool>(
        list_.data(),
        [store, cards, built] {
            // The worker touches only what it captured, never the page's members, which belong to
            // the UI thread.
            built->Groups = store->GroupContacts(*cards);
            return true;
        },
        [this, store, built, generation](bool) {
            if (generation != generation_ || window_.Store() != store || !Current(*built)) return;
            groups_ = std::move(*built);
            FilterStep();
        },
        [](std::exception_ptr) {});
}

// Stricter than Alive: a card that has merely moved fails, since Filter reads by index without
// comparing keys. A negative row turns into a huge unsigned index and fails the range test. People
// appended after the grouped ones do not matter.
bool GroupedContacts::Current(const ContactGroups& groups) const {
    const std::vector<Person>& people = contacts_.People();
    for (std::size_t i = 0; i < groups.Rows.size(); ++i) {
        const auto index = static_cast<std::size_t>(groups.Rows[i]);
        if (index >= people.size() || ContactKey(people[index]) != groups.Keys[i]) return false;
    }
    return true;
}

// Applies the query to the present grouping, then restores the selection and the details. Every
// replacement of groups_ on a live page has to be followed by this call, because listed_ and the
// buttons in the pane hold indices into it.
void GroupedContacts::FilterStep() {
    if (!list_ || !model_) return;
    listed_ = Filter(groups_, contacts_.People(), contacts_.ContactQuery, CultureOf(window_.Language()));
    // Covers the reset and the selection below; otherwise the details would be built once by the
    // signal and again at the end.
    guard_ = true;
    model_->Reset(listed_);
    int selected = -1;
    // The remembered group is looked for first, by its flag and person id together.
    if (SelectedGroup)
        for (std::size_t row = 0; row < listed_.size(); ++row) {
            const ContactGroup& group = groups_.Groups[listed_[row]];
            if (group.Grouped == SelectedGroup->first && group.PersonId == SelectedGroup->second) {
                selected = static_cast<int>(row);
                break;
            }
        }
    // Failing that, the row holding the last shown card is taken, which carries the selection over
    // a regrouping that gave the person another id or none.
    if (selected < 0 && SelectedCard)
        for (std::size_t row = 0; row < listed_.size() && selected < 0; ++row)
            for (std::size_t member : groups_.Groups[listed_[row]].Members())
                if (groups_.Keys[member] == *SelectedCard) {
                    selected = static_cast<int>(row);
                    break;
                }
    // When the search hides the selected group nothing is selected, yet SelectedGroup and
    // SelectedCard keep their values, so clearing the search brings the selection back.
    if (selected >= 0) {
        list_->selectionModel()->select(model_->index(selected), QItemSelectionModel::ClearAndSelect);
        // The current index moves along so that the arrow keys continue from the selected row;
        // NoUpdate leaves the selection as just set.
        list_->selectionModel()->setCurrentIndex(model_->index(selected), QItemSelectionModel::NoUpdate);
        list_->scrollTo(model_->index(selected));
    }
    guard_ = false;
    if (auto* count = qobject_cast<QLabel*>(count_.data()))
        count->setText(QString::number(static_cast<qulonglong>(listed_.size())));
    ShowStep();
}

int GroupedContacts::SelectedRow() const {
    if (!list_) return -1;
    const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
    return chosen.isEmpty() ? -1 : chosen.front().row();
}

// Goes through the selection model, so the details follow by the same signal as after a click. A
// row out of range is ignored.
void GroupedContacts::SelectRow(int row) {
    if (!list_ || !model_ || row < 0 || row >= model_->rowCount({})) return;
    list_->selectionModel()->select(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

// Rebuilds the details from the selected row and remembers that row's group and main card, the two
// things FilterStep searches for later.
void GroupedContacts::ShowStep() {
    if (!details_) return;
    WindowServices& w = window_;
    EmptyLayout(details_->layout());
    const int row = SelectedRow();
    QWidget* content = nullptr;
    if (row >= 0 && row < static_cast<int>(listed_.size())) {
        const std::size_t g = listed_[static_cast<std::size_t>(row)];
        const ContactGroup& group = groups_.Groups[g];
        // Without a person id the old one must not linger, or FilterStep would return to the group
        // selected before; the card's key then has to do.
        if (group.PersonId) SelectedGroup = std::make_pair(group.Grouped, *group.PersonId);
        else SelectedGroup.reset();
        SelectedCard = groups_.Keys[group.Position];
        std::vector<QWidget*> parts;
        // A card gone from the list since this grouping was made is left out until the next one.
        if (QWidget* card = SourceCard(group.Position)) parts.push_back(card);
        // More than one candidate means either joined cards or a suggestion still open. Both list
        // the other cards, and only the caption and the button differ.
        if (group.Candidates.size() > 1) {
            QString caption = group.Grouped ? JoinedLabel(group)
                                            : w.T(group.Candidates.size() == 2 ? "Autre fiche possible" : "Autres fiches possibles");
            QLabel* title = w.Txt(caption, true, "Ink", 14);
            title->setObjectName("GroupedCaption");
            parts.push_back(title);
            // The main card already stands at the top, so it is passed over here.
            for (std::size_t candidate : group.Candidates)
                if (QWidget* card = candidate != group.Position ? SourceCard(candidate) : nullptr) parts.push_back(card);
            parts.push_back(w.Txt(w.T("Les fiches d’origine restent intactes. Vous pouvez modifier ce choix à tout moment."),
                                  false, "Muted", 13));
            QAbstractButton* toggle = w.Cmd(w.T(group.Grouped ? "Dissocier les fiches" : "Regrouper les fiches"),
                                            [this, g] { Toggle(g); }, "secondary");
            toggle->setObjectName("ToggleContactPair");
            parts.push_back(w.Columns("Auto,*", {toggle, new QWidget}, 0));
        }
        // On a phone the whole page scrolls: the details take their full height below the list.
        QWidget* stack = w.Space(w.Stack(parts, 14), 18, 18);
        content = phone_ ? stack : w.Scroll(w.Bands("Auto,*", {stack, new QWidget}));
    } else {
        QLabel* empty = w.Txt(w.T(listed_.empty() ? "Aucun contact" : "Sélectionnez un contact"), false, "Muted", 14);
        empty->setObjectName("GroupedEmptyState");
        empty->setAlignment(Qt::AlignCenter);
        content = w.Mid(empty);
    }
    details_->layout()->addWidget(content);
    w.DressPage(content);
}

// Makes the box for one original card, or returns null when that card is no longer in the contact
// list.
QWidget* GroupedContacts::SourceCard(std::size_t position) {
    WindowServices& w = window_;
    const int index = Alive(position);
    if (index < 0) return nullptr;
    const Person& row = contacts_.People()[static_cast<std::size_t>(index)];
    const int book = row.Source();
    const CalendarSources sources(services_.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                                  w.Language(), true);
    const QString bookName = sources.SourceName(book);
    QLabel* source = w.Txt(bookName, true, "Accent", 13);
    source->setTextFormat(Qt::PlainText);
    // The card's texts come from its book: never read as markup.
    QLabel* name = w.Heading(Qs(row.Name), 17);
    name->setTextFormat(Qt::PlainText);
    std::vector<QWidget*> lines{w.Columns("Auto,*", {contacts_.SourceDot(sources.Tint(book)), source}, 8), name};
    const ContactCard card = row.Data();
    for (const auto& [key, value] : *card.Fields) {
        // A field key may carry a number after "#", which is cut off for the comparison: "TEL#2"
        // counts as "TEL", and a key without "#" stays whole. "ORG.0" passes while "ORG.1" does
        // not.
        if (value.empty() || key.find(':') != std::string::npos) continue;
        const std::string property = key.substr(0, key.find('#'));
        if (property != "EMAIL" && property != "TEL" && property != "ORG.0" && property != "TITLE") continue;
        const std::string label = card.Label(key);
        QLabel* line = w.Txt(label.empty() ? Qs(value) : w.T(label) + " · " + Qs(value), false, "Ink", 14);
        line->setWordWrap(false);
        line->setTextFormat(Qt::PlainText);
        line->setObjectName("GroupedField");
        lines.push_back(line);
    }
    // The button holds the position, not the index found above, since the list may have shifted by
    // the time it is pressed; OpenCard looks the card up again.
    QAbstractButton* open = w.Cmd(w.T("Ouvrir la fiche"), [this, position] { OpenCard(position); }, "secondary");
    open->setObjectName("OpenGroupedCard");
    // Several cards can show the same button text, so the spoken name adds the book to tell them
    // apart.
    open->setAccessibleName(w.T("Ouvrir la fiche") + " · " + bookName);
    lines.push_back(w.Columns("Auto,*", {open, new QWidget}, 0));
    QWidget* inner = w.Stack(lines, 8);
    // The box's style names it: the card inside takes the name.
    inner->setObjectName("GroupedSourceCard");
    return w.Box(inner, "Side", false, 14, 14);
}

// Selects the card in the contact list and switches to its book, with query and filter cleared so
// that neither can hide it. If the card has gone, the window is only redrawn.
void GroupedContacts::OpenCard(std::size_t position) {
    const int index = Alive(position);
    if (index < 0) return window_.Draw();
    contacts_.SetSelectedPersonIndex(index);
    contacts_.ContactSource = contacts_.People()[static_cast<std::size_t>(index)].Source();
    contacts_.ContactQuery.clear();
    contacts_.Filter = ContactFilter::All;
    window_.Draw();
}

void GroupedContacts::Toggle(std::size_t g) {
    if (g >= groups_.Groups.size()) return;
    // A copy, because the worker uses it while a refresh may replace groups_.
    const ContactGroup group = groups_.Groups[g];
    const std::vector<std::size_t> members = group.Members();
    // A decision is stored only while every member still exists; otherwise redrawing shows the
    // present state and the user can choose again.
    const bool alive = std::all_of(members.begin(), members.end(), [this](std::size_t m) { return Alive(m) >= 0; });
    const std::shared_ptr<AccountCache> store = window_.Store();
    if (!alive || !store) return window_.Draw();
    const bool join = !group.Grouped;
    // The decision flips the group's flag; its person keeps its id.
    if (group.PersonId) SelectedGroup = std::make_pair(join, *group.PersonId);
    RunInBackground<bool>(
        &window_.Surface(),
        [store, group, join] {
            store->SetContactGrouping(group, join);
            return true;
        },
        [this](bool) { window_.Draw(); },
        [this](std::exception_ptr failure) {
            // If storing fails, the flag remembered above matches no such group, and the redraw
            // finds the row through SelectedCard instead. A cancelled run gives no notice but
            // redraws as well.
            try {
                std::rethrow_exception(failure);
            } catch (const OperationCanceledException&) {
            } catch (...) {
                window_.Notify(window_.T("Impossible d’enregistrer le regroupement.").toStdString(), true);
            }
            window_.Draw();
        });
}

}  // namespace tarnwick
