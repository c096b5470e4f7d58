/*
 * Builds the backup page and runs what its buttons start: export, restore, merge and profile
 * selection. The page is drawn from a few shared fields (busy_, archiveStatus_, archiveKey_,
 * mergeView_, restoreMode_), so a handler changes these and then asks for a redraw. Longer work
 * goes through RunInBackground with its own copies of what it needs, and its callbacks set the
 * status and end in Finish, which clears busy_. A restore either prepares a merge preview, applied
 * later by ApplyMerge, or creates a separate profile that SelectProfile marks for the next start.
 */
#include "backup/InboxBackup.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <fstream>

#include "backup/BackupFiles.h"
#include "backup/BackupPageRules.h"
#include "backup/MergePreview.h"
#include "base/Bytes.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "cloud/BackgroundBackups.h"
#include "cloud/BackupSchedule.h"
#include "diagnostics/DiagnosticLog.h"
#include "settings/InboxAppearance.h"
#include "shell/Background.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/PortableBackup.h"

namespace tarnwick {

using namespace pages;

namespace {

// Status sentences are kept in their French source wording and go through T only when shown.
constexpr const char* kExportFailed = BackupPageRules::kExportFailed;
constexpr const char* kRestoreFailed = "Restauration impossible. Vérifiez la clé, le fichier et l’espace disponible.";
constexpr const char* kSelectFailed = "Impossible de sélectionner ce profil.";
constexpr const char* kMerged = "Fusion terminée";

// A file that cannot be opened becomes an exception, so it reaches the same failure callback as a
// wrong key or a damaged archive.
std::ifstream OpenBackupFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw IOException();
    return in;
}

}  // namespace

// The open preview with the store it reads: the preview keeps a reference to the store, which the
// window may replace meanwhile (a merge rebinds it), so the preview holds it and goes first.
struct InboxBackup::OpenPreview {
    // Members are destroyed in reverse order of declaration, so store has to stay above preview
    // for the preview to go first.
    std::shared_ptr<AccountCache> store;
    std::unique_ptr<MergePreview> preview;
};

// A button of the page on one line when its label fits the page's width: a wrapping label lets the row
// squeeze the button to a few words a line.
int InboxBackup::Room(WindowServices& window) {
    // The workspace's column: at most 690 wide, margins of 19 on a phone.
    return window.phone() ? window.Surface().width() - 38 : 690;
}

// Reserves the height the wrapped text needs at the column's width, so that a tight layout cannot
// cut off its last lines.
QLabel* InboxBackup::AllLines(WindowServices& window, QLabel* label) {
    label->setMinimumHeight(label->heightForWidth(Room(window)));
    return label;
}

QAbstractButton* InboxBackup::OneLine(WindowServices& window, QAbstractButton* button) {
    const int room = Room(window);
    for (auto* label : button->findChildren<QLabel*>())
        if (label->fontMetrics().horizontalAdvance(label->text()) + 24 <= room) label->setWordWrap(false);
    return button;
}

// The pickers, both clocks and the agent refresh start out as the desktop's real ones. utcNow
// drops the fraction of a second, so values taken from it compare as whole seconds.
InboxBackup::InboxBackup(WindowServices& window, BackupFeatures features)
    : files(BackupFiles::Desktop(window)),
      localNow(&BackupSchedule::LocalNow),
      utcNow([] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }),
      refreshAgent([](const std::filesystem::path& root) { BackgroundBackups::Refresh(root); }),
      window_(window),
      features_(std::move(features)) {}

InboxBackup::~InboxBackup() { ForgetKey(); }

bool InboxBackup::StoreOpen() const { return window_.Store() != nullptr; }

std::shared_ptr<MergePreview> InboxBackup::MergeView() const {
    if (!mergeView_) return nullptr;
    // The aliasing constructor points at the preview but shares ownership of the whole
    // OpenPreview. Whoever holds the result therefore keeps the store alive as well.
    return std::shared_ptr<MergePreview>(mergeView_, mergeView_->preview.get());
}

void InboxBackup::Redraw() {
    // Does nothing on another page, so callbacks that finish late may call it freely.
    if (window_.Page() == kBackup) window_.Draw();
}

