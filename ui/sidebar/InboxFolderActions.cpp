/*
 * Asks the user about a folder operation, runs it against the mail server and brings the window up
 * to date afterwards. FolderPrompt leads through PromptAndRun and ShowDialog to RunFolderAction
 * for changes to a folder, or to EmptyInBackground for emptying, which EmptyUnifiedTrash also
 * feeds, with one job per account. Server work runs in the background under the mail lock; the
 * lock, the notices and the widgets are handled in callbacks on the UI thread. emptyingPrompts and
 * runningEmptying keep a folder from being emptied twice at once, so whoever adds an entry has to
 * remove it again.
 */
#include "sidebar/InboxFolderActions.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <atomic>

#include "accounts/SameCredentials.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/Skeleton.h"
#include "layout/Theme.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "list/InboxList.h"
#include "shell/PageRouter.h"
#include "sidebar/InboxSideBar.h"
#include "check/InboxCheck.h"
#include "setup/InboxChanges.h"
#include "shell/AsyncSemaphore.h"
#include "shell/WindowServices.h"
#include "sidebar/InboxFolderTree.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

// kRefused is said before anything has started. The other two report a failed operation: kBadName
// when it ended in an ArgumentException, kImpossible for every other failure.
constexpr const char* kRefused = "Dossier indisponible ou synchronisation en cours. Réessayez dans un instant.";
constexpr const char* kBadName = "Nom invalide ou déjà utilisé dans ce dossier.";
constexpr const char* kImpossible = "Opération impossible. Vérifiez la connexion et les droits sur le dossier.";

// The texts are French keys that ShowDialog passes through the window's translation, not finished
// labels.
struct Titles {
    const char* Title;
    const char* Confirm;
    const char* Body;  // none: a name box or the move list
};

// The google flag changes the wording of codes 0 and 6 alone. An unknown code throws before any
// dialog exists, and FolderPrompt turns the exception into an error notice.
Titles TitlesOf(int code, bool google) {
    switch (code) {
        case 0: return {google ? "Créer un sous-libellé…" : "Créer un sous-dossier", "Créer", nullptr};
        case 1: return {"Tout marquer comme lu", "Marquer comme lus", "Marquer tous les messages de ce dossier comme lus sur le serveur ?"};
        case 2: return {"Renommer le dossier", "Renommer", nullptr};
        case 3: return {"Supprimer le dossier", "Supprimer", "Déplacer ce dossier, ses messages et ses sous-dossiers dans la corbeille du serveur ?"};
        case 4: return {"Restaurer le dossier", "Restaurer", "Replacer ce dossier et son contenu à la racine du compte ?"};
        case 5: return {"Vider les pourriels…", "Vider", nullptr};
        case 6: return {google ? "Créer un libellé" : "Nouveau dossier à la racine…", "Créer", nullptr};
        case 7: return {"Déplacer vers…", "Déplacer", nullptr};
        case 8: return {"Supprimer le libellé…", "Supprimer", "Retirer ce libellé des messages sans les supprimer ?"};
        case 9: return {"Tout marquer comme non lu…", "Marquer comme non lus", "Marquer tous les messages de ce dossier comme non lus sur le serveur ?"};
        case 10: return {"Vider la corbeille…", "Vider", nullptr};
        default: throw ArgumentOutOfRangeException("code");
    }
}

// Gives the first folder of the account in that slot, or none, which EmptyOne takes as a reason
// not to start.
std::optional<MailFolder> FolderOf(const std::vector<MailFolder>& folders, int account, FolderSlot slot) {
    for (const MailFolder& f : folders)
        if (f.Account == account && f.View == slot) return f;
    return std::nullopt;
}

// Tells whether the folder is still in the current list. Callers hold copies of folders across
// dialogs and waits, during which the list can change.
bool Listed(const std::vector<MailFolder>& folders, const MailFolder& folder) {
    return std::any_of(folders.begin(), folders.end(), [&](const MailFolder& f) { return f.SameFolder(folder); });
}

// Enables or disables a dialog button, with the window's faded look of a disabled button (the dialog
// buttons draw their own face, which the window styles do not reach).
void SetConfirmable(QAbstractButton* button, bool enabled) {
    button->setEnabled(enabled);
    // An effect from an earlier call is used again, so switching with each typed character changes
    // the opacity instead of creating a new effect.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    if (!effect) button->setGraphicsEffect(effect = new QGraphicsOpacityEffect(button));
    effect->setOpacity(enabled ? 1.0 : 0.38);
}

// The sentence of an emptying that failed in a way the server made plain (it lacks what the operation
// needs, it refused a command); none when the outcome is unknown (a lost connection, a time limit),
// where the generic "not confirmed" sentence sends the user to look.
std::string KnownRefusal(int language, const std::exception_ptr& failure) {
    // Rethrowing is the way to learn the type behind an exception_ptr; anything but the two known
    // types yields an empty text.
    try {
        std::rethrow_exception(failure);
    } catch (const FeatureMissingException& missing) {
        return Explain(language, missing);
    } catch (const ImapRefusedException& refused) {
        return Explain(language, refused);
    } catch (...) {
        return {};
    }
}

// An information or error notice, in the window's language.
void Say(WindowServices& w, const std::string& french, bool error) { w.Notify(w.T(french).toStdString(), error); }

}  // namespace

