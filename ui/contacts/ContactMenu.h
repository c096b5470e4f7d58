#pragma once
// What acts on the chosen rows of the contact list: the list's context menu, the summary the right pane
// shows for a multiple selection, the favourite marks of rows, and calling a telephone number through
// the system's handler of "tel:" links. Most items only start the dialog of another feature with the
// rows; the menu works out its items when it opens (which apply, in a fixed order, and which may run
// now), and an item chosen after the person list lost one of its rows refuses instead of acting on rows
// that are no longer there. UI thread only.
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contacts/ContactReplication.h"
#include "contacts/Person.h"

class QMenu;
class QWidget;

namespace tarnwick {

class InboxContacts;
class JobsView;
class OrganizerView;
class WindowServices;

// One item of the contact menu; an empty label is a separator.
struct ContactOption {
    QString Label;
    std::string Icon;
    bool Enabled = true;
    std::function<void()> Action;

    bool Separator() const { return Label.isEmpty(); }
};

class ContactMenu {
public:
    struct Features {
        WindowServices& window;
        OrganizerView& services;
        JobsView& jobs;
        InboxContacts& contacts;
        // The features the items start.
        std::function<void(std::vector<Person> rows, bool copy)> confirmMove;
        std::function<void(std::vector<Person> rows)> confirmDeletion;
        std::function<void(std::vector<Person> rows)> exportCards;
        std::function<void(const QString& address, std::optional<int> account)> writeMessage;
        // The cloud history of this device's contacts: whether it can be shown now, and its dialog.
        std::function<bool()> hasHistory;
        std::function<void(const std::string& localId, const QString& title)> showHistory;
        // Waiting for the duplicate review and merge (empty: no "Fusionner…"): whether a row may take part
        // in a merge, and the review of the two rows given.
        std::function<bool(const Person& row)> canMerge;
        std::function<void(std::vector<Person> pair)> reviewContacts;
        // Waiting for the following of contact pairs (empty: the items are not shown): the pair two rows
        // would make, its confirmation dialog, the followed pairs of this device's replication space whose
        // source or target is the row's card (none while the device is not registered with the cloud
        // service), and the end of one pair.
        std::function<std::optional<ContactReplication>(const Person& first, const Person& second)> contactPair;
        std::function<void(std::vector<Person> rows)> confirmReplication;
        std::function<std::vector<ContactReplication>(const Person& row)> followRules;
        std::function<void(const ContactReplication& pair)> endReplication;
    };

    explicit ContactMenu(Features features);
    ContactMenu(const ContactMenu&) = delete;
    ContactMenu& operator=(const ContactMenu&) = delete;

    // Hands the contacts page the context menu of its list and the summary of its multiple selection.
    void AttachContactMenu();
    // The items for the selected rows, in the menu's order.
    std::vector<ContactOption> ContactOptions(const std::vector<Person>& rows);
    // The right pane for the chosen rows (several, or any number in choosing mode).
    QWidget* SelectionSummary(const std::vector<Person>& chosen);
    // Sets or clears the favourite mark of the rows; nothing while a row's book is busy.
    void SetContactStars(const std::vector<Person>& rows, bool value);
    // Opens a "tel:" link (made by PhoneLink) after the current event; a failure is one notice.
    void CallContact(const QString& link);

    // The features the items start, as the window wired them (tests put their own slots).
    Features& Wiring() { return f_; }
    // The link opener; tests put their own. Without it, the system's handler.
    std::function<bool(const QString& link)> openLink;

private:
    // The store is open, no contacts job runs and no contact is being saved.
    bool CanAct() const;
    // The address books that take writes now, in the side menu's order.
    std::vector<int> WritableSources() const;
    bool CanCopy(const std::vector<Person>& rows, const std::vector<int>& writable) const;
    void Redraw();

    Features f_;
};

}  // namespace tarnwick
