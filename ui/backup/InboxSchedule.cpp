// The automatic backups of the backup page: the section, the schedule form, saving and disabling a
// schedule, exporting its newest copy, the system agent and the window's own runs.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <array>
#include <fstream>

#include "backup/BackupFiles.h"
#include "backup/BackupPageRules.h"
#include "backup/InboxBackup.h"
#include "backup/StreamCopy.h"
#include "base/Bytes.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "cloud/BackgroundBackups.h"
#include "cloud/BackupSchedule.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/Background.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/PortableBackup.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {

using namespace pages;

namespace {

// The messages are kept in their French source form and go through T only when shown, so a failure
// stored in schedule_ follows the language in use at each draw.
constexpr const char* kFolderRefused = "Choisissez un dossier local accessible.";
constexpr const char* kRunFailed = "Échec de la sauvegarde automatique. Vérifiez le dossier et l’espace disponible.";
constexpr const char* kAgentFailed = "Planification système indisponible. Gardez Tarnwick ouvert pour sauvegarder.";
// The position in this array is also the position in the form's combo box, so the order here is
// the order the user sees.
constexpr std::array<int, 4> kKeeps{3, 7, 14, 30};
// A failed run waits this long before the next check tries again.
constexpr std::chrono::minutes kRetryPause{15};

// Day 0 is Sunday, as in the stored Weekday: DayName(1) formats 2 January 2023, a Monday, and
// DayName(6) formats 7 January, a Saturday.
QString DayName(int day, int language) {
    // 1 January 2023 was a Sunday: day numbers count from it.
    const LocalTime sunday{std::chrono::local_days{std::chrono::year{2023} / 1 / 1}};
    return QString::fromStdString(FormatArg(sunday + std::chrono::days{day}).Format("dddd", language));
}

// Pads to two digits, so 7 gives "07:00" and 20 gives "20:00".
QString HourText(int hour) { return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')); }

QString CopiesText(WindowServices& w, int keep) { return QString::number(keep) + " " + w.T("copies"); }

// OpenScheduleForm proposes this path and SaveSchedule compares against it to decide whether it
// may create the folder, so both have to get it from here.
std::filesystem::path DefaultFolder(const std::filesystem::path& directory) { return directory / "Backups"; }

// The plan's schedule without its key, which only the backup writer needs.
std::optional<BackupSchedule> ScheduleOf(std::optional<BackupSchedule::Plan> plan) {
    if (!plan) return std::nullopt;
    // The plan is taken by value, so the key wiped is the one in this parameter; the caller gets
    // the schedule alone, which the panel can then copy into its button handlers.
    Wipe(plan->Key);
    return plan->Schedule;
}

}  // namespace

// Reads the plan again on every draw and combines it with the run results held in schedule_.
// Without a readable plan only the introduction, a possible run failure and the edit button
// remain; with one, the summary and the disable button join them.
QWidget* InboxBackup::SchedulePanel() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts{AllLines(w, w.Txt(w.T("Sauvegarde en arrière-plan, même application fermée. Le "
                                                      "système peut décaler l’heure. Rattrapage à la réouverture."),
                                                  false, "Muted", 13))};
    std::optional<BackupSchedule> schedule;
    try {
        schedule = ScheduleOf(BackupSchedule::Read(w.ProfileDirectory()));
    } catch (...) {
        // The exception stops here so the rest of the page is still drawn. schedule stays empty,
        // so the block for an existing plan is skipped and the last button offers to plan the
        // backups from the start.
        w.Log().Diagnostic("SchedulePanel", std::current_exception());
        QLabel* unreadable = AllLines(w, w.Txt(w.T("Planification illisible. Configurez-la à nouveau."), false, "Ink", 14));
        unreadable->setObjectName("ScheduleUnreadable");
        parts.push_back(unreadable);
    }
    // Stands outside the plan's block, so a failed run stays visible even when the plan could not
    // be read.
    if (schedule_.Failure) {
        QLabel* failure = AllLines(w, w.Txt(w.T(*schedule_.Failure), false, "Ink", 14));
        failure->setObjectName("ScheduleFailure");
        parts.push_back(failure);
    }
    if (schedule) {
        // Shown only beside a plan: RegisterBackups also runs at start and after disabling, when
        // there may be no schedule for the agent to serve.
        if (schedule_.AgentFailure) {
            QLabel* agent = AllLines(w, w.Txt(w.T(*schedule_.AgentFailure), false, "Ink", 14));
            agent->setObjectName("AgentFailure");
            parts.push_back(agent);
        }
        const QString when = schedule->Weekday ? DayName(*schedule->Weekday, w.Language()) : w.T("Tous les jours");
        QWidget* summary = w.Pair(when + " · " + HourText(schedule->Hour) + " · " + CopiesText(w, schedule->Keep),
                                  QString::fromStdString(schedule->Folder));
        summary->setObjectName("ScheduleSummary");
        parts.push_back(summary);
        // This date comes from the last CheckSchedule answer, not from the plan read above. Until
        // the first check has answered, or just after a new schedule is saved, neither the date
        // nor the export button appears.
        if (schedule_.LastScheduledBackup) {
            const LocalTime slot{std::chrono::duration_cast<std::chrono::milliseconds>(
                schedule_.LastScheduledBackup->time_since_epoch())};
            QLabel* last = w.Txt(w.T("Dernière échéance sauvegardée") + " · " +
                                     QString::fromStdString(FormatArg(slot).Format("g", w.Language())),
                                 false, "Ink", 13);
            last->setObjectName("LastScheduledBackup");
            parts.push_back(last);
            // The handler holds its own copy of the schedule because the local one ends with this
            // method. The zero timer lets the click finish before the action runs, since a redraw
            // replaces the page and its buttons; the inner lambda copies s again so as not to
            // depend on the button's handler. The other buttons here are deferred for the same
            // reason.
            QAbstractButton* latest = w.Cmd(w.T("Exporter la dernière sauvegarde"), [this, s = *schedule] {
                QTimer::singleShot(0, &window_.Surface(), [this, s] { ExportLatest(s); });
            }, "secondary");
            OneLine(w, latest)->setObjectName("ExportLatest");
            parts.push_back(w.Line({latest}, 0));
        }
        QAbstractButton* disable = w.Cmd(w.T("Désactiver"), [this] {
            QTimer::singleShot(0, &window_.Surface(), [this] { DisableSchedule(); });
        }, "secondary");
        OneLine(w, disable)->setObjectName("DisableSchedule");
        parts.push_back(w.Line({disable}, 0));
    }
    QAbstractButton* edit = w.Cmd(w.T(schedule ? "Modifier" : "Planifier les sauvegardes"), [this] {
        QTimer::singleShot(0, &window_.Surface(), [this] { OpenScheduleForm(); });
    }, "secondary");
    OneLine(w, edit)->setObjectName("EditSchedule");
    parts.push_back(w.Line({edit}, 0));
    QWidget* section = w.Section(w.T("Sauvegardes automatiques"), w.Stack(std::move(parts), 10));
    section->setObjectName("SchedulePanel");
    return section;
}

