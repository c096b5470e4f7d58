// Saving one attachment of the mail files page: the button, the dialog, the checks, the copy into a
// temporary file moved into place without replacing anything, its notice and its time limit.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <array>
#include <filesystem>

#include "base/Errors.h"
#include "base/PartialFile.h"
#include "diagnostics/DiagnosticLog.h"
#include "files/InboxMailFiles.h"
#include "mail/MailFileServer.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "shell/DesktopDialogs.h"
#include "shell/InboxNotices.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

// One running save: its source (cancelled by the user, or by the time limit when no progress came for
// that long), its notice and its limit.
struct SaveRun {
    // Requested by the notice or by the limit; the worker sees it through its token.
    std::stop_source stop;
    // byUser is set before the stop is requested, and lets finish tell a cancel from a time-out or
    // an error.
    bool running = true, byUser = false;
    std::unique_ptr<InboxNotices::MailActivityScope> notice;
    std::unique_ptr<WaitTimer> limit;
};

}  // namespace

// Null stands for three cases: a local file, a source without a mailbox, or an account whose
// secret is not unlocked. The caller has to look at file.Local to tell the first, which needs no
// transport, from the other two.
std::unique_ptr<MailTransport> InboxMailFiles::FileTransport(const MailFile& file) const {
    if (file.Local || !file.Source.Mailbox) return nullptr;
    const auto& unlocked = window_.Unlocked();
    const auto secret = unlocked.find(file.Source.Account);
    if (secret == unlocked.end()) return nullptr;
    return window_.OpenTransport(*file.Source.Mailbox, secret->second);
}

QAbstractButton* InboxMailFiles::SaveAttachmentButton(const std::shared_ptr<AccountCache>& store,
                                                      const MailFile& file) {
    WindowServices& w = window_;
    const QString label = w.T("Enregistrer");
    QAbstractButton* button = w.phone() ? w.Symbol("download", label, {}) : w.Cmd(label, {}, {}, "download");
    button->setToolTip(label);
    button->setObjectName("SaveAttachment");
    button->setAccessibleName(label + " · " + (file.Part ? QString::fromStdString(file.Part->Name) : QString()));
    button->setEnabled(file.Part.has_value());
    // The button may be deleted while the save runs, so the callbacks reach it through a QPointer.
    QPointer<QAbstractButton> guard(button);
    QObject::connect(button, &QAbstractButton::clicked, button, [this, store, file, guard] {
        if (!guard || !guard->isEnabled()) return;
        // Off until the save has ended, so a second click cannot start it twice.
        guard->setEnabled(false);
        // After the click has returned: the dialog runs its own loop.
        QTimer::singleShot(0, &window_.Surface(), [this, store, file, guard] {
            SaveMailFile(store, file, [guard] {
                if (guard) guard->setEnabled(true);
            });
        });
    });
    return button;
}

