// The transfer of dropped messages to another account: the dialog that asks for the folder and for copy
// or move, then the copy with its proof (MailTransport::CopyAcross), the move of the originals to their
// trash once every copy is proved, and the re-synchronisation of the destination folder, all under the
// window's mail lock and with the rows' keys held in the change pipeline's busy set.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include "base/StopAfter.h"
#include "composer/DraftSaving.h"
#include "diagnostics/DiagnosticLog.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "setup/InboxChanges.h"
#include "shell/Background.h"
#include "composer/InboxComposer.h"
#include "list/InboxList.h"
#include "shell/PageRouter.h"
#include "sidebar/InboxSideBar.h"
#include "shell/WindowServices.h"
#include "shell/InboxNotices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

// How far a transfer got: the phase decides the sentence of a failure.
struct TransferRun {
    // OfferTransfer fills in each missing Mailbox; the keys of these rows stay in changing_ until
    // EndTransfer.
    std::vector<Header> Rows;
    // A copy of the profile taken when the dialog was built, not a live reference into the account
    // list.
    Profile Target;
    MailFolder Destination;
    bool Move = false;
    // Both can be true at once, so EndTransfer tests Finished before MovingStarted.
    bool MovingStarted = false, Finished = false;
    // One per account index, covering the source accounts and the destination.
    std::map<int, std::shared_ptr<MailTransport>> Transports;
    // The visible progress notice; it is reset once the counts and the list are refreshed.
    std::unique_ptr<InboxNotices::MailActivityScope> Activity;
    std::function<void()> Done;
};

namespace {


// Sets the transfer's progress notice and tells the watcher.
void Step(InboxChanges& changes, TransferRun& run, const std::string& caption, bool known, double value) {
    // Progress counts are queued to the UI thread and can arrive after the notice has been reset;
    // those are dropped here.
    if (!run.Activity) return;
    run.Activity->Update(caption, known, value);
    if (changes.transferCaption) changes.transferCaption(caption);
}

// Slots from User upwards share one number, so such folders are ordered by path alone.
int CappedSlot(const MailFolder& f) { return std::min(SlotNumber(f.View), SlotNumber(FolderSlot::User)); }

}  // namespace

QString InboxChanges::FolderLabel(const MailFolder& folder) const {
    WindowServices& w = w_;
    switch (folder.View) {
        case FolderSlot::Inbox: return w.T("Réception");
        case FolderSlot::Sent: return w.T("Envoyés");
        case FolderSlot::Drafts: return w.T("Brouillons");
        case FolderSlot::Archive: return w.T("Archives");
        case FolderSlot::Trash: return w.T("Corbeille");
        case FolderSlot::Junk: return w.T("Indésirables");
        case FolderSlot::Templates: return w.T("Modèles");
        default: return QString::fromStdString(folder.Leaf());
    }
}

// An empty result covers a target index out of range and a missing store, so a non-empty one also
// tells the caller that the index is valid.
std::vector<MailFolder> InboxChanges::TransferFolders(int target) const {
    WindowServices& w = w_;
    const auto& accounts = w.Accounts();
    if (target < 0 || static_cast<std::size_t>(target) >= accounts.size() || !w.Store()) return {};
    // A POP account offers a single inbox, built here without looking in the store.
    if (accounts[static_cast<std::size_t>(target)].Pop)
        return {MailFolder{target, "INBOX", FolderSlot::Inbox, 0, 0, u'/', {}}};
    std::vector<MailFolder> offered;
    for (const MailFolder& f : w.Store()->Folders()) {
        if (f.Account != target || f.View == FolderSlot::Trash || f.View == FolderSlot::Junk) continue;
        // Google's system folders stay only if they have a slot of their own, such as the inbox;
        // those in the User range or beyond are left out.
        if (f.GoogleSystem() && f.View >= FolderSlot::User) continue;
        offered.push_back(f);
    }
    // Slots below User come first in slot order, the rest follow by path. The pair compares the
    // path only when the slots are equal.
    std::stable_sort(offered.begin(), offered.end(), [](const MailFolder& a, const MailFolder& b) {
        return std::pair(CappedSlot(a), a.Path) < std::pair(CappedSlot(b), b.Path);
    });
    return offered;
}