void InboxBackup::RedrawLater() {
    // After the click has returned: the redraw replaces the control that was clicked.
    QTimer::singleShot(0, &window_.Surface(), [this] { Redraw(); });
}

void InboxBackup::ForgetKey() {
    // The string is wiped while it still exists; reset alone would release its memory with the key
    // still in it.
    if (archiveKey_) Wipe(*archiveKey_);
    archiveKey_.reset();
}

// Returns the form to its first step, dropping key, schedule form, status and preview.
// restoreMode_ is left alone, so a cancel stays on the side the user was on. It does not redraw;
// the cancel buttons do that themselves.
void InboxBackup::ResetArchiveForm() {
    ForgetKey();
    scheduleFormOpen_ = false;
    archiveStatus_.reset();
    // Its connection closes and its copy is deleted now, whoever still holds the object.
    if (mergeView_) mergeView_->preview->Dispose();
    mergeView_.reset();
}

void InboxBackup::OpenRestore() {
    // Set before the page change, so that the page is already drawn on its restore side.
    restoreMode_ = true;
    window_.Go(kBackup);
}

// The common end of every background action here. On the backup page the status appears as a
// label, elsewhere as a notice, and a cancelled picker leaves no status and so no notice. The
// error flag matters only for the notice.
void InboxBackup::Finish(bool error, std::source_location caller) {
    // Cleared before drawing, because Backup shows the progress bar instead of the form while it
    // is set.
    busy_ = false;
    if (window_.Page() == kBackup) return window_.Draw();
    if (archiveStatus_) window_.Notify(window_.T(*archiveStatus_).toStdString(), error, caller);
}

void InboxBackup::ArchiveAction(bool restore, const std::string& key) {
    if (busy_) return;
    // Set before the picker opens, so a second request is turned away while the user is still
    // choosing a file as well as during the work.
    busy_ = true;
    archiveStatus_.reset();
    // Taken here because current() inside a callback would name the callback, not the action that
    // was started.
    const std::source_location caller = std::source_location::current();
    if (restore) Restore(key, caller);
    else Export(key, caller);
}

// Asks for the target first, then writes in the background. A failure keeps archiveKey_, so the
// user can try again with the key already noted; only success forgets it.
void InboxBackup::Export(const std::string& key, std::source_location caller) {
    std::optional<std::filesystem::path> target;
    try {
        target = files->SaveTarget(window_.T("Sauvegarder"),
                                   QString::fromStdString(BackupPageRules::SuggestedName(QDateTime::currentDateTime())),
                                   QStringLiteral("twkak"));
    } catch (...) {
        archiveStatus_ = kExportFailed;
        return Finish(false, caller);
    }
    // Cancelled: Finish still has to run, or busy_ would stay set and block later actions.
    if (!target) return Finish(false, caller);
    Redraw();
    // The work holds the store by shared pointer and the key and path by value, so it does not
    // depend on fields the page may change meanwhile.
    RunInBackground<bool>(
        &window_.Surface(),
        [store = window_.Store(), target = *target, key] {
            if (!store) throw InvalidOperationException();
            // Written beside the target under a partial name and moved there once verified: a file that
            // exists is never opened, and a failure leaves nothing at the chosen path.
            return SaveNewFile(target, [&](const std::filesystem::path& partial) {
                PortableBackup::ExportFile(*store, partial, key);
                return true;
            });
        },
        [this, caller](bool) {
            ForgetKey();
            archiveStatus_ = "Sauvegarde terminée";
            Finish(false, caller);
        },
        [this, caller](std::exception_ptr failure) {
            // The details go to the log; the user gets one general sentence whatever the cause.
            window_.Log().Diagnostic("ArchiveAction", failure);
            archiveStatus_ = kExportFailed;
            Finish(false, caller);
        });
}

std::optional<std::filesystem::path> InboxBackup::SelectBackupFile() {
    return files->OpenBackup(window_.T("Restaurer"), window_.T("Archive chiffrée"), QStringLiteral("*.twkak"));
}

