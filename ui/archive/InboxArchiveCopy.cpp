/*
 * Copies the selected messages into the local archive one at a time, with a single job at once.
 * The selection is split into groups by account and folder, and each group shares one server
 * connection. StartGroup opens it, CopyNext runs one copy on the thread pool and is called again
 * from its callback, EndGroup moves on, and Finish reports and frees the job. This control flow
 * stays on the UI thread, so the job needs no lock. Before each step the window's store is
 * compared with the job's, and a change ends the job without a result notice.
 */
#include "archive/InboxArchiveCopy.h"

#include <QAction>
#include <new>
#include <optional>
#include <source_location>
#include <stop_token>

#include "accounts/SameCredentials.h"
#include "archive/InboxLocalArchive.h"
#include "archive/LocalArchiveCopy.h"
#include "base/DeadlineThread.h"
#include "diagnostics/DiagnosticLog.h"
#include "mail/ArchiveReader.h"
#include "shell/Background.h"
#include "shell/InboxNotices.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

// One group's server side: the transport its reader reads through, both gone together.
struct InboxArchiveCopy::Group {
    // Declared before the reader, so it is destroyed after it: the reader refers to this
    // transport.
    std::unique_ptr<MailTransport> transport;
    std::unique_ptr<MailTransport::ArchiveReader> reader;
};

// The state of one run, shared by job_ and the callbacks under way. A set job_ means that a copy
// is running and refuses another.
struct InboxArchiveCopy::Job {
    std::vector<Header> selection;
    // The store the job began with. It is kept alive here and also serves to notice that the
    // window has moved to another one.
    std::shared_ptr<AccountCache> store;
    std::source_location caller;
    int verified = 0;
    bool aborted = false;  // out of memory: no result notice
    std::unique_ptr<InboxNotices::MailActivityScope> progress;
    // The rows of each group by their place in the selection.
    std::vector<std::vector<std::size_t>> groups;
    // The position of the next copy: group counts within groups, row within that group and not
    // within the selection.
    std::size_t group = 0, row = 0;
    // The group's account credential at its start (none when the account was not unlocked).
    std::optional<AccountSecret> secret;
    // Shared with the copy running on the pool, which may outlive a window that closes meanwhile.
    std::shared_ptr<Group> server;
};

InboxArchiveCopy::InboxArchiveCopy(WindowServices& window, ArchiveCopyFeatures features)
    : window_(window), features_(features) {}

InboxArchiveCopy::~InboxArchiveCopy() = default;

MessageMenuEntry InboxArchiveCopy::LocalArchiveOption(std::vector<Header> selection) {
    // Taken here so that the notices and log entries of a copy from the menu name this entry;
    // CopyToArchive records its own place first and the entry's action then overwrites it.
    const std::source_location caller = std::source_location::current();
    MessageMenuEntry item{window_.T("Copier dans les archives locales"), "archive",
                          [this, selection = std::move(selection), caller]() mutable {
                              // Asked again at the click, because a job may have started after
                              // this menu was built.
                              if (job_) return;
                              CopyToArchive(selection);
                              if (job_) job_->caller = caller;
                          },
                          {}};
    // An entry built during a job starts disabled, and its action is remembered so that Finish can
    // enable it in a menu still open.
    if (job_) {
        item.Enabled = false;
        item.Built = [this](QAction* action) { disabled_.emplace_back(action); };
    }
    return item;
}

void InboxArchiveCopy::CopyToArchive(std::vector<Header> selection) {
    WindowServices& w = window_;
    // An empty selection is refused here, which later keeps the progress division away from zero
    // and gives every job at least one group.
    if (job_ || !w.StoreBound() || !w.Store() || selection.empty()) return;
    auto job = std::make_shared<Job>();
    job->store = w.Store();
    job->caller = std::source_location::current();
    job->selection = std::move(selection);
    // Rows of the same account and folder join one group even when they are not adjacent, in order
    // of first appearance. With rows A, B, A the groups are {0, 2} and {1}, so A's connection is
    // opened once.
    for (std::size_t i = 0; i < job->selection.size(); ++i) {
        const Header& row = job->selection[i];
        bool placed = false;
        for (std::vector<std::size_t>& group : job->groups) {
            const Header& first = job->selection[group.front()];
            if (first.Account == row.Account && first.Folder == row.Folder) {
                group.push_back(i);
                placed = true;
                break;
            }
        }
        if (!placed) job->groups.push_back({i});
    }
    // Set before the first group starts, because Finish clears it. The calls get the local pointer
    // and not job_, so the job outlives that clearing.
    job_ = job;
    job->progress = std::make_unique<InboxNotices::MailActivityScope>(features_.notices,
                                                                      w.T("Copie et vérification…").toStdString());
    StartGroup(job);
}