// Returns while the dialog is still open. An early refusal or a cancel calls done directly;
// otherwise the callback is handed on to StartTransfer, which calls it on refusal or passes it to
// the run.
void InboxChanges::OfferTransfer(std::vector<Header> rows, int target, bool preferCopy, std::function<void()> done) {
    WindowServices& w = w_;
    const auto finish = [&done] {
        if (done) done();
    };
    QWidget* top = w.Surface().window();
    if (top == nullptr || !w.Store() || rows.empty()) return finish();
    // The row carries its account's profile from here on. StartTransfer refuses rows without one
    // and compares it with the account list again, to notice an account that changed while the
    // dialog was open.
    for (Header& row : rows)
        if (!row.Mailbox && row.Account >= 0 && row.Account < static_cast<int>(w.Accounts().size()))
            row.Mailbox = w.Accounts()[static_cast<std::size_t>(row.Account)];
    const std::vector<MailFolder> folders = TransferFolders(target);
    // This also catches an invalid target, so indexing the accounts with it below stays in range.
    if (folders.empty()) {
        w.Tell(w.T("Dossier introuvable").toStdString());
        return finish();
    }
    const Profile targetProfile = w.Accounts()[static_cast<std::size_t>(target)];
    std::set<int> withTrash;
    for (const MailFolder& f : w.Store()->Folders())
        if (f.View == FolderSlot::Trash) withTrash.insert(f.Account);
    // One unfit row takes "Déplacer" away for the whole transfer: of three rows, one already in
    // the trash, or in a non-POP account without a trash folder, leaves only "Copier".
    const bool canMove = std::all_of(rows.begin(), rows.end(), [&](const Header& row) {
        return row.Folder != FolderSlot::Trash && ((row.Mailbox && row.Mailbox->Pop) || withTrash.contains(row.Account));
    });

    const QString title = QString::fromStdString(
        FormatText(w.Language(), "{0} message(s) vers un autre compte", static_cast<int>(rows.size())));
    auto* dialog = new QDialog(top);
    dialog->setObjectName("TransferDialog");
    // Qt deletes the dialog after it closes, so the finished handler holds the combo box through a
    // QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setFixedWidth(526);
    dialog->setStyleSheet(QStringLiteral("QDialog#TransferDialog { background: %1; }").arg(w.Paint("Paper").name()));
    std::vector<QWidget*> parts;
    parts.push_back(w.Heading(title, 19));
    QLabel* address = w.Txt(QString::fromStdString(targetProfile.Address), true, "Accent", 15);
    address->setWordWrap(true);
    address->setObjectName("TransferAccount");
    parts.push_back(address);
    QStringList names;
    for (const MailFolder& f : folders) names << FolderLabel(f);
    QComboBox* choice = w.Pick(names, 0, {});
    choice->setObjectName("TransferFolder");
    choice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    parts.push_back(choice);
    const auto note = [&w](const char* text, const char* name) {
        QLabel* label = w.Txt(w.T(text), false, "Muted", 13);
        label->setWordWrap(true);
        label->setObjectName(name);
        return label;
    };
    if (targetProfile.Pop) parts.push_back(note("Sur ce PC uniquement", "TransferLocalNote"));
    if (canMove)
        parts.push_back(note("Si vous choisissez « Déplacer », les originaux iront dans la corbeille après "
                             "vérification des copies.",
                             "TransferMoveNote"));
    // Without a possible move, copying is the default even if the caller preferred moving.
    const bool copyDefault = preferCopy || !canMove;
    // The result codes are 0 for cancel, 1 for copy and 2 for move. Qt's own reject, as with
    // Escape, also gives 0 and so counts as cancel.
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [dialog] { dialog->done(0); });
    cancel->setObjectName("TransferCancel");
    QAbstractButton* copy = w.DialogButton(w.T("Copier"), [dialog] { dialog->done(1); }, copyDefault ? "check" : "");
    copy->setObjectName("TransferCopy");
    std::vector<QWidget*> buttons{cancel, copy};
    QAbstractButton* move = nullptr;
    if (canMove) {
        move = w.DialogButton(w.T("Déplacer"), [dialog] { dialog->done(2); }, preferCopy ? "" : "folder");
        move->setObjectName("TransferMove");
        buttons.push_back(move);
    }
    // Never null: copyDefault is false only when canMove is true, and then the move button exists.
    QAbstractButton* standard = copyDefault ? copy : move;
    standard->setFocus();
    // Only QPushButton knows a default state; the property marks the choice whatever class
    // DialogButton returned.
    if (auto* push = qobject_cast<QPushButton*>(standard)) push->setDefault(true);
    standard->setProperty("defaultChoice", true);
    parts.push_back(w.Columns(canMove ? "*,*,*" : "*,*", buttons, 10));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->addWidget(w.Stack(parts, 14));
    dialog->adjustSize();
    // Needs the size fixed by adjustSize. With the parent's centre at (800, 500) and a dialog of
    // 526 by 300, whose own centre is (262, 149), the corner lands at (538, 351).
    dialog->move(top->geometry().center() - dialog->rect().center());

    QObject::connect(dialog, &QDialog::finished, &w.Surface(),
                     [this, rows = std::move(rows), folders, targetProfile, target, choice = QPointer(choice),
                      done = std::move(done)](int result) mutable {
                         // The index refers to the folder list captured when the dialog was built,
                         // so folder changes in the store meanwhile cannot shift the choice. A
                         // vanished combo box gives -1 and counts as cancel.
                         const int index = choice ? choice->currentIndex() : -1;
                         if ((result != 1 && result != 2) || index < 0) {
                             if (done) done();
                             return;
                         }
                         StartTransfer(std::move(rows), target, targetProfile, folders[static_cast<std::size_t>(index)],
                                       result == 2, std::move(done));
                     });
    // open() does not block; the rest happens in the handler above.
    dialog->open();
}