// Handles both kinds of restore. With an open store and the smart merge on, the result is a
// preview to confirm; otherwise the archive is restored under the root and its profile selected.
void InboxBackup::Restore(const std::string& key, std::source_location caller) {
    std::optional<std::filesystem::path> chosen;
    try {
        chosen = SelectBackupFile();
    } catch (...) {
        archiveStatus_ = kRestoreFailed;
        return Finish(false, caller);
    }
    if (!chosen) return Finish(false, caller);
    // Decides the wording beside the progress bar and the side of the form shown afterwards.
    restoreMode_ = true;
    Redraw();
    const auto failed = [this, caller](std::exception_ptr failure) {
        window_.Log().Diagnostic("ArchiveAction", failure);
        archiveStatus_ = kRestoreFailed;
        Finish(false, caller);
    };
    // RestoreForm shows its hint about a separate profile on the opposite of this condition; the
    // two have to change together.
    if (StoreOpen() && smartMerge_) {
        RunInBackground<std::shared_ptr<OpenPreview>>(
            &window_.Surface(),
            [store = window_.Store(), path = *chosen, key] {
                std::ifstream in = OpenBackupFile(path);
                auto open = std::make_shared<OpenPreview>();
                // The store is placed in the holder before the preview is made, so the preview
                // never exists without the store it refers to.
                open->store = store;
                open->preview = PortableBackup::Preview(*store, in, key);
                return open;
            },
            [this, caller](std::shared_ptr<OpenPreview> open) {
                // A preview that arrives after the user left the page is not kept: it goes with this answer.
                if (window_.Page() == kBackup) mergeView_ = std::move(open);
                Finish(false, caller);
            },
            failed);
        return;
    }
    RunInBackground<std::string>(
        &window_.Surface(),
        [root = features_.root, path = *chosen, key] {
            std::ifstream in = OpenBackupFile(path);
            return PortableBackup::Restore(in, key, root);
        },
        [this, caller](std::string id) {
            // SelectProfile catches its own failures and sets the status either way, so Finish
            // always follows and reports the outcome.
            SelectProfile(id);
            Finish(false, caller);
        },
        failed);
}

// Records which profile the next start opens; the running one stays as it is, hence the sentence
// asking for a restart. An empty id is what the return button passes to go back to the main
// profile.
void InboxBackup::SelectProfile(const std::string& id) {
    try {
        PortableBackup::Select(features_.root, id);
        RegisterBackups();
        archiveStatus_ = "Profil prêt. Quittez complètement Tarnwick puis relancez-le.";
    } catch (...) {
        window_.Log().Diagnostic("SelectArchive", std::current_exception());
        archiveStatus_ = kSelectFailed;
    }
}

void InboxBackup::SelectArchive(const std::string& id) {
    SelectProfile(id);
    Redraw();
}

// Same course as a restore into a separate profile, but the source is the copy in the profile's
// own directory, so there is neither a picker nor a key.
void InboxBackup::RecoverMigration() {
    if (busy_) return;
    busy_ = true;
    archiveStatus_.reset();
    Redraw();
    const std::source_location caller = std::source_location::current();
    RunInBackground<std::string>(
        &window_.Surface(),
        [directory = window_.ProfileDirectory(), root = features_.root] {
            return PortableBackup::RecoverMigration(directory, root);
        },
        [this, caller](std::string id) {
            SelectProfile(id);
            Finish(false, caller);
        },
        [this, caller](std::exception_ptr failure) {
            window_.Log().Diagnostic("RecoverMigration", failure);
            archiveStatus_ = kRestoreFailed;
            Finish(false, caller);
        });
}

