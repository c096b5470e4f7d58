#pragma once
// Two rows of the contact list that describe one person become one card. The review finds the pairs
// (each row paired with the first earlier row the duplicate index names, rows of the shown book only),
// shows the two cards side by side with a chooser of the card to keep and a preview of the merge, and
// remembers nothing: closing it leaves no trace. "Fusionner" runs the merge of the pair on show as a
// contacts job.
//
// The merge's order never changes: both cards read again (a server card with If-Match on its listed
// ETag, and it must still hold the listed values), the merged card written into the kept book and
// checked there (a server book reads it back; the local book writes it in one compare-and-set
// transaction with the local other card's removal), and only then the server other card backed up,
// deleted with If-Match and its backup confirmed, its star dropped. So a failure at any step leaves both
// cards or a trash entry to restore. One 90-second limit covers the whole job; the sync service's lease
// over the account books involved is confirmed before each write; every server book is synchronised
// again at the end, also after a failure, and one notice ends the job. Nothing is retried.
//
// UI thread only; store and server work runs on the pool, one step at a time.
#include <QPointer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "contacts/Person.h"

class QDialog;
class QString;
class QWidget;

namespace tarnwick {

class ContactCoordination;
class ContactEditor;
class InboxContacts;
class JobCoordinator;
class JobsView;
class OrganizerView;
class WindowServices;

class ContactMerge {
public:
    struct Features {
        WindowServices& Window;
        OrganizerView& Services;
        JobsView& Jobs;
        InboxContacts& Contacts;
        ContactEditor& Editor;
        ContactCoordination& Coordination;
    };

    static constexpr std::chrono::seconds kLimit{90};

    explicit ContactMerge(Features features);
    ~ContactMerge();
    ContactMerge(const ContactMerge&) = delete;
    ContactMerge& operator=(const ContactMerge&) = delete;

    // Whether the row may take part in a merge: a writable account row whose card has a URL and an ETag,
    // or a local row other than the user's own card.
    bool CanMerge(const Person& row) const;
    // Opens the review over two chosen rows (first, second), or, without rows, over the pairs found among
    // the rows of the shown book. Busy window, no pair: one notice and nothing else.
    void ReviewContacts(std::optional<std::vector<Person>> pair = std::nullopt);
    // The merge job: the kept row's card takes the merged card, the other row's goes to the trash. Every
    // outcome is a notice; done runs once the job ended or was refused.
    void MergePeople(Person kept, Person other, std::function<void()> done = {});

    // The pairs among the candidates, in the order their second rows come: each candidate with the first
    // earlier one the duplicate index names, unless both are one contact or share a card URL.
    static std::vector<std::pair<std::size_t, std::size_t>> DuplicatePairs(const std::vector<Person>& candidates);

    // The open review, if any (tests choose in its pickers and press its buttons).
    QDialog* Dialog() const { return dialog_; }
    // The whole job's time limit (tests shorten it).
    std::chrono::milliseconds limit = kLimit;
    // The coordinator of a merge's books (tests put their own); none when nothing is coordinated.
    std::function<std::unique_ptr<JobCoordinator>(const std::vector<int>& books)> coordinator;

private:
    struct Review;
    struct Job;
    void SelectPair(const std::shared_ptr<Review>& review, std::size_t index);
    void ShowResult(const std::shared_ptr<Review>& review, int kept);
    QWidget* Summary(const ContactCard& card) const;
    QString Book(const Person& row) const;

    void Services(const std::shared_ptr<Job>& job);
    void Read(const std::shared_ptr<Job>& job);
    void Settle(const std::shared_ptr<Job>& job);
    void RemoveOther(const std::shared_ptr<Job>& job);
    void EndBody(const std::shared_ptr<Job>& job, std::exception_ptr failure);
    void SyncBooks(const std::shared_ptr<Job>& job, std::size_t next);

    Features f_;
    QPointer<QDialog> dialog_;
    std::stop_source closing_;
};

}  // namespace tarnwick