// Checks again everything that may have changed while the dialog was open, then opens the
// transports, and only then marks rows as busy. An early return therefore has no mark, notice or
// lock to undo.
void InboxChanges::StartTransfer(std::vector<Header> rows, int target, const Profile& targetProfile,
                                 const MailFolder& destination, bool move, std::function<void()> done) {
    WindowServices& w = w_;
    const auto& accounts = w.Accounts();
    // Null for an index outside the list, so an account that has disappeared shows up as a
    // collision.
    const auto profileOf = [&](int account) -> const Profile* {
        return account >= 0 && static_cast<std::size_t>(account) < accounts.size()
                   ? &accounts[static_cast<std::size_t>(account)]
                   : nullptr;
    };
    // A server draft that the composer still saves would lose its newest text to the copy.
    std::vector<std::shared_ptr<LetterDraft>> drafts;
    // Drafts waiting to be saved count as well as the one open in the composer.
    for (const auto& [number, draft] : features_.composer().pendingDrafts) drafts.push_back(draft);
    if (features_.composer().CurrentDraft()) drafts.push_back(features_.composer().CurrentDraft());
    const auto edited = [&drafts](const Header& row) {
        if (row.Folder != FolderSlot::Drafts || !row.Real) return false;
        return std::any_of(drafts.begin(), drafts.end(), [&row](const std::shared_ptr<LetterDraft>& d) {
            // A draft is matched by its present or its replaced server key. It blocks only while
            // it has unsaved text, is uploading or has an unfinished save; an idle draft can be
            // transferred.
            return d && d->Account == row.Account && (d->RemoteKey == row.Real->Key || d->ReplacedKey == row.Real->Key) &&
                   (d->Dirty || d->Uploading || !d->Saving->Finished());
        });
    };
    // The index alone does not identify the target: if an account is removed meanwhile, the same
    // number can name another profile or none, hence the comparison with the captured one.
    bool collides = folderOperation || features_.composer().Saving().SendOrDiscard() || !profileOf(target) ||
                    *profileOf(target) != targetProfile;
    // One colliding row refuses the whole transfer. The order of the tests matters: Mailbox and
    // profileOf are checked for null before they are dereferenced.
    for (const Header& row : rows)
        collides = collides || MailBusy(row) || runningEmptying.contains({row.Account, row.Folder}) || !row.Mailbox ||
                   !profileOf(row.Account) || *profileOf(row.Account) != *row.Mailbox || edited(row);
    if (collides) {
        w.Tell(w.T("Modification déjà en cours pour ce message.").toStdString());
        if (done) done();
        return;
    }
    // Distinct accounts in order of first appearance, then the target: rows from 0, 2, 0 going to
    // 1 give {0, 2, 1}, hence three transports.
    std::vector<int> involved;
    for (const Header& row : rows)
        if (std::find(involved.begin(), involved.end(), row.Account) == involved.end()) involved.push_back(row.Account);
    if (std::find(involved.begin(), involved.end(), target) == involved.end()) involved.push_back(target);
    auto run = std::make_shared<TransferRun>();
    try {
        for (const int account : involved) {
            // The collision test has already ruled out a null profile for these accounts.
            const Profile& p = *profileOf(account);
            const auto secret = w.Unlocked().find(account);
            // A POP account may go on without an unlocked secret and gets an empty one; any other
            // account has to be reconnected first.
            if (secret == w.Unlocked().end() && !p.Pop) {
                w.Tell(w.T("Reconnectez ce compte pour modifier le message.").toStdString());
                if (done) done();
                return;
            }
            run->Transports[account] =
                w.OpenTransport(p, secret != w.Unlocked().end() ? secret->second : AccountSecret());
            // A null transport is turned into an exception, so it takes the same path as a failed
            // opening.
            if (!run->Transports[account]) throw InvalidOperationException();
        }
    } catch (...) {
        w.Error(std::current_exception());
        if (done) done();
        return;
    }
    run->Rows = std::move(rows);
    run->Target = targetProfile;
    run->Destination = destination;
    run->Move = move;
    run->Done = std::move(done);
    if (features_.list().listHooks.ClearMarked) features_.list().listHooks.ClearMarked();
    // Marked before waiting for the lock, so the rows already count as busy while the transfer is
    // queued.
    for (const Header& row : run->Rows) changing_.insert(MailKey(row));
    run->Activity = std::make_unique<InboxNotices::MailActivityScope>(
        features_.notices, w.T("En attente de synchronisation").toStdString());
    // The lock is held from here through all phases and given back in EndTransfer.
    w.MailLock().Acquire([this, run] { CopyPhase(run); });
}