void InboxBackup::ApplyMerge(const std::shared_ptr<MergePreview>& preview) {
    // The click arrives through a timer, so the panel may have changed since. Only the preview
    // still on show is applied; a null, replaced or cancelled one is ignored.
    if (busy_ || !mergeView_ || !preview || mergeView_->preview.get() != preview.get()) return;
    busy_ = true;
    archiveStatus_.reset();
    // Moving it out empties mergeView_, so the panel cannot come back with a used preview. From
    // here the background work keeps preview and store alive.
    std::shared_ptr<OpenPreview> open = std::move(mergeView_);
    Redraw();
    const std::source_location caller = std::source_location::current();
    RunInBackground<bool>(
        &window_.Surface(),
        [open, root = features_.root] {
            // The preview goes right after the apply, whichever way it ended.
            try {
                open->preview->Apply(root);
            } catch (...) {
                open->preview->Dispose();
                throw;
            }
            open->preview->Dispose();
            return true;
        },
        [this, caller](bool) {
            archiveStatus_ = kMerged;
            // busy_ stays set through the reload; Finish is reached only at the end of that chain.
            ReloadAfterMerge(caller);
        },
        [this, caller](std::exception_ptr failure) {
            window_.Log().Diagnostic("ApplyMerge", failure);
            try {
                // Rethrown only to sort it by type: InvalidOperationException means the profile no
                // longer matches the preview, anything else is reported as a cancelled merge.
                std::rethrow_exception(failure);
            } catch (const InvalidOperationException&) {
                archiveStatus_ = "Le profil a changé. Relancez l’aperçu.";
            } catch (...) {
                archiveStatus_ = "Fusion annulée. Vérifiez l’espace disponible et relancez l’aperçu.";
            }
            Finish(true, caller);
        });
}

// Opens the profile's store again so the window shows the merged data. The steps run one after
// another: open, bind, refresh the counts, load the page, finish. Failing here does not undo the
// merge, so the status then says it is done and asks for a restart.
void InboxBackup::ReloadAfterMerge(std::source_location caller) {
    // The drafts the merge added come back with the binding, which reads the drafts kept here each time.
    const auto finish = [this, caller] { Finish(archiveStatus_ != kMerged, caller); };
    const auto stale = [this, finish](std::exception_ptr failure) {
        window_.Log().Diagnostic("ApplyMerge", failure);
        archiveStatus_ = "Fusion terminée. Relancez Tarnwick pour actualiser le profil.";
        finish();
    };
    // Without both hooks nothing can be rebound, and the merge is simply reported as done.
    if (!features_.openStore || !features_.bind) return finish();
    RunInBackground<std::shared_ptr<AccountCache>>(
        &window_.Surface(),
        [open = features_.openStore, directory = window_.ProfileDirectory()] {
            return std::shared_ptr<AccountCache>(open(directory));
        },
        [this, finish, stale](std::shared_ptr<AccountCache> store) {
            // A store without accounts is not bound; the window keeps the one it has.
            if (store->Accounts().empty()) return finish();
            try {
                features_.bind(std::move(store), [this, finish] {
                    const auto page = [this, finish] {
                        // Counts and page loading are optional hooks. A missing one is skipped by
                        // calling the next step directly, so finish is still reached.
                        if (features_.loadPage) features_.loadPage(finish);
                        else finish();
                    };
                    if (features_.refreshCounts) features_.refreshCounts(page);
                    else page();
                });
            } catch (...) {
                stale(std::current_exception());
            }
        },
        stale);
}

// Draws the page from the current state: the status if there is one, then exactly one of progress,
// merge panel or form, and last the profile buttons. busy_ is tested first, so no form or merge
// button is on screen while work runs.
QWidget* InboxBackup::Backup() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts{features_.pages.Title(w.T("Sauvegarde et restauration"),
                                                      w.T("Gardez une copie locale de vos données."))};
    if (archiveStatus_) {
        QLabel* status = w.Txt(w.T(*archiveStatus_), true, "Ink", 14);
        status->setObjectName("ArchiveStatus");
        parts.push_back(status);
    }
    if (busy_) {
        QProgressBar* bar = w.Indeterminate();
        bar->setObjectName("BackupProgress");
        parts.push_back(bar);
        // A merge also shows the restore wording, since its preview came from a restore that set
        // restoreMode_.
        QLabel* text = w.Txt(w.T(restoreMode_ ? "Restauration en cours…" : "Sauvegarde en cours…"), false, "Ink", 14);
        text->setObjectName("BackupBusy");
        parts.push_back(text);
    } else if (mergeView_) {
        parts.push_back(MergePanel());
    } else {
        parts.push_back(Form());
    }
    parts.push_back(ProfileButtons());
    QWidget* page = w.Stack(std::move(parts), 16);
    page->setObjectName("BackupPage");
    return page;
}