InboxFolderActions::InboxFolderActions(WindowServices& window, FolderActionsFeatures features)
    : window_(window), features_(features) {}

InboxFolderActions::~InboxFolderActions() = default;

// A token for the store in use: callers keep it and compare it later to notice that the store was
// replaced. Holding the pointer also keeps the old store alive, so a new one cannot appear at the
// same address and pass for it.
std::shared_ptr<void> InboxFolderActions::StoreIdentity() const { return window_.Store(); }

std::vector<MailFolder> InboxFolderActions::MoveTargets(const MailFolder& folder) const {
    return FolderTreeRules::MoveTargets(folder, features_.folders.FolderList(), features_.folders.GoogleBox(folder));
}

// Builds a line such as "1 conversation · 1 message". The conversations are left out when their
// number is unknown, and 1 has its own text because the plural patterns do not fit it.
QString InboxFolderActions::TrashSummary(const MailFolder& folder) const {
    const WindowServices& w = window_;
    QString line = folder.Total == 1 ? w.T("1 message")
                                     : QString::fromStdString(FormatText(w.Language(), "{0:N0} messages", folder.Total));
    if (folder.Conversations)
        line = (*folder.Conversations == 1
                    ? w.T("1 conversation")
                    : QString::fromStdString(FormatText(w.Language(), "{0} conversations", *folder.Conversations))) +
               " · " + line;
    return line;
}

void InboxFolderActions::FolderPrompt(const MailFolder& folder, int code, Done done) {
    WindowServices& w = window_;
    const bool emptying = code == EmptyJunk || code == EmptyTrash;
    const std::pair<int, FolderSlot> pair{folder.Account, folder.View};
    if (emptying) {
        // The insertion doubles as the test: it fails when a prompt for the same account and slot
        // is already open. done is called on this early way out too, so a caller waiting for it is
        // not left hanging.
        if (features_.changes.runningEmptying.contains(pair) || !emptyingPrompts.insert(pair).second) {
            if (done) done();
            return;
        }
    }
    try {
        // The entry made above is removed when the whole chain has ended, that is after the
        // emptying itself and not just after the dialog. Every path in PromptAndRun therefore has
        // to call the function it is given.
        PromptAndRun(folder, code, [this, emptying, pair, done] {
            if (emptying) emptyingPrompts.erase(pair);
            if (done) done();
        });
    } catch (...) {
        // Covers what is thrown before the work goes to the background, such as an unknown code;
        // later failures arrive through callbacks.
        if (emptying) emptyingPrompts.erase(pair);
        w.Error(std::current_exception());
        if (done) done();
    }
}

// Takes the folder by value, because for the two emptying codes its counts are replaced by those
// of a fresh snapshot before the dialog shows them.
void InboxFolderActions::PromptAndRun(MailFolder folder, int code, Done done) {
    WindowServices& w = window_;
    if (!w.Surface().window() || !w.Store()) return done();
    if (code != EmptyJunk && code != EmptyTrash) return ShowDialog(folder, code, {}, std::move(done));
    auto checking = std::make_shared<InboxNotices::MailActivityScope>(features_.notices, w.T("Vérification…").toStdString());
    // The snapshot is read off the UI thread. Its first part holds the message keys, its second
    // the number of conversations if known.
    RunInBackground<std::pair<std::vector<std::string>, std::optional<int>>>(
        &w.Surface(), [store = w.Store(), folder] { return store->EmptyFolderSnapshot(folder); },
        [this, folder, code, checking, done](std::pair<std::vector<std::string>, std::optional<int>> snapshot) mutable {
            checking->Dispose();
            // Nothing to empty: no dialog opens, but the counts are refreshed, since the ones
            // shown may have led the user here. Only the trash gets a notice.
            if (snapshot.first.empty()) {
                features_.sideBar.RefreshCounts([this, code, done] {
                    if (code == EmptyTrash) Say(window_, "La corbeille est vide.", true);
                    done();
                });
                return;
            }
            // The number in the question is the number of keys handed on, so the user confirms
            // exactly the messages that will be requested and not some that arrive later.
            folder.Total = static_cast<std::int32_t>(snapshot.first.size());
            folder.Conversations = snapshot.second;
            ShowDialog(folder, code, std::move(snapshot.first), std::move(done));
        },
        [this, checking, done](std::exception_ptr) {
            checking->Dispose();
            Say(window_, "Cache indisponible", true);
            done();
        });
}