// Success of every group leads to MovePhase; any exception goes straight to EndTransfer, before an
// original has been moved.
void InboxChanges::CopyPhase(const std::shared_ptr<TransferRun>& run) {
    WindowServices& w = w_;
    const int total = static_cast<int>(run->Rows.size());
    const std::string caption = w.T("Copie et vérification…").toStdString();
    Step(*this, *run, caption, true, 0);
    // The per-message count comes back to the UI thread before it reaches the caption.
    QPointer<QWidget> window(&w.Surface());
    // Shared by the copies of the progress lambda and atomic because it is raised outside the UI
    // thread.
    auto counted = std::make_shared<std::atomic<int>>(0);
    auto progress = [this, window, run, counted, total, caption](int) {
        // The passed number is ignored in favour of a count over the whole transfer: after a group
        // of 3, the first message of a group of 2 shows 4 / 5.
        const int done = ++*counted;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, window, run, done, total, caption] {
            // The window is tested inside the queued call, on the UI thread, because it may be
            // destroyed between queueing and running.
            if (window)
                Step(*this, *run, caption + " " + std::to_string(done) + " / " + std::to_string(total), true,
                     static_cast<double>(done) / total);
        });
    };
    RunInBackground<bool>(
        &w.Surface(),
        [store = w.Store(), run, progress, limit = std::chrono::milliseconds(copyLimitMs)] {
            // One time limit for all groups together, not one for each.
            StopAfter stop({}, limit);
            // CopyAcross is called on the source account's transport, so the rows are split by
            // account: accounts 0, 2, 0 become two rows for 0 and one for 2, in their original
            // order.
            std::vector<std::pair<int, std::vector<Header>>> groups;
            for (const Header& row : run->Rows) {
                auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == row.Account; });
                if (it == groups.end()) it = groups.insert(groups.end(), {row.Account, {}});
                it->second.push_back(row);
            }
            const MailTransport& target = *run->Transports.at(run->Destination.Account);
            // The groups run one after the other. If one throws, the later ones are not tried, and
            // copies made by earlier groups remain at the destination.
            for (const auto& [account, rows] : groups)
                run->Transports.at(account)->CopyAcross(*store, rows, target, run->Destination, progress, stop.Token());
            return true;
        },
        [this, run](bool) { MovePhase(run); }, [this, run](std::exception_ptr failure) { EndTransfer(run, failure); });
}

