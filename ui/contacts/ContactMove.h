#pragma once
// Moving and copying chosen contacts into another book. The dialog shows where the rows come from, a
// picker over the other writable books and a preview rebuilt for each choice. A move becomes the contact
// job of ContactDeletion with the steps made here: the lease over the account books involved, then the
// prepared destination, whose copy function decides row by row whether a card is copied (and read back),
// already stands there (a local card identical to one server card: only the local card goes), or
// resembles something there and is left alone. A copy hands the public details of the rows to the
// import job with their origin books; it never removes anything.
//
// The destination is listed once per move (an account book afresh from its server) and every row is
// matched in memory; each new copy joins the index at once, so a later row like it is a duplicate.
// UI thread; the copy function runs on the job's worker, one row at a time.
#include <QPointer>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "contacts/ContactCard.h"
#include "contacts/ContactDeletion.h"
#include "contacts/Person.h"

class QDialog;
class QWidget;

namespace tarnwick {

class ContactCoordination;
class ContactEditor;
class JobCoordinator;
class JobsView;
class OrganizerView;
class WindowServices;

class ContactMove {
public:
    struct Features {
        WindowServices& Window;
        OrganizerView& Services;
        JobsView& Jobs;
        ContactEditor& Editor;
        ContactDeletion& Deletion;
        ContactCoordination& Coordination;
        // The import job as a copy between books (destination, cards, origin books).
        std::function<void(int, std::vector<ContactCard>, std::vector<int>)> RunImport;
    };

    // The prepared destination: the copy function and what it keeps between rows.
    class Destination {
    public:
        virtual ~Destination() = default;
        // True when the card now stands in the destination and its source may go, false when the row is
        // to be left alone; throws when a write or a check goes wrong.
        virtual bool Copy(const Person& row, const std::string& text, std::stop_token stop) = 0;
        // On the UI thread: new local contacts join the person list.
        virtual void Settle() = 0;
    };

    explicit ContactMove(Features features);
    ~ContactMove();
    ContactMove(const ContactMove&) = delete;
    ContactMove& operator=(const ContactMove&) = delete;

    void ConfirmMove(std::vector<Person> rows, bool copy);
    void PrepareDestination(int destination, std::function<void(std::shared_ptr<Destination>)> ready,
                            std::function<void(std::exception_ptr)> failed);

    // The open dialog, if any (tests press its buttons and change its picker).
    QDialog* Dialog() const { return dialog_; }
    // The coordinator of a move's books (tests put their own); none when nothing is coordinated.
    std::function<std::unique_ptr<JobCoordinator>(const std::vector<int>& books)> coordinator;

    static constexpr std::chrono::seconds kLimit{60};

private:
    struct Choice;
    void BeginMove(int destination, std::vector<int> books, ContactDeletion::MoveReady ready,
                   std::function<void(std::exception_ptr)> failed);
    std::vector<int> Candidates(const std::vector<Person>& rows) const;
    void Update(const std::shared_ptr<Choice>& choice, int destination);
    void Confirmed(const std::shared_ptr<Choice>& choice);

    Features f_;
    QPointer<QDialog> dialog_;
    std::stop_source closing_;
};

}  // namespace tarnwick