// Builds and opens a dialog with a cancel and a confirm button and calls answer exactly once,
// whichever way the dialog ends. It returns while the dialog is still open, so the caller can go
// on to set up its widgets.
QDialog* InboxFolderActions::Dialog(const QString& title, const QString& account, QWidget* body, const QString& confirm,
                                    std::string_view icon, bool danger, std::function<void(bool)> answer) {
    WindowServices& w = window_;
    QDialog* dialog = w.WindowDialog(&w.Surface(), title, 466);
    dialog->setObjectName("FolderDialog");
    auto answered = std::make_shared<bool>(false);
    auto reply = [dialog, answered, answer](bool yes) {
        // Closing the dialog emits finished, which replies with false. Without this flag a
        // confirmation would be followed by a second answer, a refusal.
        if (*answered) return;
        *answered = true;
        // Comes before the close, so that answer can still read the name box or the move list.
        answer(yes);
        dialog->close();
    };
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [reply] { reply(false); });
    cancel->setObjectName("DialogCancel");
    QAbstractButton* ok = w.DialogButton(confirm, [reply] { reply(true); }, icon, danger);
    ok->setObjectName("DialogConfirm");
    std::vector<QWidget*> parts{w.Heading(title, 20)};
    if (!account.isEmpty()) {
        // The folder's name comes from the server: never read as markup.
        QLabel* line = w.Txt(account, true, "Ink", 14);
        line->setTextFormat(Qt::PlainText);
        parts.push_back(line);
    }
    if (body) parts.push_back(body);
    parts.push_back(w.Columns("*,*", {cancel, ok}, 10));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->addWidget(w.Stack(parts, 16));
    // 466 wide, as high as the content needs at that width (texts wrap).
    dialog->setFixedHeight(layout->hasHeightForWidth() ? layout->heightForWidth(466) : layout->sizeHint().height());
    QObject::connect(dialog, &QDialog::finished, dialog, [reply] { reply(false); });
    dialog_ = dialog;
    w.DressPage(dialog);
    // open() shows the dialog modally without blocking, unlike exec(); all results come through
    // answer.
    dialog->open();
    return dialog;
}

// Chooses the dialog's body by code, a name box, a list of targets or a question, and ties the
// confirm button to valid input. keys is used by the two emptying codes and is empty for the
// others.
void InboxFolderActions::ShowDialog(const MailFolder& folder, int code, std::vector<std::string> keys, Done done) {
    WindowServices& w = window_;
    const bool google = features_.folders.GoogleBox(folder);
    const Titles titles = TitlesOf(code, google);
    const auto& accounts = w.Accounts();
    QString account = folder.Account >= 0 && folder.Account < static_cast<int>(accounts.size())
                          ? QString::fromStdString(accounts[static_cast<std::size_t>(folder.Account)].Address)
                          : QString();
    // A new top-level folder belongs to the account as a whole, so the folder the menu was opened
    // on is not named.
    if (code != CreateTop) account += " · " + features_.folders.FolderName(folder.View);
    const auto message = [&w](const QString& text) { return w.Txt(text, false, "Ink", 14); };

    QWidget* body = nullptr;
    QLineEdit* name = nullptr;
    QComboBox* targets = nullptr;
    std::vector<MailFolder> choices;
    if (code == CreateBelow || code == CreateTop || code == Rename) {
        name = w.Input(code == Rename ? QString::fromStdString(folder.Leaf()) : QString(), {}, w.T("Nom du dossier"));
        name->setObjectName("FolderNameBox");
        body = name;
    } else if (code == Move) {
        choices = MoveTargets(folder);
        QStringList entries;
        // The entries follow the order of choices one for one, which lets the answer below turn
        // the selected index back into a folder.
        for (const MailFolder& t : choices)
            entries << (t.Path.empty() ? w.T("Racine du compte")
                        : t.View == FolderSlot::Inbox ? features_.folders.FolderName(FolderSlot::Inbox)
                                                      : QString::fromStdString(t.Path));
        targets = w.Pick(entries, -1, {});
        targets->setObjectName("FolderTargets");
        // No target is preselected: the confirm button stays disabled until the user has picked
        // one.
        targets->setCurrentIndex(-1);
        body = targets;
    } else if (code == EmptyJunk) {
        body = message(QString::fromStdString(
            FormatText(w.Language(), "Déplacer les {0} messages vers la corbeille de ce compte ?", folder.Total)));
    } else if (code == EmptyTrash) {
        QLabel* summary = w.Txt(TrashSummary(folder), true, "Ink", 16);
        summary->setObjectName("TrashSummary");
        body = w.Stack({summary, message(w.T("Supprimer définitivement le contenu de cette corbeille ?"))}, 8);
    } else {
        body = message(w.T(titles.Body));
    }
    const bool danger = code == Delete || code == DeleteLabel || code == EmptyTrash;
    // The answer may run while the dialog is being torn down, so the widgets are held by pointers
    // that turn null instead of dangling.
    QPointer<QLineEdit> box = name;
    QPointer<QComboBox> list = targets;
    QDialog* dialog = Dialog(
        w.T(titles.Title), account, body, w.T(titles.Confirm), danger ? "trash" : "check", danger,
        [this, folder, code, keys = std::move(keys), box, list, choices, done](bool yes) {
            if (!yes) return done();
            if (code == EmptyJunk || code == EmptyTrash) return EmptyInBackground({{folder, keys}}, false, done);
            const QString text = box ? box->text().trimmed() : QString();
            std::optional<MailFolder> target;
            // For codes without a list, or with nothing selected, target stays empty and
            // RunFolderAction passes no destination on.
            if (list && list->currentIndex() >= 0 && list->currentIndex() < static_cast<int>(choices.size()))
                target = choices[static_cast<std::size_t>(list->currentIndex())];
            RunFolderAction(folder, code, text, target, done);
        });
    auto* confirm = dialog->findChild<QAbstractButton*>("DialogConfirm");
    if (name) {
        const QString leaf = QString::fromStdString(folder.Leaf());
        const auto check = [confirm, code, leaf](const QString& text) {
            const QString trimmed = text.trimmed();
            // Blank names are refused, and so is a rename that changes nothing: with the folder
            // "Factures", typing " Factures " keeps the button disabled, as the spaces are trimmed
            // first.
            SetConfirmable(confirm, !trimmed.isEmpty() && (code != Rename || trimmed != leaf));
        };
        // Called once by hand, because textChanged does not fire for the text the box starts with.
        check(name->text());
        QObject::connect(name, &QLineEdit::textChanged, confirm, check);
        name->setFocus();
        name->selectAll();
    }
    if (targets) {
        SetConfirmable(confirm, false);
        QObject::connect(targets, &QComboBox::currentIndexChanged, confirm,
                         [confirm](int index) { SetConfirmable(confirm, index >= 0); });
    }
}