void InboxArchiveCopy::StartGroup(const std::shared_ptr<Job>& job) {
    WindowServices& w = window_;
    if (job->group >= job->groups.size() || w.Store() != job->store) return Finish(job);
    const Header& first = job->selection[job->groups[job->group].front()];
    job->row = 0;
    job->secret.reset();
    job->server = std::make_shared<Group>();
    // A copy of the credential, not a reference: CopyNext compares it with the current one to
    // notice a new sign-in.
    if (const auto found = w.Unlocked().find(first.Account); found != w.Unlocked().end()) job->secret = found->second;
    // POP accounts and accounts not unlocked get no transport. Their reader stays null, and the
    // copy is still tried with what the store holds.
    if (first.Mailbox && !first.Mailbox->Pop && job->secret) {
        try {
            job->server->transport = w.OpenTransport(*first.Mailbox, *job->secret);
        } catch (...) {
            // An account the transport refuses: the group can still copy what the store holds.
            w.Log().Diagnostic("archive.copy", std::current_exception());
        }
        if (job->server->transport)
            job->server->reader = std::make_unique<MailTransport::ArchiveReader>(*job->server->transport);
    }
    CopyNext(job);
}

// Copies one message and returns at once; the callback continues the chain, so the window stays
// responsive between messages.
void InboxArchiveCopy::CopyNext(const std::shared_ptr<Job>& job) {
    WindowServices& w = window_;
    if (w.Store() != job->store) return Finish(job);
    const std::vector<std::size_t>& rows = job->groups[job->group];
    if (job->row >= rows.size()) return EndGroup(job);
    const Header& row = job->selection[rows[job->row]];
    const auto now = w.Unlocked().find(row.Account);
    // Unchanged means locked then and now, or unlocked both times with the same credentials.
    const bool same = now == w.Unlocked().end() ? !job->secret : job->secret && SameCredentials(*job->secret, now->second);
    // Signed out or signed in again since the group started: its messages wait for another copy.
    if (!same) return EndGroup(job);
    const int total = static_cast<int>(job->selection.size());
    // Shows the copies finished so far: 3 of 12 gives "3 / 12" and a bar at 0.25.
    job->progress->Update((w.T("Copie et vérification…") + " " + QString::number(job->verified) + " / " +
                           QString::number(total))
                              .toStdString(),
                          true, static_cast<double>(job->verified) / total);
    // Each message gets its own time limit, so a long selection does not run out of time as a
    // whole. The token shares the source's state and stays valid after this function returns.
    std::stop_source limit;
    auto deadline = std::make_shared<DeadlineThread::Registration>(DeadlineThread::Shared().After(CopyLimit, limit));
    const std::shared_ptr<AccountCache> store = job->store;
    const std::shared_ptr<Group> server = job->server;
    // The work captures the store, the server and the row by value and never this, so it can
    // finish after the window has closed.
    RunInBackground<bool>(
        &w.Surface(),
        [store, server, row, stop = limit.get_token(), deadline] {
            return LocalArchiveCopy::CopyToLocalArchive(*store, row, server->reader.get(), stop);
        },
        [this, job, deadline](bool) {
            deadline->Cancel();
            ++job->verified;
            ++job->row;
            CopyNext(job);
        },
        [this, job, deadline](std::exception_ptr failure) {
            deadline->Cancel();
            try {
                std::rethrow_exception(failure);
            } catch (const std::bad_alloc&) {
                // Out of memory ends the whole job, not only the group.
                window_.Error(failure, job->caller);
                job->aborted = true;
                return Finish(job);
            } catch (...) {
            }
            window_.Log().Diagnostic("archive.copy", failure, std::nullopt, job->caller);
            EndGroup(job);
        });
}

void InboxArchiveCopy::EndGroup(const std::shared_ptr<Job>& job) {
    // The reader's connection closes here, unless a copy of a window gone meanwhile still holds it.
    job->server.reset();
    // The credential is dropped with its group, so it is not held while another account's messages
    // are copied.
    job->secret.reset();
    ++job->group;
    StartGroup(job);
}

// Every path of a job ends here. The result is told only if the store is still the same and memory
// did not run out, since that error has already been shown.
void InboxArchiveCopy::Finish(const std::shared_ptr<Job>& job) {
    WindowServices& w = window_;
    job->server.reset();
    job->secret.reset();
    if (w.Store() == job->store && !job->aborted) {
        const int total = static_cast<int>(job->selection.size());
        // The plain success notice needs every selected message; a skipped or failed one leads to
        // the count instead, such as 2 of 5.
        if (job->verified == total)
            w.Notify(total == 1 ? w.T("Copie vérifiée dans les archives locales.").toStdString()
                                : FormatText(w.Language(), "{0} copies vérifiées dans les archives locales.", total),
                     false, job->caller);
        else
            w.Tell(FormatText(w.Language(), "{0} copies sur {1} vérifiées. Les messages d’origine restent en place.",
                              job->verified, total),
                   job->caller);
        // Also after a partial result, as the copies made so far are in the archive.
        features_.archive.RefreshList();
    }
    job->progress.reset();
    job_.reset();
    // The list is emptied before the loop, so the next job starts with none; actions whose menu is
    // gone have become null and are passed over.
    for (const QPointer<QAction>& item : std::exchange(disabled_, {}))
        if (item) item->setEnabled(true);
}

}  // namespace tarnwick