void InboxBackup::OpenScheduleForm() {
    std::optional<BackupSchedule> current;
    try {
        current = ScheduleOf(BackupSchedule::Read(window_.ProfileDirectory()));
    } catch (...) {
        // An unreadable plan is set up again from the defaults.
    }
    // Without a readable plan the form starts at every day, 20:00, seven copies. A daily plan has
    // no weekday, so Monday (1) is what the weekday list shows if the user switches to weekly.
    schedule_.Hour = current ? current->Hour : 20;
    schedule_.Keep = current ? current->Keep : 7;
    schedule_.Weekly = current && current->Weekday.has_value();
    schedule_.Weekday = current && current->Weekday ? *current->Weekday : 1;
    schedule_.Folder = current ? std::filesystem::path(current->Folder) : DefaultFolder(window_.ProfileDirectory());
    // Each schedule has a key of its own, so editing one always shows a new key.
    ForgetKey();
    // While archiveKey_ is set, SectionShown is false, so a backup check or agent refresh that
    // succeeds in the background does not redraw the page under the open form.
    archiveKey_ = PortableBackup::NewKey();
    scheduleFormOpen_ = true;
    Redraw();
}

// Each control writes its choice straight into schedule_, where SaveSchedule reads it. The form
// can therefore be rebuilt at any time, for example after a change of frequency or folder, without
// losing what was chosen.
QWidget* InboxBackup::ScheduleForm() {
    WindowServices& w = window_;
    std::vector<QWidget*> parts;
    QComboBox* frequency = w.Pick({w.T("Tous les jours"), w.T("Toutes les semaines")}, schedule_.Weekly ? 1 : 0,
                                  [this](int index) {
                                      // The weekday list exists only for a weekly schedule, so the
                                      // page must be drawn again. It is drawn later because the
                                      // redraw replaces the combo box whose handler is still
                                      // running.
                                      schedule_.Weekly = index == 1;
                                      RedrawLater();
                                  });
    frequency->setObjectName("ScheduleFrequency");
    parts.push_back(frequency);
    if (schedule_.Weekly) {
        QStringList days;
        // Items are added in day number order, so the index picked is the weekday itself; the
        // hours below work the same way.
        for (int day = 0; day < 7; ++day) days << DayName(day, w.Language());
        QComboBox* weekday = w.Pick(days, schedule_.Weekday, [this](int index) {
            // A combo box reports -1 when nothing is selected, and that must not be stored as a
            // day.
            if (index >= 0) schedule_.Weekday = index;
        });
        weekday->setObjectName("ScheduleWeekday");
        parts.push_back(weekday);
    }
    QStringList hours;
    for (int hour = 0; hour < 24; ++hour) hours << HourText(hour);
    QComboBox* hour = w.Pick(hours, schedule_.Hour, [this](int index) {
        if (index >= 0) schedule_.Hour = index;
    });
    hour->setObjectName("ScheduleHour");
    QStringList keeps;
    int kept = -1;
    for (std::size_t i = 0; i < kKeeps.size(); ++i) {
        keeps << CopiesText(w, kKeeps[i]);
        // Turns the stored count into a list position: 14 copies gives index 2.
        if (kKeeps[i] == schedule_.Keep) kept = static_cast<int>(i);
    }
    QComboBox* keep = w.Pick(keeps, kept, [this](int index) {
        if (index >= 0 && index < static_cast<int>(kKeeps.size())) schedule_.Keep = kKeeps[static_cast<std::size_t>(index)];
    });
    // A stored number outside the four choices shows no selection and is saved as it is.
    keep->setObjectName("ScheduleKeep");
    parts.push_back(w.Columns("*,*", {hour, keep}, 8));
    QLabel* folder = w.Txt(QString::fromStdString(schedule_.Folder.string()), false, "Muted", 13);
    folder->setObjectName("ScheduleFolder");
    parts.push_back(folder);
    QAbstractButton* choose = w.Cmd(w.T("Choisir un dossier"), [this] {
        QTimer::singleShot(0, &window_.Surface(), [this] {
            const std::source_location caller = std::source_location::current();
            try {
                const std::optional<std::filesystem::path> chosen = files->ChooseFolder(window_.T("Choisir un dossier"));
                // Cancelling leaves the folder already in the form, without a notice.
                if (!chosen) return;
                // The path goes into a plan that outlives this run, and a relative one would
                // depend on the working directory of whichever process reads it. The throw leads
                // to the refusal notice below, with the previous folder kept.
                if (!chosen->is_absolute()) throw IOException();
                schedule_.Folder = *chosen;
                Redraw();
            } catch (...) {
                window_.Log().Diagnostic("ScheduleForm", std::current_exception());
                window_.Notify(window_.T(kFolderRefused).toStdString(), true, caller);
            }
        });
    }, "secondary");
    OneLine(w, choose)->setObjectName("ChooseScheduleFolder");
    parts.push_back(w.Line({choose}, 0));
    parts.push_back(AllLines(
        w, w.Txt(w.T("Une clé par planification. Seules les anciennes copies de cette série seront supprimées."), false,
                 "Ink", 13)));
    QWidget* section = w.Section(w.T("Sauvegardes automatiques"), w.Stack(std::move(parts), 9));
    section->setObjectName("ScheduleForm");
    return section;
}