// Runs one confirmed operation other than emptying: wait for the mail lock, open a transport, work
// in the background, then refresh what the operation touched. Failures end in a notice, and finish
// is called on each way out.
void InboxFolderActions::RunFolderAction(const MailFolder& folder, int code, const QString& name,
                                         std::optional<MailFolder> target, Done done) {
    WindowServices& w = window_;
    const auto finish = [done] {
        if (done) done();
    };
    // Checked again here because the dialog may have stayed open for long: a change may be
    // running, the folder may be gone or the store closed.
    if (features_.check.changing() || !Listed(features_.folders.FolderList(), folder) || !w.Store()) {
        Say(w, kRefused, true);
        return finish();
    }
    auto progress = std::make_shared<InboxNotices::MailActivityScope>(features_.notices, w.T("En attente de synchronisation").toStdString());
    // Raised before the wait for the lock, so the operation counts as running while it is still
    // queued. ended lowers it again.
    features_.changes.folderOperation = true;
    w.MailLock().Acquire([this, folder, code, name = name.toStdString(), target, progress, finish] {
        WindowServices& window = window_;
        progress->Update(window.T("Modification en cours…").toStdString(), false, 0);
        // The one way out once the lock is held, with a null pointer for success. Returning from
        // the code below without calling it would leave the lock taken and folderOperation set.
        const auto ended = [this, folder, code, progress, finish](std::exception_ptr failure) {
            WindowServices& win = window_;
            // The lock goes back before the follow-up work, as RefreshOneFolder below acquires it
            // anew.
            win.MailLock().Release();
            features_.changes.folderOperation = false;
            const auto close = [this, progress, finish] {
                if (window_.Page() == kFolders) window_.Draw();
                progress->Dispose();
                finish();
            };
            if (failure) {
                bool badName = false;
                try {
                    // The exception is thrown again just to sort it: an ArgumentException is
                    // reported as a bad name, anything else as an operation that was not possible.
                    std::rethrow_exception(failure);
                } catch (const ArgumentException&) {
                    badName = true;
                } catch (...) {
                }
                win.Log().Diagnostic("folder.action code=" + std::to_string(code), failure);
                // The account is received after a failure too, and the message waits for its
                // callback, so the notice comes after the refresh.
                features_.check.Receive(folder.Account, false, false, false, [this, badName, close] {
                    Say(window_, badName ? kBadName : kImpossible, true);
                    close();
                });
                return;
            }
            if (code == Move) {
                features_.sideBar.RefreshCounts([this, close] {
                    WindowServices& again = window_;
                    // markedMessages is an optional hook and is tested before the call. The list
                    // is not reloaded while messages are marked or a change is running, so that a
                    // selection is not disturbed.
                    const bool marked = features_.check.markedMessages && features_.check.markedMessages();
                    if (PageRouter::ListPage(again.Page()) && !marked && !features_.check.changing())
                        features_.list.LoadPage(false, true);
                    Say(again, "Déplacement terminé", false);
                    close();
                });
            } else if (code == MarkRead || code == MarkUnread) {
                RefreshOneFolder(folder, close);
            } else {
                features_.check.Receive(folder.Account, false, false, false, close);
            }
        };
        std::shared_ptr<MailTransport> transport;
        std::optional<MailFolder> trash;
        try {
            const auto& accounts = window.Accounts();
            // at() throws for an account that is gone or has no unlocked credentials, which the
            // catch below hands to ended like any other failure.
            transport = window.OpenTransport(accounts.at(static_cast<std::size_t>(folder.Account)),
                                                window.Unlocked().at(folder.Account));
            if (!transport) throw InvalidOperationException();
            if (code == Delete || code == Restore) {
                int count = 0;
                for (const MailFolder& f : features_.folders.FolderList())
                    if (f.Account == folder.Account && f.View == FolderSlot::Trash) {
                        trash = f;
                        ++count;
                    }
                // Delete and Restore need to know the trash without doubt: an account with none,
                // or with two, ends in an error instead of a guess.
                if (count != 1) throw InvalidOperationException();
            }
        } catch (...) {
            return ended(std::current_exception());
        }
        RunInBackground<bool>(
            &window.Surface(),
            [store = window.Store(), transport, folder, code, name, target, trash,
             limit = std::chrono::milliseconds(folderLimitMs)] {
                // Created inside the worker, so the limit covers the server work alone and not the
                // wait for the lock.
                StopAfter stop({}, limit);
                switch (code) {
                    case CreateBelow: transport->CreateChild(folder.Path, name, stop.Token()); break;
                    // The empty parent path stands for the root of the account.
                    case CreateTop: transport->CreateChild({}, name, stop.Token()); break;
                    case MarkRead: case MarkUnread: transport->MarkFolderRead(folder.Path, stop.Token(), code == MarkRead); break;
                    // The remaining codes all go through RenameFolder and differ in the arguments:
                    // trash is set for Delete and Restore, target for Move, with an extra flag
                    // when the target is the root, and the last flag marks the removal of a label.
                    default: {
                        AccountCacheSync sync(*store);
                        transport->RenameFolder(sync, folder, name, trash, code == Restore, stop.Token(), target,
                                                target && target->Path.empty(), code == DeleteLabel);
                    }
                }
                return true;
            },
            [ended](bool) { ended(nullptr); }, ended);
    });
}