QWidget* InboxBackup::Form() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts;
    // Without an open store there is nothing to back up, so the choice is left out and the restore
    // form appears whatever restoreMode_ says.
    if (StoreOpen()) {
        QWidget* segment = features_.appearance.Segment(w.T("Sauvegarder"), w.T("Restaurer"), restoreMode_ ? 1 : 0,
                                                        [this](int part) {
                                                            // Part 0 is the backup side, part 1 the restore
                                                            // side. Switching resets the form, so a key made on
                                                            // one side does not linger on the other.
                                                            restoreMode_ = part == 1;
                                                            ResetArchiveForm();
                                                        });
        QWidget* line = w.Line({segment}, 0);
        line->setObjectName("BackupSegment");
        parts.push_back(line);
    }
    parts.push_back(restoreMode_ || !StoreOpen() ? RestoreForm() : BackupForm());
    return w.Stack(std::move(parts), 16);
}

QWidget* InboxBackup::RestoreForm() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts;
    const bool store = StoreOpen();
    if (store) {
        OptionSwitch* smart = w.Switch(
            w.T("Fusion intelligente"), w.T("Voir les ajouts et les conflits avant de modifier le profil actuel."),
            smartMerge_, [this](bool on) { smartMerge_ = on; }, [this] { Redraw(); });
        smart->setObjectName("SmartMerge");
        parts.push_back(w.Card({smart}));
    }
    if (!store || !smartMerge_) {
        QWidget* hint = w.Hint(w.T("Restaurer"),
                               w.T("Un profil séparé s’ouvrira au prochain démarrage. Reconnectez ensuite vos comptes."),
                               "lock");
        // Named through a holder: the box's own name carries its face in the style sheet.
        QWidget* holder = w.Stack({hint}, 0);
        holder->setObjectName("SeparateProfileHint");
        parts.push_back(holder);
    }
    QLineEdit* key = w.Input({}, {}, w.T("Clé de récupération"));
    key->setObjectName("RestoreKey");
    key->setEchoMode(QLineEdit::Password);
    // The style sheet decides the mask character once one is set: a black circle, as typed keys show
    // everywhere else.
    key->setStyleSheet(key->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 9679; }"));
    parts.push_back(key);
    // A redraw may delete the field while the button's handler still exists; the guarded pointer
    // then turns null and the key is taken as empty.
    QPointer<QLineEdit> typed(key);
    QAbstractButton* choose = w.Cmd(w.T("Choisir une archive .twkak"), [this, typed] {
        std::string text = typed ? typed->text().toStdString() : std::string();
        // The picker opens once the click has returned; the typed key goes with the request.
        QTimer::singleShot(0, &window_.Surface(), [this, text]() mutable {
            ArchiveAction(true, text);
            // ArchiveAction has returned by now and any work it started has its own copy of the
            // key, so this one can be wiped. The lambda is mutable for that reason.
            Wipe(text);
        });
    }, "primary");
    OneLine(w, choose)->setObjectName("ChooseArchive");
    parts.push_back(w.Line({choose}, 0));
    // A failed selection is tested first, so the profile directory is not searched for a copy in
    // that case.
    if (!features_.selectionFailed && PortableBackup::HasMigrationCopy(w.ProfileDirectory())) {
        parts.push_back(w.Hint(w.T("Copie locale avant chiffrement"),
                               w.T("Cette copie chiffrée s’ouvre uniquement sur cet appareil. Les changements plus "
                                   "récents restent dans le profil actuel. Reconnectez vos comptes après le "
                                   "redémarrage."),
                               "lock"));
        QAbstractButton* recover = w.Cmd(w.T("Restaurer la copie dans un profil séparé"), [this] {
            QTimer::singleShot(0, &window_.Surface(), [this] { RecoverMigration(); });
        }, "secondary");
        OneLine(w, recover)->setObjectName("RecoverMigration");
        parts.push_back(w.Line({recover}, 0));
    }
    return w.Stack(std::move(parts), 16);
}