void InboxBackup::SaveSchedule(const std::string& key) {
    const std::filesystem::path& directory = window_.ProfileDirectory();
    try {
        // The default folder is ours to make; a folder the user chose must already be there.
        if (schedule_.Folder.native() == DefaultFolder(directory).native()) CreatePrivateDirectories(schedule_.Folder);
        // The weekday is passed only for a weekly schedule; schedule_.Weekday always holds a
        // number, even when the form says every day.
        BackupSchedule::Enable(directory, schedule_.Folder, schedule_.Hour,
                               schedule_.Weekly ? std::optional<std::int32_t>(schedule_.Weekday) : std::nullopt,
                               schedule_.Keep, key, localNow());
    } catch (...) {
        window_.Log().Diagnostic("SaveSchedule", std::current_exception());
        window_.Notify(window_.T(kFolderRefused).toStdString(), true);
        // Leaves the form and its key as they are, so the user can choose another folder and save
        // again with the key already noted.
        return;
    }
    // Runs after the plan is written, so the agent refresh works from the new plan.
    RegisterBackups();
    ResetArchiveForm();
    schedule_.LastScheduledBackup.reset();
    // Back to the epoch, which utcNow() has long passed. Otherwise a failure under the old
    // schedule could hold back the new one for up to 15 minutes.
    schedule_.RetryAt = {};
    schedule_.Failure.reset();
    Redraw();
}

