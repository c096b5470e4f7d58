#pragma once
// "Copier dans les archives locales": the item the message menus offer for selected server messages,
// and its copy job. The job copies the rows into the local archive one after the other, grouped by
// account and folder (groups in the order of their first row, rows in selection order), and reports
// how many copies it verified; the messages stay where they are, in their mailboxes and in the store.
//
// One job at a time (CopyRunning). An item built while a job runs is disabled and kept by a weak
// reference (DisabledCopyItems: a menu closes and deletes its actions whenever it likes); the job's end
// enables the ones still there. Each group has at most one archive reader, so at most one server
// connection, made from the account's credential at the start of the group and closed after it; a group
// stops at its first failure (the rest of it is not attempted) and the job goes on with the next
// group. Each copy runs on the thread pool under its own 120-second limit (the deadline thread), so a
// stalled server ends that group only. The job stops at the next row when the window's store is no
// longer the one it started on (no result notice then), and a group stops when its account was signed
// out or its credential replaced. UI thread only; the copy itself is core/archive's LocalArchiveCopy.
#include <QPointer>
#include <chrono>
#include <memory>
#include <vector>

#include "selection/MessageMenuEntry.h"
#include "store/Header.h"

class QAction;

namespace tarnwick {

class InboxLocalArchive;
class InboxNotices;
class WindowServices;

// The features the copy job works with: its progress card (notices) and the archive page it redraws.
struct ArchiveCopyFeatures {
    InboxNotices& notices;
    InboxLocalArchive& archive;
};

class InboxArchiveCopy {
public:
    static constexpr std::chrono::seconds CopyLimit{120};

    InboxArchiveCopy(WindowServices& window, ArchiveCopyFeatures features);
    InboxArchiveCopy(const InboxArchiveCopy&) = delete;
    InboxArchiveCopy& operator=(const InboxArchiveCopy&) = delete;
    ~InboxArchiveCopy();

    // The menu item for the selection (in list order); clicking it starts the copy job.
    MessageMenuEntry LocalArchiveOption(std::vector<Header> selection);
    // Starts the job for the selection; nothing while one runs or without a store.
    void CopyToArchive(std::vector<Header> selection);

    bool CopyRunning() const { return static_cast<bool>(job_); }
    const std::vector<QPointer<QAction>>& DisabledCopyItems() const { return disabled_; }

private:
    struct Job;
    struct Group;
    void StartGroup(const std::shared_ptr<Job>& job);
    void CopyNext(const std::shared_ptr<Job>& job);
    void EndGroup(const std::shared_ptr<Job>& job);
    void Finish(const std::shared_ptr<Job>& job);

    WindowServices& window_;
    ArchiveCopyFeatures features_;
    std::shared_ptr<Job> job_;
    std::vector<QPointer<QAction>> disabled_;
};

}  // namespace tarnwick