// Has two steps, told apart by archiveKey_. Without a key it offers to create one, next to the
// schedule panel; with a key it shows it and waits for the user to confirm having kept it. The
// schedule form uses the same second step with another button.
QWidget* InboxBackup::BackupForm() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts{w.Hint(w.T("Archive chiffrée"),
                                       w.T("Messages disponibles ici, contacts, agendas et réglages. Les mots de "
                                           "passe et les jetons sont exclus."),
                                       "lock")};
    if (!archiveKey_) {
        QAbstractButton* create = w.Cmd(w.T("Créer une sauvegarde"), [this] {
            // Wipes a key that may be left over before the new one takes its place.
            ForgetKey();
            archiveKey_ = PortableBackup::NewKey();
            RedrawLater();
        }, "primary");
        create->setObjectName("CreateBackup");
        parts.push_back(w.Line({create}, 0));
        parts.push_back(SchedulePanel());
        return w.Stack(std::move(parts), 16);
    }
    if (scheduleFormOpen_) parts.push_back(ScheduleForm());
    QLabel* warning = w.Txt(w.T("Conservez cette clé séparément. Sans elle, cette archive sera irrécupérable."), true,
                            "Ink", 14);
    parts.push_back(warning);
    auto* key = new QPlainTextEdit(QString::fromStdString(*archiveKey_));
    key->setObjectName("ArchiveKey");
    key->setReadOnly(true);
    key->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    key->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    key->setAccessibleName(w.T("Clé de récupération"));
    QFont font = key->font();
    // The 71 characters on one line of the wide page; on a phone the groups wrap over three.
    font.setPixelSize(15);
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    key->setFont(font);
    key->setFixedHeight(w.phone() ? 86 : 46);
    key->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    key->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; color: %3; "
                                      "border-radius: 9px; padding: 8px 10px; }")
                           .arg(w.Paint("Paper").name(), w.Paint("Line").name(), w.Paint("Ink").name()));
    parts.push_back(key);
    QCheckBox* kept = w.Check(w.T("J’ai conservé la clé de cette archive"), 14);
    kept->setObjectName("KeptKey");
    parts.push_back(kept);
    QAbstractButton* save = nullptr;
    if (scheduleFormOpen_) {
        save = w.Cmd(w.T("Activer sur cet appareil"), [this] {
            QTimer::singleShot(0, &window_.Surface(), [this] {
                // Tested again because a cancel may have dropped the key or closed the form
                // between the click and this call.
                if (archiveKey_ && scheduleFormOpen_) SaveSchedule(*archiveKey_);
            });
        }, "primary");
    } else {
        save = w.Cmd(w.T("Sauvegarder"), [this] {
            QTimer::singleShot(0, &window_.Surface(), [this] {
                if (archiveKey_) ArchiveAction(false, *archiveKey_);
            });
        }, "primary");
    }
    save->setObjectName("SaveBackup");
    save->setEnabled(false);
    // Saving follows the box both ways: ticking enables the button, unticking disables it again.
    // Each redraw makes a new box, so the confirmation has to be given again.
    QObject::connect(kept, &QCheckBox::toggled, save, &QWidget::setEnabled);
    QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] {
        ResetArchiveForm();
        RedrawLater();
    }, "secondary");
    cancel->setObjectName("CancelBackup");
    parts.push_back(w.Line({save, cancel}, 10));
    return w.Stack(std::move(parts), 16);
}