// Fetches a single folder from the server, then refreshes the counts and, if that folder is on
// display, the list. RunFolderAction uses it after marking everything read or unread.
void InboxFolderActions::RefreshOneFolder(const MailFolder& folder, Done done) {
    WindowServices& w = window_;
    auto progress = std::make_shared<InboxNotices::MailActivityScope>(features_.notices, w.T("Actualisation des messages…").toStdString());
    // Taken here, so that errors are reported with the place of this method and not with that of
    // the lambda.
    const auto site = std::source_location::current();
    const auto failed = [this, progress, done, site](std::exception_ptr failure) {
        progress->Dispose();
        window_.Error(failure, site);
        if (done) done();
    };
    std::shared_ptr<MailTransport> transport;
    try {
        if (!w.Store()) throw InvalidOperationException();
        transport = w.OpenTransport(w.Accounts().at(static_cast<std::size_t>(folder.Account)),
                                       w.Unlocked().at(folder.Account));
        if (!transport) throw InvalidOperationException();
    } catch (...) {
        return failed(std::current_exception());
    }
    // The limit counts the wait for the mail lock too.
    auto limit = std::make_shared<StopAfter>(std::stop_token{}, std::chrono::milliseconds(folderRefreshLimitMs));
    w.MailLock().Acquire([this, folder, transport, limit, progress, done, failed] {
        WindowServices& window = window_;
        RunInBackground<bool>(
            &window.Surface(),
            [store = window.Store(), transport, folder, limit] {
                // The limit has been running since before the wait, so it may have passed by now;
                // in that case the server is not contacted at all.
                if (limit->Token().stop_requested()) throw OperationCanceledException();
                AccountCacheSync sync(*store);
                transport->RefreshAffected(sync, folder.Account, {folder.Path}, limit->Token());
                return true;
            },
            [this, folder, progress, done](bool) {
                WindowServices& win = window_;
                win.MailLock().Release();
                features_.sideBar.RefreshCounts([this, folder, progress, done] {
                    WindowServices& again = window_;
                    const bool marked = features_.check.markedMessages && features_.check.markedMessages();
                    const auto after = [this, progress, done] {
                        if (window_.Page() == kFolders) window_.Draw();
                        Say(window_, "Relève terminée.", false);
                        progress->Dispose();
                        if (done) done();
                    };
                    // The list is reloaded only when it shows this very folder and nobody is in
                    // the middle of marking or changing. In both cases after runs and finishes the
                    // job.
                    if (PageRouter::ListPage(again.Page()) && features_.list.MailView() == folder.View && !marked && !features_.check.changing())
                        features_.list.LoadPage(true, true, after);
                    else
                        after();
                });
            },
            [this, failed](std::exception_ptr failure) {
                // The lock is released here and not in failed, which also serves the errors from
                // before the lock was acquired.
                window_.MailLock().Release();
                failed(failure);
            });
    });
}

