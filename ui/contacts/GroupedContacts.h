#pragma once
// The grouped contacts view (source -3 of the contacts page): one row per person behind the cards of
// every book on show, as the store's grouping sees them, with the cards of the selected person side by
// side and the user's decision on a group ("Regrouper les fiches" / "Dissocier les fiches"). The view
// never changes a card: it only stores the decision. A drawing groups again when the cards or decisions
// changed; a refresh after a sync groups on the thread pool.
//
// What needs no widget is `Build` and `Filter` (the benchmark and the tests drive them); the page keeps
// the grouping's rows by person-list index and key, so a row deleted meanwhile is told apart from the
// one that took its index. The rows are painted by a delegate over a model of indexes (no widget per
// group), as the flat list is. An owned feature: the window hands it out as `GroupedContacts()`. UI
// thread only; the decision is stored on the thread pool.
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Guid.h"
#include "contacts/ContactGrouping.h"
#include "contacts/Person.h"

namespace tarnwick {

class AccountCache;
class GroupModel;
class InboxContacts;
class OrganizerView;
class WindowServices;
struct Profile;

// The grouping of one drawing: the person-list rows handed to it (in list order), their keys and the
// groups it gave (candidates are positions in Rows), with what it was made from: each row's book, id and
// field table (tables never change once made; a row without a card by its name and address) and the
// user's pair decisions.
struct ContactGroups {
    struct Input {
        std::string Book, Id;
        std::shared_ptr<const ContactFields> Fields;
        std::string Name, Address;
        bool operator==(const Input&) const = default;
    };
    std::vector<int> Rows;
    std::vector<PersonKey> Keys;
    std::vector<ContactGroup> Groups;
    std::vector<Input> Inputs;
    std::map<std::string, std::int32_t> Decisions;
};

class GroupedContacts {
public:
    GroupedContacts(WindowServices& window, OrganizerView& services, InboxContacts& contacts);
    GroupedContacts(const GroupedContacts&) = delete;
    GroupedContacts& operator=(const GroupedContacts&) = delete;
    ~GroupedContacts();

    QWidget* GroupedContactsPage();

    // A row's card with its origin: "mail/" and the account's address in lower case with the card's URL,
    // or "local" with the local id ("me" has none).
    static ContactSource SourceOf(const Person& row, const std::vector<Profile>& accounts);
    // What a grouping is made from (UI thread: it reads the person list): the rows of the books on show
    // with their keys, inputs and the stored decisions, and their cards in sources; no groups yet.
    static ContactGroups Collect(const AccountCache& store, const std::vector<Person>& people,
                                 const std::vector<int>& books, const std::vector<Profile>& accounts,
                                 std::vector<ContactSource>& sources);
    // Whether a grouping made before from previous can stand for built: the same cards and decisions.
    static bool SameInput(const ContactGroups& built, const ContactGroups* previous);
    // The rows of the books on show (their sources, -1 for this device), grouped by the store (which
    // writes the person links that changed). A previous grouping made from the same cards and decisions
    // is taken again: the store would only give the same groups, and grouping 20,000 cards takes longer
    // than a drawing may. The store's failures pass through.
    static ContactGroups Build(const AccountCache& store, const std::vector<Person>& people,
                               const std::vector<int>& books, const std::vector<Profile>& accounts,
                               const ContactGroups* previous = nullptr);
    // The Filter step: the groups of which a member passes the query (a group of possible matches is
    // searched by its main row alone), ordered by their main row's name in the culture, ignoring case.
    static std::vector<std::size_t> Filter(const ContactGroups& groups, const std::vector<Person>& people,
                                           std::string_view query, std::string_view culture);

    // The selected group's id (joined flag, person id), kept across drawings, and its main card: a
    // decision can give the person another anchor, and so another id, and the group stays selected.
    std::optional<std::pair<bool, Guid>> SelectedGroup;
    std::optional<PersonKey> SelectedCard;

    // Page state, while the page shows (tests read it).
    const ContactGroups& Grouping() const { return groups_; }
    // The listed groups (indexes into Grouping().Groups), in their order.
    const std::vector<std::size_t>& Listed() const { return listed_; }
    // The listed position of the selected group, or -1.
    int SelectedRow() const;
    void SelectRow(int row);
    QLineEdit* SearchBox() const { return search_; }
    QListView* List() const { return list_; }
    // The organizer refresh replaced the rows: groups again and filters, keeping the selection. The
    // grouping runs on the thread pool when the cards changed and is taken only if no drawing or other
    // refresh came meanwhile and the person list still holds its rows where they were.
    void Refresh();

private:
    void FilterStep();
    void ShowStep();
    QWidget* SourceCard(std::size_t position);
    // The person-list index of the grouping's row when that row is still in the list, else -1.
    int Alive(std::size_t position) const;
    // Every row of the grouping is still the person-list row at its index.
    bool Current(const ContactGroups& groups) const;
    void OpenCard(std::size_t position);
    void Toggle(std::size_t group);
    QString JoinedLabel(const ContactGroup& group) const;

    WindowServices& window_;
    OrganizerView& services_;
    InboxContacts& contacts_;

    ContactGroups groups_;
    const void* groupedStore_ = nullptr;
    // Counts the drawings and refreshes: a grouping from the pool made before the last one is dropped.
    std::uint64_t generation_ = 0;
    std::vector<std::size_t> listed_;
    QPointer<QListView> list_;
    GroupModel* model_ = nullptr;
    QPointer<QLineEdit> search_;
    QPointer<QWidget> count_, details_;
    bool guard_ = false, phone_ = false;
};

}  // namespace tarnwick