QWidget* InboxBackup::ProfileButtons() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts;
    if (BackupPageRules::ShowsReturn(features_.root, w.ProfileDirectory(), features_.selectionFailed)) {
        QAbstractButton* back = w.Cmd(w.T("Revenir au profil initial"), [this] {
            // The empty id selects the main profile again.
            QTimer::singleShot(0, &window_.Surface(), [this] { SelectArchive({}); });
        }, "secondary");
        OneLine(w, back)->setObjectName("ReturnToMain");
        parts.push_back(w.Line({back}, 0));
    }
    try {
        // A listing that fails adds one line of text instead of the buttons, and the rest of the
        // page, including the return button above, is still drawn.
        for (const auto& profile : BackupPageRules::Newest(PortableBackup::Profiles(features_.root))) {
            // Copied because the handlers run long after the loop's profile is gone.
            const std::string id = profile.Id;
            QAbstractButton* restored =
                w.Cmd(QString::fromStdString(BackupPageRules::RestoredLabel(profile, w.Language())), [this, id] {
                    QTimer::singleShot(0, &window_.Surface(), [this, id] { SelectArchive(id); });
                }, "secondary");
            OneLine(w, restored)->setObjectName("RestoredProfile");
            // The label carries only the first six characters of the id; the property keeps it
            // whole, so buttons with similar labels can be told apart.
            restored->setProperty("profile", QString::fromStdString(id));
            parts.push_back(w.Line({restored}, 0));
        }
    } catch (const IOException&) {
        parts.push_back(w.Txt(w.T(kSelectFailed), false, "Ink", 14));
    } catch (const UnauthorizedAccessException&) {
        parts.push_back(w.Txt(w.T(kSelectFailed), false, "Ink", 14));
    } catch (const std::filesystem::filesystem_error&) {
        parts.push_back(w.Txt(w.T(kSelectFailed), false, "Ink", 14));
    }
    QWidget* list = w.Stack(std::move(parts), 10);
    list->setObjectName("BackupProfiles");
    return list;
}

QWidget* InboxBackup::MergePanel() {
    WindowServices& w = window_;
    // Must only be called while mergeView_ is set, as Backup ensures. This local pointer also
    // keeps the summary reference below valid while the panel is built.
    const std::shared_ptr<MergePreview> preview = MergeView();
    const MergeSummary& summary = preview->Summary();
    std::vector<QWidget*> rows;
    for (const BackupPageRules::Row& row : BackupPageRules::MergeRows(summary, w.Language())) {
        QLabel* value = w.Txt(QString::fromStdString(row.Value), true, "Ink", 14);
        value->setObjectName("MergeValue");
        value->setWordWrap(false);
        QWidget* item = w.Item(QString::fromStdString(row.Title), {}, value);
        // One line each: a wrapping title would let the card ask less height than its rows take.
        for (auto* label : item->findChildren<QLabel*>()) label->setWordWrap(false);
        // Measured after wrapping is off, so the hint is the height of the single line.
        item->setMinimumHeight(item->sizeHint().height());
        rows.push_back(item);
    }
    std::vector<QWidget*> parts{w.Heading(w.T("Aperçu"), 17), w.Card(std::move(rows)),
                                w.Txt(w.T("Les données actuelles sont prioritaires. Les réglages, règles et données des "
                                          "services distants restent inchangés."),
                                      false, "Ink", 14)};
    for (const std::string& line : BackupPageRules::KeptLines(summary, w.Language())) {
        QLabel* kept = w.Txt(QString::fromStdString(line), false, "Ink", 14);
        kept->setObjectName("KeptLine");
        parts.push_back(kept);
    }
    std::vector<QWidget*> buttons;
    // With nothing to add, the panel offers only the cancel button.
    if (summary.Changes() > 0) {
        parts.push_back(w.Txt(w.T("Une copie locale est créée avant la fusion. Les ajouts pourront être synchronisés "
                                  "avec vos autres appareils."),
                              false, "Ink", 14));
        // The button does not keep the preview: a cancelled panel's preview goes at once.
        const std::weak_ptr<MergePreview> shown = preview;
        QAbstractButton* merge = w.Cmd(w.T("Fusionner"), [this, shown] {
            QTimer::singleShot(0, &window_.Surface(), [this, shown] {
                // lock gives null once the preview is gone, and the click then does nothing.
                // Otherwise ApplyMerge still checks that this is the preview on show.
                if (const std::shared_ptr<MergePreview> current = shown.lock()) ApplyMerge(current);
            });
        }, "primary");
        merge->setObjectName("ApplyMerge");
        buttons.push_back(merge);
    }
    QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] {
        // Disposes of the preview at once; the redraw waits because it replaces this very button.
        ResetArchiveForm();
        RedrawLater();
    }, "secondary");
    cancel->setObjectName("CancelMerge");
    buttons.push_back(cancel);
    parts.push_back(w.Line(std::move(buttons), 10));
    QWidget* panel = w.Stack(std::move(parts), 10);
    panel->setObjectName("MergePanel");
    return panel;
}

}  // namespace tarnwick