// Each early return calls ended, which turns the button on again, and so must any return added
// here. The order matters: first the credential, so that nobody picks a name in vain, then the
// dialog, then the checks of what may have changed while it was open.
void InboxMailFiles::SaveMailFile(const std::shared_ptr<AccountCache>& store, const MailFile& file,
                                  std::function<void()> ended) {
    WindowServices& w = window_;
    const auto end = [ended] {
        if (ended) ended();
    };
    if (!file.Part) return end();
    const QString name = QString::fromStdString(file.Part->Name);
    std::shared_ptr<MailTransport> transport = FileTransport(file);
    if (!file.Local && !transport) {
        w.Tell(w.T("Reconnectez ce compte avant de continuer.").toStdString());
        return end();
    }
    const QString chosen = chooseDestination ? chooseDestination(name)
                                             : DesktopDialogs::SaveFile(&w.Surface(), w.T("Enregistrer"), name, {},
                                                                        w.Language());
    if (chosen.isEmpty()) return end();
    const std::filesystem::path destination(QFile::encodeName(chosen).toStdString());
    // The dialog was told not to ask about an existing name: it is refused here, and the move at the
    // end refuses one that appears meanwhile.
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing name.
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, error))) {
        w.Tell(w.T("Ce fichier existe déjà. Choisissez un autre nom.").toStdString());
        return end();
    }
    // The window may have changed its store while the dialog's loop ran; file goes with the store
    // passed in, not with a new one.
    if (store != w.Store()) {
        w.Tell(w.T("Échec de l’enregistrement. Actualisez les fichiers et réessayez.").toStdString());
        return end();
    }

    // Paired with the decrement in finish: a return between here and RunInBackground would leave
    // the count too high.
    ++runningSaves_;
    auto run = std::make_shared<SaveRun>();
    // The run owns the notice and the limit, so their callbacks hold it weakly; a shared pointer
    // there would form a cycle. The strong one in finish keeps the run alive.
    const std::weak_ptr<SaveRun> weak = run;
    run->notice = std::make_unique<InboxNotices::MailActivityScope>(
        features_.notices, (w.T("Enregistrement…") + " · " + name).toStdString(), [weak] {
            const auto save = weak.lock();
            // A cancel that comes after the limit has requested the stop changes nothing: byUser
            // stays false and the save is reported as failed.
            if (!save || !save->running || save->stop.stop_requested()) return;
            save->byUser = true;
            save->stop.request_stop();
        });
    run->limit = clock->Start(kSaveLimit, &w.Surface(), [weak] {
        if (const auto save = weak.lock()) save->stop.request_stop();
    });
    // Each report (from the worker) postpones the limit: it counts the time without progress.
    QPointer<QWidget> surface(&w.Surface());
    const AttachmentCopy::Progress progress = [this, surface, weak, name](double fraction) {
        // Reports come from the worker, while the notice and the timer belong to the UI thread.
        // The call is posted to the application object, not to the window, so surface must be
        // checked before this is used.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, surface, weak, name, fraction] {
                const auto save = weak.lock();
                // A report queued before the end can be delivered after it, when the limit and the
                // notice are gone.
                if (!surface || !save || !save->running || save->stop.stop_requested()) return;
                if (save->limit) save->limit->Restart();
                const std::array<FormatArg, 1> args{FormatArg(fraction)};
                const std::string percent = Compose("{0:P0}", args, window_.Language());
                if (save->notice)
                    save->notice->Update((window_.T("Enregistrement…") + " " + QString::fromStdString(percent) + " · " + name)
                                             .toStdString(),
                                         true, fraction);
            },
            Qt::QueuedConnection);
    };
    const auto finish = [this, run, end](std::exception_ptr failure) {
        WindowServices& window = window_;
        // Cleared before the limit and the notice are dropped, so a callback arriving from here on
        // finds the run over.
        run->running = false;
        run->limit.reset();
        run->notice.reset();
        --runningSaves_;
        if (!failure) {
            window.Notify(window.T("Téléchargement terminé.").toStdString());
        } else {
            window.Log().Diagnostic("files.save", failure);
            if (run->byUser) window.Notify(window.T("Téléchargement annulé.").toStdString());
            else window.Tell(window.T("Échec de l’enregistrement. Actualisez les fichiers et réessayez.").toStdString());
        }
        end();
    };
    RunInBackground<bool>(
        &w.Surface(),
        [store, file, transport, destination, progress, copy = copyAttachment, token = run->stop.get_token()] {
            // The server is built on the transport, which the closure's shared pointer keeps alive
            // for the whole copy. For a local file both stay empty and route is null.
            std::optional<MailFileServer> server;
            if (transport) server.emplace(*transport);
            const AttachmentServer* route = server ? &*server : nullptr;
            PartialFile out(destination);
            ThrowIfCancelled(token);
            if (copy) copy(*store, file, out.Stream(), route, token, progress);
            else store->CopyAttachment(file, out.Stream(), route, token, progress);
            // A stop seen here throws before Commit, so nothing appears under the chosen name. One
            // requested later has no effect, and the save is reported as finished.
            ThrowIfCancelled(token);
            if (!out.Commit()) throw IOException();
            return true;
        },
        [finish](bool) { finish(nullptr); }, [finish](std::exception_ptr failure) { finish(failure); });
}

}  // namespace tarnwick