// Reached only after every CopyAcross has returned without an exception, so no original moves
// before that.
void InboxChanges::MovePhase(const std::shared_ptr<TransferRun>& run) {
    WindowServices& w = w_;
    if (!run->Move) return ResyncPhase(run);
    // Set before the commit, so a failure inside it is reported as an incomplete move and not as
    // an unconfirmed copy.
    run->MovingStarted = true;
    Step(*this, *run, w.T("Déplacement en cours…").toStdString(), false, 0);
    // Each pair is (before, after), differing only in the folder: the original goes to the trash
    // and is not deleted outright.
    std::vector<Pair> pairs;
    for (const Header& row : run->Rows) {
        Header trashed = row;
        trashed.Folder = FolderSlot::Trash;
        pairs.emplace_back(row, std::move(trashed));
    }
    CommitChanges(std::move(pairs), [this, run](std::exception_ptr failure) {
        if (failure) return EndTransfer(run, failure);
        ResyncPhase(run);
    });
}

void InboxChanges::ResyncPhase(const std::shared_ptr<TransferRun>& run) {
    WindowServices& w = w_;
    // Copying and any move are complete here, so a failed refresh only asks the user to refresh
    // the destination.
    run->Finished = true;
    // A POP destination skips the refresh and ends as a success.
    if (run->Target.Pop) return EndTransfer(run, nullptr);
    Step(*this, *run, w.T("Actualisation des messages…").toStdString(), false, 0);
    RunInBackground<bool>(
        &w.Surface(),
        [store = w.Store(), run, limit = std::chrono::milliseconds(transferResyncLimitMs)] {
            StopAfter stop({}, limit);
            AccountCacheSync sync(*store);
            // Only the destination folder is re-read, under a time limit separate from that of the
            // copy.
            run->Transports.at(run->Destination.Account)
                ->RefreshAffected(sync, run->Destination.Account, {run->Destination.Path}, stop.Token());
            return true;
        },
        [this, run](bool) { EndTransfer(run, nullptr); },
        [this, run](std::exception_ptr failure) { EndTransfer(run, failure); });
}

// The common end of success and failure once the lock is held; a null failure means success.
void InboxChanges::EndTransfer(const std::shared_ptr<TransferRun>& run, std::exception_ptr failure) {
    WindowServices& w = w_;
    w.MailLock().Release();
    if (failure) {
        w.Log().Diagnostic("mail.transfer", failure);
        // A move whose refresh fails has both flags set and must get the first sentence, so the
        // latest stage is tested first.
        const char* text = run->Finished        ? "Transfert terminé. Actualisez le compte de destination."
                           : run->MovingStarted ? "Copies vérifiées. Déplacement incomplet, vérifiez les originaux."
                                                : "Copie non confirmée. Originaux conservés. Vérifiez la destination "
                                                  "avant de réessayer.";
        w.Tell(w.T(text).toStdString());
    } else {
        w.Notify(w.T(run->Move ? "Déplacement terminé" : "Copie terminée").toStdString());
    }
    // Erased on failure too, otherwise the messages would stay in the busy set.
    for (const Header& row : run->Rows) changing_.erase(MailKey(row));
    features_.sideBar.RefreshCounts([this, run] {
        WindowServices& window = w_;
        // Read after the counts are refreshed, so marking begun in the meantime is noticed; the
        // list is then not reloaded.
        const bool marking = features_.list().listHooks.Marking && features_.list().listHooks.Marking();
        const auto end = [run] {
            // The notice ends before Done runs, and a caption arriving later finds no Activity in
            // Step.
            run->Activity.reset();
            if (run->Done) run->Done();
        };
        // The ending runs either through LoadPage or directly below, so the notice stays up until
        // the reloaded list reports back.
        if (PageRouter::ListPage(window.Page()) && !marking)
            return features_.list().LoadPage(false, true, end);
        end();
    });
}

}  // namespace tarnwick