void InboxBackup::DisableSchedule() {
    std::error_code error;
    // With an error_code, removing a file that does not exist is not an error, so only a plan that
    // could not be deleted stops here, with the agent and the page left as they were.
    std::filesystem::remove(window_.ProfileDirectory() / BackupSchedule::kPlanFile, error);
    if (error) {
        window_.Log().Diagnostic("SchedulePanel", std::make_exception_ptr(IOException(error.message())));
        window_.Notify(window_.T("Impossible d’enregistrer les réglages sur ce PC.").toStdString(), true);
        return;
    }
    RegisterBackups();
    schedule_.LastScheduledBackup.reset();
    schedule_.Failure.reset();
    Redraw();
}

// Works in three steps: a worker finds the newest copy, the UI thread asks for the target, and a
// second worker copies the file. busy_ stays set across all three, so each way out has to clear
// it.
void InboxBackup::ExportLatest(const BackupSchedule& schedule) {
    if (busy_) return;
    busy_ = true;
    const std::source_location caller = std::source_location::current();
    // Shared by the search, the file dialog and the copy. caller is taken outside the lambdas so
    // that notices carry this method's location.
    const auto failed = [this, caller](std::exception_ptr failure) {
        window_.Log().Diagnostic("ExportLatest", failure);
        busy_ = false;
        window_.Notify(window_.T(BackupPageRules::kExportFailed).toStdString(), true, caller);
    };
    RunInBackground<std::filesystem::path>(
        &window_.Surface(),
        [schedule] {
            std::optional<std::filesystem::path> latest = schedule.LatestFile();
            // A series with no copy yet ends in the same failure notice as an unreadable folder.
            if (!latest) throw FileNotFoundException();
            return *latest;
        },
        [this, caller, failed](std::filesystem::path latest) {
            std::optional<std::filesystem::path> target;
            try {
                target = files->SaveTarget(window_.T("Exporter"), QString::fromStdString(latest.filename().string()),
                                           QStringLiteral("twkak"));
            } catch (...) {
                return failed(std::current_exception());
            }
            if (!target) {
                busy_ = false;
                return;
            }
            RunInBackground<bool>(
                &window_.Surface(),
                [latest, target = *target] {
                    // The source is opened before SaveNewFile, so a copy that has vanished or
                    // cannot be read fails before a partial file is begun.
                    std::ifstream in(latest, std::ios::binary);
                    if (!in) throw IOException();
                    // Never opened over a file of the user's: an existing target is refused and the copy
                    // is moved into place only once complete.
                    return SaveNewFile(target, [&](const std::filesystem::path& partial) {
                        CopyIntoNewFile(in, partial);
                        // Flushed before SaveNewFile moves it, so the final name does not appear
                        // ahead of the data on disk.
                        FlushToDisk(partial);
                        return true;
                    });
                },
                [this, caller](bool) {
                    busy_ = false;
                    window_.Notify(window_.T("Sauvegarde terminée").toStdString(), false, caller);
                },
                failed);
        },
        failed);
}

