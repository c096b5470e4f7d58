#pragma once
// What the window hands out of the contacts page: the window's person list and the page's remembered
// state (the book, filter, order, search, the row in the editor, the directory on show), the remembered
// selection, the list as drawn, choosing mode, the editor and the hooks later features set. The contacts
// page (`InboxContacts`) is it; a source that reaches the page only through this view is not rebuilt
// when the page's drawing, menus or photos change. UI thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contacts/Person.h"

class QLineEdit;
class QListView;
class QMenu;
class QWidget;

namespace tarnwick {

class ContactEditor;

class ContactsView {
public:
    virtual ~ContactsView() = default;

    // The window's person list (every source, unordered).
    virtual std::vector<Person>& People() = 0;
    // Fills the list with the local contacts of the bound store, headed by "Moi" unless stored or removed.
    virtual void BindLive() = 0;
    // The remembered selected row's index in the person list, or -1.
    virtual int SelectedPersonIndex() const = 0;
    virtual void SetSelectedPersonIndex(int index) = 0;
    // The Filter step (also the contacts refilter action while the page shows).
    virtual void Refilter() = 0;
    // A book or scope of the side menu, shown with a filter tab: the selection, the search, the directory
    // and the editor are left, and the page is drawn again.
    virtual void ChooseScope(int source, ContactFilter view) = 0;
    virtual void Choose(bool on) = 0;
    virtual bool Choosing() const = 0;
    // The list as last drawn and the rows it shows now, in their order (tests read them).
    virtual QListView* List() const = 0;
    virtual std::vector<int> ListedRows() const = 0;
    // The page's search box while it shows (the window's Ctrl+K focuses it).
    virtual QLineEdit* SearchBox() const = 0;
    // The details pane and the contact editor.
    virtual ContactEditor& Editor() = 0;

    // Window state kept across redraws.
    int ContactSource = -2;
    ContactFilter Filter = ContactFilter::All;
    bool SortInverted = false;
    std::string ContactQuery;
    int EditingIndex = -2;
    // The account whose Workspace directory the page shows instead of the contacts, set by the side menu;
    // cleared when the page is built and the account's Google session has no directory access.
    std::optional<int> DirectoryAccount;

    // What later features hand in.
    struct Hooks {
        std::function<void(std::vector<Person>)> ConfirmContactDeletion;
        std::function<void()> OpenTrash, FindDuplicates;
        std::function<void(bool import)> OpenTransfer;
        // The pages shown instead of the list: an account's directory, the grouped view (-3).
        std::function<QWidget*(int account)> DirectoryPage;
        std::function<QWidget*()> GroupedContactsPage;
        // Fills the list's context menu for the selected rows; a menu left empty does not open.
        std::function<void(QMenu& menu, const std::vector<Person>& rows)> ContactOptions;
        // The right pane while several rows are chosen, or any number in choosing mode.
        std::function<QWidget*(const std::vector<Person>& chosen)> SelectionSummary;
        // A contacts job runs (the side menu's directory rows wait for it).
        std::function<bool()> JobRunning;
        // Leaves the contact editor (choosing a book in the side menu does); without it the editor's
        // index is simply reset.
        std::function<void()> CancelContact;
    } hooks;

protected:
    ContactsView() = default;
    ContactsView(const ContactsView&) = delete;
    ContactsView& operator=(const ContactsView&) = delete;
};

}  // namespace tarnwick
