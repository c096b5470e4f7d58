#pragma once
// The contact trash of this device as the user sees it: a modal dialog over the main window listing
// every entry of every book, newest first, with a search over the loaded entries, a multiple selection
// where each click toggles a row, "Restaurer" for the selected entries (the restore job,
// ContactRestore) and "Vider la corbeille" behind a confirmation that names the count of every entry,
// those the search hides included. The entries are read once, on the pool, when the dialog opens;
// emptying and restoring run only after it closed, and only while no contacts job runs then. The
// rules of rows and search need no widgets and are static here, for tests. UI thread only.
#include <QDialog>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "contacts/DeletedContact.h"

namespace tarnwick {

class ContactRestore;
class InboxContacts;
class JobsView;
class OrganizerView;
class WindowServices;

class ContactTrashPage {
public:
    ContactTrashPage(WindowServices& window, OrganizerView& services, JobsView& jobs, InboxContacts& contacts);
    ~ContactTrashPage();
    ContactTrashPage(const ContactTrashPage&) = delete;
    ContactTrashPage& operator=(const ContactTrashPage&) = delete;

    // Refused with a notice while a job, a save or the contact editor is open; otherwise loads the
    // entries and opens the dialog. Every failure is one notice.
    void OpenContactTrash();
    // The open dialog, if any (tests press its buttons).
    QDialog* Dialog() const { return dialog_; }
    ContactRestore& Restore() const { return *restore_; }

    // The four lines of a row: the card's name (starred with "★ "), its summary, the book ("Sur ce PC"
    // in local's words for an entry without account) and when it went, in local time, or
    // `unconfirmed` for a server deletion never confirmed.
    struct Lines {
        QString Name, Summary, Book, When;
    };
    static Lines Label(const DeletedContact& entry, const QString& local, const QString& unconfirmed,
                       const QLocale& culture);
    // The positions of the entries that show for the query, in order: fully case-folded, found in the
    // card's name or summary or in the book's line; an empty query shows all.
    static std::vector<std::size_t> Shown(const std::vector<DeletedContact>& entries, std::string_view query,
                                          std::string_view local);

    // The open dialog's entries, rows and controls (its list's model and painter read them).
    struct State;

private:
    bool Busy() const;
    void Build(std::vector<DeletedContact> entries);
    void Update(State& state) const;
    void ConfirmPurge(const std::shared_ptr<State>& state);
    void Closed(const std::shared_ptr<State>& state, bool positive);

    WindowServices& window_;
    OrganizerView& services_;
    JobsView& jobs_;
    InboxContacts& contacts_;
    std::unique_ptr<ContactRestore> restore_;
    QPointer<QDialog> dialog_;
    std::stop_source closing_;
};

}  // namespace tarnwick