// Empties the trash folders of several accounts after a single question. Each account gets its own
// snapshot and its own job; accounts that are not unlocked are listed in the dialog but left
// alone.
void InboxFolderActions::EmptyUnifiedTrash(std::vector<MailFolder> trash, Done done) {
    WindowServices& w = window_;
    const auto finish = [done] {
        if (done) done();
    };
    if (!w.Store() || !w.Surface().window()) return finish();
    std::vector<std::pair<int, FolderSlot>> pairs;
    for (const MailFolder& f : trash) pairs.emplace_back(f.Account, FolderSlot::Trash);
    // All or nothing: one busy account drops the whole request. Testing every pair before
    // inserting any means that end removes only entries made by this call.
    for (const auto& pair : pairs)
        if (features_.changes.runningEmptying.contains(pair) || emptyingPrompts.contains(pair)) return finish();
    emptyingPrompts.insert(pairs.begin(), pairs.end());
    const auto end = [this, pairs, finish] {
        for (const auto& pair : pairs) emptyingPrompts.erase(pair);
        finish();
    };
    // Kept to recognise the store again after the snapshot and after the dialog, as the keys are
    // valid for this store only.
    const std::shared_ptr<void> started = StoreIdentity();
    auto checking = std::make_shared<InboxNotices::MailActivityScope>(features_.notices, w.T("Vérification…").toStdString());
    using Snapshots = std::vector<std::pair<std::vector<std::string>, std::optional<int>>>;
    RunInBackground<Snapshots>(
        &w.Surface(),
        [store = w.Store(), trash] {
            Snapshots all;
            // One snapshot per folder in the order of trash; the loop below pairs them by index.
            for (const MailFolder& f : trash) all.push_back(store->EmptyFolderSnapshot(f));
            return all;
        },
        [this, trash, started, checking, end](Snapshots snapshots) {
            WindowServices& window = window_;
            checking->Dispose();
            if (StoreIdentity() != started) return end();
            std::vector<Job> jobs;
            std::vector<QWidget*> rows;
            bool locked = false;
            for (std::size_t i = 0; i < trash.size(); ++i) {
                MailFolder copy = trash[i];
                copy.Total = static_cast<std::int32_t>(snapshots[i].first.size());
                copy.Conversations = snapshots[i].second;
                const bool open = window.Unlocked().contains(copy.Account);
                locked = locked || !open;
                const auto& accounts = window.Accounts();
                const QString address = copy.Account < static_cast<int>(accounts.size())
                                            ? QString::fromStdString(accounts[static_cast<std::size_t>(copy.Account)].Address)
                                            : QString();
                QLabel* head = window.Txt(address, true, "Ink", 14);
                head->setTextFormat(Qt::PlainText);
                // An account that needs a reconnection shows that instead of its counts, so the
                // user sees why its trash will stay full.
                QLabel* line = window.Txt(open ? TrashSummary(copy) : window.T("Reconnexion nécessaire"), false, "Ink", 14);
                rows.push_back(window.Stack({head, line}, 3));
                // The keys are moved out last, after their number has been read for the total
                // above. Empty folders get a row but no job.
                if (open && !snapshots[i].first.empty()) jobs.push_back({copy, std::move(snapshots[i].first)});
            }
            if (jobs.empty()) {
                // No dialog has taken the rows over at this point, so they have to be deleted
                // here.
                for (QWidget* row : rows) delete row;
                features_.sideBar.RefreshCounts([this, locked, end] {
                    // If some account was locked, that is what the notice says, since its trash
                    // may well hold messages; "empty" is claimed only when all accounts could be
                    // looked at.
                    Say(window_, locked ? "Reconnexion nécessaire" : "La corbeille est vide.", true);
                    end();
                });
                return;
            }
            QScrollArea* scroll = window.Scroll(window.Stack(rows, 12));
            scroll->setMaximumHeight(260);
            QWidget* body = window.Stack(
                {scroll, window.Txt(window.T("Supprimer définitivement les messages indiqués pour les comptes connectés ?"),
                                    false, "Ink", 14)},
                16);
            Dialog(window.T("Vider la corbeille…"), window.T("Boîte unifiée"), body, window.T("Vider"), "trash", true,
                   [this, jobs, started, end](bool yes) {
                       // The store is compared once more, because it can be replaced while the
                       // dialog is open.
                       if (!yes || StoreIdentity() != started) return end();
                       EmptyInBackground(jobs, true, end);
                   });
        },
        [this, checking, end](std::exception_ptr failure) {
            checking->Dispose();
            window_.Error(failure);
            end();
        });
}

// Works through the jobs one after another, each starting when the one before has reported back.
// jobs must not be empty, and all jobs must be of the same kind, because the first decides between
// the trash and the junk texts.
void InboxFolderActions::EmptyInBackground(std::vector<Job> jobs, bool unified, Done done) {
    WindowServices& w = window_;
    const bool trash = jobs.front().Folder.View == FolderSlot::Trash;
    auto card = std::make_shared<InboxNotices::MailActivityScope>(features_.notices, w.T("En attente de synchronisation").toStdString());
    const std::shared_ptr<void> started = StoreIdentity();
    auto allConfirmed = std::make_shared<bool>(true);
    // The step function lives behind a shared pointer so that it can capture itself and be called
    // again for the next index from a callback.
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    auto shared = std::make_shared<std::vector<Job>>(std::move(jobs));
    *next = [this, shared, unified, trash, card, started, allConfirmed, next, done](std::size_t index) {
        WindowServices& window = window_;
        const auto finish = [this, next, done] {
            // The chain holds itself: it lets go once it has returned.
            QTimer::singleShot(0, &window_.Surface(), [next] { *next = nullptr; });
            if (done) done();
        };
        // After a change of store the remaining jobs are dropped without a notice, as their keys
        // mean nothing to the new one.
        if (StoreIdentity() != started) {
            card->Dispose();
            return finish();
        }
        const auto address = [&window](int account) {
            const auto& accounts = window.Accounts();
            return account >= 0 && account < static_cast<int>(accounts.size())
                       ? QString::fromStdString(accounts[static_cast<std::size_t>(account)].Address)
                       : QString();
        };
        if (index == shared->size()) {
            card->Dispose();
            // Each failure has had its own notice by now, so a closing success message appears
            // only when every job was confirmed.
            if (*allConfirmed) {
                if (!trash) {
                    Say(window, "Pourriels déplacés vers la corbeille.", false);
                } else {
                    std::set<int> concerned;
                    // The unified trash spans all accounts, including those without a job. If a
                    // locked account still holds three messages, the notice says that the selected
                    // messages were deleted, not that the trash is empty.
                    if (unified)
                        for (std::size_t i = 0; i < window.Accounts().size(); ++i) concerned.insert(static_cast<int>(i));
                    else
                        concerned.insert(shared->front().Folder.Account);
                    const bool left = std::any_of(features_.folders.FolderList().begin(), features_.folders.FolderList().end(), [&](const MailFolder& f) {
                        return f.View == FolderSlot::Trash && concerned.contains(f.Account) && f.Total > 0;
                    });
                    Say(window, left ? "Messages sélectionnés supprimés." : "Corbeille vidée", false);
                }
            }
            return finish();
        }
        const Job& job = (*shared)[index];
        // For the second of three accounts this reads "2/3 · address · "; a single emptying needs
        // no prefix.
        const QString prefix = unified ? QString::number(index + 1) + "/" + QString::number(shared->size()) + " · " +
                                             address(job.Folder.Account) + " · "
                                       : QString();
        EmptyOne(job, card, prefix, [this, index, unified, trash, allConfirmed, next, account = job.Folder.Account,
                                     address](bool confirmed, const std::string& why) {
            // A failed account does not stop the chain: it is reported and the next one still gets
            // its turn. The server's own reason, when known, replaces the general sentence.
            if (!confirmed) {
                *allConfirmed = false;
                const std::string text = trash ? "Suppression non confirmée. Vérifiez la corbeille."
                                               : "Déplacement non confirmé. Vérifiez les pourriels et la corbeille.";
                WindowServices& win = window_;
                const QString shown = why.empty() ? win.T(text) : QString::fromStdString(why);
                if (unified) win.Tell((address(account) + " · " + shown).toStdString());
                else win.Notify(shown.toStdString(), true);
            }
            // The function is empty once the chain has let go of itself, and calling an empty
            // std::function would throw.
            if (*next) (*next)(index + 1);
        });
    };
    (*next)(0);
}