void InboxBackup::StartBackups(QTimer& timer) {
    const std::shared_ptr<AccountCache>& store = window_.Store();
    if (!store) return;
    // The smart merge switch starts on only when the profile has something to merge into: an
    // account or a sync stamp above zero. With no account and a stamp of 0 it starts off.
    smartMerge_ = !store->Accounts().empty() || store->SyncStamp() > 0;
    // A second call must not connect the timer again, or each tick would call CheckSchedule twice.
    if (!ticking_) {
        QObject::connect(&timer, &QTimer::timeout, &window_.Surface(), [this] { CheckSchedule(); });
        ticking_ = true;
    }
    timer.start();
    RegisterBackups();
    // A slot missed while the program was closed is caught up now.
    CheckSchedule();
}

bool InboxBackup::SectionShown() const {
    return window_.Page() == kBackup && !busy_ && !restoreMode_ && !archiveKey_;
}

// The worker gets copies of the refresh function and the root, so it reads no member of this page.
// An empty refreshAgent counts as success and clears an earlier failure.
void InboxBackup::RegisterBackups() {
    const std::source_location caller = std::source_location::current();
    RunInBackground<bool>(
        &window_.Surface(),
        [refresh = refreshAgent, root = features_.root] {
            if (refresh) refresh(root);
            return true;
        },
        [this](bool) {
            schedule_.AgentFailure.reset();
            if (SectionShown()) window_.Draw();
        },
        [this, caller](std::exception_ptr failure) {
            window_.Log().Diagnostic("RegisterBackups", failure);
            schedule_.AgentFailure = kAgentFailed;
            window_.Notify(window_.T(kAgentFailed).toStdString(), true, caller);
            if (SectionShown()) window_.Draw();
        });
}

void InboxBackup::CheckSchedule() {
    // CheckRunning keeps a tick from starting a second run while one is still writing. An export,
    // a restore or an open merge preview also holds the check back; it is not queued, the next
    // tick simply tries again.
    if (!StoreOpen() || schedule_.CheckRunning || busy_ || mergeView_ || utcNow() < schedule_.RetryAt) return;
    schedule_.CheckRunning = true;
    const std::source_location caller = std::source_location::current();
    struct Outcome {
        bool ran = false;
        std::optional<std::chrono::local_seconds> last;
    };
    RunInBackground<Outcome>(
        &window_.Surface(),
        [directory = window_.ProfileDirectory(), store = window_.Store(), now = localNow()] {
            Outcome outcome;
            // One read of the plan (its key comes from the keyring) serves the run and the section's date.
            std::optional<BackupSchedule> schedule;
            outcome.ran = BackupSchedule::RunDue(directory, store.get(), now, {}, &schedule);
            if (schedule) outcome.last = schedule->Last();
            return outcome;
        },
        [this, caller](Outcome outcome) {
            schedule_.CheckRunning = false;
            // Compared before the old values are overwritten. Most ticks find nothing due and
            // change nothing, and they must not rebuild the page; a failure message that has to
            // disappear counts as a change.
            const bool changed = outcome.last != schedule_.LastScheduledBackup || schedule_.Failure.has_value();
            schedule_.LastScheduledBackup = outcome.last;
            // A check that ends without an exception closes the failure episode even if no copy
            // was due, so the next failure is reported again.
            schedule_.Failure.reset();
            if (outcome.ran) window_.Notify(window_.T("Sauvegarde automatique terminée").toStdString(), false, caller);
            if (changed && SectionShown()) window_.Draw();
        },
        [this, caller](std::exception_ptr failure) {
            schedule_.CheckRunning = false;
            // Set before the early return, so each failure renews the pause while only the first
            // is logged and announced. After a failure at 20:05, a tick at 20:19 does nothing and
            // one at 20:20 tries again. UTC keeps a daylight saving change from stretching the
            // pause.
            schedule_.RetryAt = utcNow() + kRetryPause;
            if (schedule_.Failure) return;
            window_.Log().Diagnostic("CheckSchedule", failure);
            schedule_.Failure = kRunFailed;
            window_.Notify(window_.T(kRunFailed).toStdString(), true, caller);
            if (window_.Page() == kBackup && !restoreMode_ && !archiveKey_) window_.Draw();
        });
}

}  // namespace tarnwick
