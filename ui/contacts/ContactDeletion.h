#pragma once
// Deleting contacts without losing any: the confirmation of the chosen rows, then the contact job that
// takes them out of their books. Rows are grouped by book in the order the books first occur. A local
// group is one store transaction that copies each card into this device's contact trash as it removes
// it (any card changed meanwhile fails the whole group). Each server row, strictly one after the other:
// the cached listing must still hold the card, the card is read again (its ETag and text must be the
// listed ones), backed up unconfirmed with the server's text, deleted with If-Match on the listed ETag,
// and only then is the backup confirmed. A Microsoft contact goes alone through the Graph client, which
// makes the same backup. After each server group, also after a failure among its rows, the deleted cards
// leave the cached items and favourites and the book is synchronised again.
//
// A stop asked on the progress card is read before each group and each server row, so the row in
// progress always finishes. Each server row has its own time limit (60 s, 240 s for Graph); the window's
// end stops a row in flight. One notice ends the job: the title, " · ", rows done, " / ", rows.
//
// Moves share this job: with a destination the move steps come from `hooks.BeginMove` (the lease and the
// prepared destination); each row is copied and verified there before its source goes as a deletion
// removes it, and a row the copy leaves alone keeps its source. Without that hook a move is refused
// before anything starts. UI thread only; store and server work runs on the pool.
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "contacts/Person.h"

class QDialog;

namespace tarnwick {

class AccountCache;
class ContactEditor;
class DavSync;
class JobsView;
class OrganizerView;
class WindowServices;

class ContactDeletion {
public:
    static constexpr std::chrono::seconds kRowLimit{60}, kGraphRowLimit{240};

    ContactDeletion(WindowServices& window, OrganizerView& services, JobsView& jobs, ContactEditor& editor);
    ~ContactDeletion();
    ContactDeletion(const ContactDeletion&) = delete;
    ContactDeletion& operator=(const ContactDeletion&) = delete;

    // Checks the rows, asks once in the "Supprimer des contacts" dialog and runs the job; every outcome
    // is a notice (or nothing, when the dialog is cancelled or other work started meanwhile).
    void ConfirmContactDeletion(std::vector<Person> rows);
    // The contact job; graph: the deletion of one Microsoft contact. done runs when the job ended (or was
    // blocked by the guard).
    void ProcessContacts(std::vector<Person> rows, std::optional<int> destination, bool graph,
                         std::function<void()> done = {});

    // The one way a server card leaves its book (a deletion, a move, a merge): backed up unconfirmed with
    // the server's text, deleted with If-Match on the listed ETag, then the backup confirmed. `deleted`
    // runs as soon as the server took the deletion, so a caller still counts the card as gone when the
    // confirmation fails. Blocks: on a worker.
    static void RemoveServerCard(const AccountCache& store, DavSync& client, const std::string& address,
                                 const ContactCard& card, const std::string& text, bool star,
                                 const std::string& login, const std::string& password, std::stop_token stop,
                                 const std::function<void(std::int64_t trash)>& deleted = {});

    // The open confirmation dialog, if any (tests press its buttons).
    QDialog* Dialog() const { return dialog_; }

    // What a move adds to the job, made once per job before any row.
    class MoveSteps {
    public:
        virtual ~MoveSteps() = default;
        // On a worker, one row at a time: true when the card now stands in the destination and its source
        // may go. Rows left alone are counted here; what else goes wrong is thrown and ends the job.
        virtual bool Copy(const Person& row, const std::string& text, std::stop_token stop) = 0;
        // On the UI thread after each Copy, also a failed one: what the copy added reaches the window.
        virtual void Settle() = 0;
        // Releases the lease; after a complete run the destination is synchronised; then `then`.
        virtual void Finish(bool complete, std::function<void()> then) = 0;
        // Rows done but not moved, and the notice's closing parts.
        virtual std::int32_t Skipped() const = 0;
        virtual QString Parts() const = 0;
    };
    using MoveReady = std::function<void(std::shared_ptr<MoveSteps>)>;

    // The move steps, for the move job to hand in.
    struct Hooks {
        std::function<void(int destination, std::vector<int> books, MoveReady ready,
                           std::function<void(std::exception_ptr)> failed)>
            BeginMove;
        // Keeps a preference the store just changed in the window's memory too.
        std::function<void(const std::string& key, std::int32_t value)> KeepPreference;
    } hooks;

private:
    struct Job;
    void NextGroup(const std::shared_ptr<Job>& job);
    void LocalGroup(const std::shared_ptr<Job>& job);
    void MoveLocalRow(const std::shared_ptr<Job>& job);
    void ServerGroup(const std::shared_ptr<Job>& job);
    void NextRow(const std::shared_ptr<Job>& job);
    void AfterGroup(const std::shared_ptr<Job>& job, std::exception_ptr failure);
    void End(const std::shared_ptr<Job>& job, std::exception_ptr failure);
    bool Busy() const;

    WindowServices& window_;
    OrganizerView& services_;
    JobsView& jobs_;
    ContactEditor& editor_;
    QPointer<QDialog> dialog_;
    std::stop_source closing_;
};

}  // namespace tarnwick