// Empties one folder: wait for the lock, check that the request still holds, transfer in the
// background, verify, refresh. done receives true only if nothing contradicts the success, else
// false with a reason when the server gave a clear one.
void InboxFolderActions::EmptyOne(const Job& job, const std::shared_ptr<InboxNotices::MailActivityScope>& card,
                                  const QString& prefix, std::function<void(bool, const std::string&)> done) {
    WindowServices& w = window_;
    const MailFolder folder = job.Folder;
    const std::optional<MailFolder> trash = FolderOf(features_.folders.FolderList(), folder.Account, FolderSlot::Trash);
    const std::pair<int, FolderSlot> pair{folder.Account, folder.View};
    // These refusals call done directly and not leave, because the entry in runningEmptying may
    // belong to another emptying that is still running.
    if (!trash || !w.Unlocked().contains(folder.Account) || features_.changes.runningEmptying.contains(pair)) return done(false, {});
    const bool emptyTrash = folder.View == FolderSlot::Trash;
    const std::shared_ptr<void> started = StoreIdentity();
    // The emptying runs with the credentials the user confirmed it under.
    const auto credentials = std::make_shared<const AccountSecret>(w.Unlocked().at(folder.Account));
    // From here on every path has to end in leave, which takes the entry out again; a forgotten
    // entry would block this folder for later emptyings.
    features_.changes.runningEmptying.insert(pair);
    const std::string waiting = (prefix + features_.folders.FolderName(folder.View) + " · " + w.T("En attente de synchronisation")).toStdString();
    const std::string working = (prefix + w.T(emptyTrash ? "Suppression en cours…" : "Déplacement en cours…")).toStdString();
    card->Update(waiting, false, 0);
    features_.folders.RenderFolderList();
    // A set for quick look-ups, shared by the check against the store and the check of the
    // displayed rows. The transport gets the keys in their original order.
    const auto keys = std::make_shared<std::set<std::string>>(job.Keys.begin(), job.Keys.end());
    const auto leave = [this, pair, done](bool confirmed, const std::string& why = {}) {
        features_.changes.runningEmptying.erase(pair);
        features_.folders.RenderFolderList();
        done(confirmed, why);
    };
    w.MailLock().Acquire([this, folder, trash, job, card, prefix, working, started, emptyTrash, keys, leave, credentials] {
        WindowServices& window = window_;
        card->Update(working, false, 0);
        std::shared_ptr<MailTransport> transport;
        try {
            const auto unlocked = window.Unlocked().find(folder.Account);
            // The wait for the lock can be long, so everything is tested again: same store, folder
            // still listed, account still unlocked and under the same credentials.
            if (StoreIdentity() != started || !Listed(features_.folders.FolderList(), folder) || unlocked == window.Unlocked().end() ||
                !SameCredentials(unlocked->second, *credentials))
                throw InvalidOperationException();
            transport = window.OpenTransport(window.Accounts().at(static_cast<std::size_t>(folder.Account)), *credentials);
            if (!transport) throw InvalidOperationException();
        } catch (...) {
            // Nothing runs in the background yet, so this path has to release the lock itself.
            window.MailLock().Release();
            return leave(false);
        }
        // Counts go to the card only while the transfer runs, and never the total or more.
        auto counting = std::make_shared<std::atomic<bool>>(true);
        QPointer<QWidget> alive(&window.Surface());
        const int total = folder.Total;
        const std::string verifying = (prefix + window.T("Vérification sur le serveur…")).toStdString();
        // Posted to the application object, which outlives the window: the window is looked at on the UI
        // thread only.
        // The worker holds the card weakly: it is made, updated and dismissed on the UI thread only.
        const std::weak_ptr<InboxNotices::MailActivityScope> weak = card;
        // Called from the worker with the number of messages done. It touches no widget but queues
        // the update for the UI thread.
        auto report = [alive, weak, counting, working, total](int n) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [alive, weak, counting, working, total, n] {
                const auto card = weak.lock();
                // Queued counts can arrive after the transfer has ended; the flag drops them, or
                // they would overwrite the text of the next step.
                if (!alive || !card || !counting->load()) return;
                // With a total of 200, 50 gives "50 / 200" and a share of 0.25, whereas 200 falls
                // back to the plain text, since the operation is not finished when the last
                // message is counted.
                if (n >= total) card->Update(working, false, 0);
                else card->Update(working + "  " + std::to_string(n) + " / " + std::to_string(total), true,
                                  static_cast<double>(n) / total);
            }, Qt::QueuedConnection);
        };
        auto verify = [alive, weak, counting, verifying] {
            // Cleared on the worker at once and not in the queued call, so that counts already
            // waiting in the queue are stopped as well.
            counting->store(false);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [alive, weak, verifying] {
                if (const auto card = weak.lock(); alive && card) card->Update(verifying, false, 0);
            }, Qt::QueuedConnection);
        };
        RunInBackground<bool>(
            &window.Surface(),
            [store = window.Store(), transport, folder, trash, keys, job, emptyTrash, report, verify,
             before = beforeEmptying, emptyMs = std::chrono::milliseconds(emptyLimitMs),
             verifyMs = std::chrono::milliseconds(verifyLimitMs)] {
                AccountCacheSync sync(*store);
                bool confirmed = false;
                std::exception_ptr failure;
                try {
                    if (before) before(folder);
                    // The transfer and the verification have separate limits: a transfer that runs
                    // out of time still leaves the verification its full share.
                    StopAfter limit({}, emptyMs);
                    if (emptyTrash) transport->EmptyTrash(sync, folder, job.Keys, limit.Token(), report);
                    else transport->EmptyJunk(sync, folder, *trash, job.Keys, limit.Token(), report);
                    confirmed = true;
                } catch (...) {
                    // Kept for later instead of ending the worker, because the folders have to be
                    // looked at after a failure as well.
                    failure = std::current_exception();
                }
                // Emptying the trash is verified every time, moving junk only after a failure.
                if (emptyTrash || failure) {
                    verify();
                    try {
                        StopAfter limit({}, verifyMs);
                        // When the trash itself is emptied this is the one folder concerned. For
                        // junk both ends of the move are refreshed, as a failed move may have got
                        // part of the way.
                        std::set<std::string> paths{trash->Path};
                        if (!emptyTrash) paths.insert(folder.Path);
                        transport->RefreshAffected(sync, folder.Account, paths, limit.Token());
                        const auto stored = store->Keys(folder.Account);
                        for (const std::string& key : *keys)
                            if (stored.contains(key)) {
                                // One requested key still in the refreshed store is enough to
                                // withdraw the confirmation. The verification can only take it
                                // away, never grant it after a failure.
                                confirmed = false;
                                break;
                            }
                    } catch (...) {
                        // Without a completed check the outcome is unknown, which counts as not
                        // confirmed.
                        confirmed = false;
                    }
                }
                // Thrown on only after the refresh, so the store is as current as possible and the
                // failure callback still gets the original reason for KnownRefusal.
                if (failure) std::rethrow_exception(failure);
                return confirmed;
            },
            [this, folder, card, prefix, started, keys, counting, leave](bool confirmed) {
                counting->store(false);
                WindowServices& win = window_;
                // Released before the counts and the list are refreshed, which need no server lock
                // held by this job.
                win.MailLock().Release();
                if (StoreIdentity() != started) return leave(false);
                card->Update((prefix + win.T("Actualisation des messages…")).toStdString(), false, 0);
                features_.sideBar.RefreshCounts([this, folder, started, keys, confirmed, leave] {
                    WindowServices& again = window_;
                    if (StoreIdentity() != started) return leave(false);
                    const int scope = features_.sideBar.MailScope();
                    // The list is reloaded if it shows the emptied folder or the trash, where junk
                    // ends up, and its scope includes the account. Scope 0 is all accounts,
                    // otherwise the index plus one: account 2 is scope 3.
                    const bool listed = PageRouter::ListPage(again.Page()) &&
                                        (features_.list.MailView() == folder.View || features_.list.MailView() == FolderSlot::Trash) &&
                                        (scope == 0 || scope == folder.Account + 1);
                    const auto close = [this, leave](bool ok) {
                        if (window_.Page() == kFolders) window_.Draw();
                        leave(ok && true);
                    };
                    if (!listed) return close(confirmed);
                    // Marks are dropped before the reload, since they may refer to messages that
                    // have just gone.
                    if (features_.list.listHooks.ClearMarked) features_.list.listHooks.ClearMarked();
                    features_.list.LoadPage(true, true, [this, folder, keys, confirmed, close] {
                        // A last check on what the user sees: if a reloaded row of this account
                        // still carries one of the keys, the emptying is reported as not
                        // confirmed. Rows without a Real message are skipped.
                        bool still = false;
                        if (features_.list.MailView() == folder.View)
                            for (const Header& row : features_.list.ShownRows())
                                if (row.Account == folder.Account && row.Real && keys->contains(row.Real->Key)) still = true;
                        close(confirmed && !still);
                    });
                });
            },
            [this, counting, leave](std::exception_ptr failure) {
                // Stops counts that are still queued, then the lock is released before leave
                // starts the next job, which will want it.
                counting->store(false);
                window_.MailLock().Release();
                window_.Log().Diagnostic("folder.empty", failure);
                leave(false, KnownRefusal(window_.Language(), failure));
            });
    });
}

}  // namespace tarnwick
