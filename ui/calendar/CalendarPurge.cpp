/*
 * Empties a calendar after writing a backup that has been read back and checked. PurgeCalendar
 * collects the entries, from the store for a local calendar or from the server for an account,
 * then Confirm asks the user, has CalendarBackup write the copies and hands the entries to
 * EventActions for deletion. Each wait gives the window time to change, so the conditions are
 * tested again after it. The shared running_ flag keeps a second purge out from the first step
 * until finish is called.
 */
#include "calendar/CalendarPurge.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <stop_token>

#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "calendar/CalendarSources.h"
#include "calendar/EventActions.h"
#include "calendar/InboxServices.h"
#include "dav/DavSync.h"
#include "keys/ProfileFile.h"
#include "shell/Background.h"
#include "shell/CalendarView.h"
#include "shell/JobsView.h"
#include "shell/NoticeQueue.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace organizer;

namespace {

constexpr const char* kFailed =
    "Impossible de vérifier le calendrier ou sa sauvegarde. Contrôlez son contenu avant de réessayer.";
constexpr int kReadLimitMs = 60'000;

// The ids in file order, so that comparing two lists also catches a missing, extra or moved event.
std::vector<std::string> Ids(const std::vector<CalendarFile>& files) {
    std::vector<std::string> ids;
    for (const CalendarFile& f : files) ids.push_back(f.Id());
    return ids;
}

// A resource whose version the deletion can name exactly.
bool KnownVersion(const DavEntry& entry) {
    if (!entry.Event || !entry.Event->Url() || !entry.Event->ETag()) return false;
    try {
        // Called only for its exception: a tag it rejects makes the version unknown.
        DavSync::StrongTag(*entry.Event->ETag());
        return true;
    } catch (const Exception&) {
        return false;
    }
}

QLabel* Text(WindowServices& w, const QString& text, int size, int weight, std::string_view color) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(
        QString("font-size:%1px;font-weight:%2;color:%3;").arg(size).arg(weight).arg(w.ThemeColor(color).name()));
    return label;
}

}  // namespace

// The random part keeps two backups begun in the same second apart, as in
// 20240305-141502-1a2b3c4d.
std::filesystem::path CalendarBackup::Folder(const std::filesystem::path& profile, const std::string& localTime) {
    return profile / "Sauvegardes" / (localTime + "-" + NewGuidHex().substr(0, 8));
}

// The key by which Write groups events. Resolving "." drops the last part of the address, so
// /cal/work/a.ics gives /cal/work/. Events without an address share the key "local".
std::string CalendarBackup::Collection(const CalendarFile& file) {
    if (!file.Url()) return "local";
    const QUrl url(QString::fromStdString(*file.Url()));
    return url.resolved(QUrl(".")).toString().toStdString();
}

// Writes one file per collection and returns their paths, throwing at the first problem. Files
// written before that stay on disk, and the caller must not delete any event after a throw. No
// entries give an empty list and an empty folder.
std::vector<std::filesystem::path> CalendarBackup::Write(const std::filesystem::path& folder,
                                                         const std::vector<Appointment>& entries,
                                                         const std::function<void(const std::filesystem::path&)>& written) {
    CreatePrivateDirectories(folder);
    // A "Sauvegardes" folder made by hand or by an older version keeps nobody else's eyes on the backups.
    MakePrivate(folder.parent_path());
    MakePrivate(folder);
    std::vector<std::pair<std::string, std::vector<CalendarFile>>> groups;
    for (const Appointment& a : entries) {
        if (!a.Entry.Event) throw InvalidDataException();
        const std::string collection = Collection(*a.Entry.Event);
        // A linear search over a vector keeps the collections in the order they first appear,
        // which decides the numbers in the file names.
        auto at = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == collection; });
        if (at == groups.end()) at = groups.insert(groups.end(), {collection, {}});
        at->second.push_back(*a.Entry.Event);
    }
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::vector<CalendarFile>& events = groups[i].second;
        const std::string text = CalendarFile::Export(events);
        // Tested before the write, so a collection that is too large leaves no file of its own.
        if (text.size() > kMaxCollection) throw InvalidDataException();
        const auto path = folder / ("Calendrier-" + std::to_string(i + 1) + ".ics.twk");
        WriteAtomic(path, ProfileFile::Protect("calendar", text));
        files.push_back(path);
        // Called between the write and the reading back, so whatever the callback does to the file
        // is still covered by the checks below.
        if (written) written(path);
        const std::string back = ReadAllText(path);
        // Only the protected form proves the backup: a clear copy is no backup bound to this device.
        if (!ProfileFile::Protected(back)) throw InvalidDataException();
        const auto parsed = CalendarFile::Import(ProfileFile::OpenProtected("calendar", back));
        // Compares number, order and ids of the events, not their whole content.
        if (Ids(parsed.files) != Ids(events)) throw InvalidDataException();
    }
    return files;
}

// Builds the dialog and leaves its state to Check, which sets the count shown and whether the
// button is on. The folder is only displayed here; Confirm chose it and writes to it later.
PurgeDialog::PurgeDialog(WindowServices& window, const QString& name, const QColor& dot, int entries, int invitations,
                         bool local, const QString& folder, QWidget* parent)
    : QDialog(parent), window_(window), entries_(entries), invitations_(invitations) {
    WindowServices& w = window;
    setWindowTitle(w.T("Vider le calendrier"));
    setObjectName("PurgeDialog");
    setStyleSheet(QString("#PurgeDialog{background:%1;}").arg(w.ThemeColor("Paper").name()));
    setFixedWidth(510);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The scrolled content carries the dialog's paper: a scroll area's viewport would show the
    // style's own window colour behind it.
    auto* content = new QWidget;
    content->setObjectName("PurgeContent");
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(QString("#PurgeContent{background:%1;}").arg(w.ThemeColor("Paper").name()));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(12);
    layout->addWidget(Text(w, w.T("Vider le calendrier ?"), 22, 400, "Ink"));
    auto* source = new QHBoxLayout;
    source->setSpacing(9);
    auto* swatch = new QLabel;
    swatch->setFixedSize(11, 11);
    swatch->setStyleSheet(QString("background:%1;border-radius:5px;").arg(dot.name()));
    source->addWidget(swatch);
    source->addWidget(Text(w, name, 16, 600, "Ink"), 1);
    layout->addLayout(source);
    layout->addWidget(Text(w, QString::fromStdString(FormatText(w.Language(), "{0} événements ou séries, toutes dates confondues.", entries)),
                           15, 600, "Ink"));
    layout->addWidget(Text(w, w.T(local ? "Seul ce calendrier local sera vidé. Son nom et sa couleur seront conservés."
                                        : "Tous les calendriers synchronisés de ce compte sont concernés, y compris les "
                                          "calendriers partagés accessibles en écriture. La suppression se répercutera "
                                          "sur les autres appareils."),
                           14, 400, "Ink"));
    layout->addWidget(Text(w, w.T("Sauvegarde chiffrée liée à cet appareil"), 14, 600, "Ink"));
    QLabel* path = Text(w, folder, 12, 400, "Muted");
    path->setObjectName("PurgeFolder");
    layout->addWidget(path);
    // The box exists only when there are invitations, so invitationsBox_ can stay null and
    // WithInvitations tests for it.
    if (invitations > 0) {
        invitationsBox_ = w.Check(QString::fromStdString(FormatText(w.Language(), "Inclure les invitations ({0})", invitations)), 14);
        invitationsBox_->setObjectName("PurgeInvitations");
        layout->addWidget(invitationsBox_);
        layout->addWidget(Text(w, w.T("Le serveur peut envoyer des annulations ou des réponses aux participants."), 13, 400, "Muted"));
        connect(invitationsBox_, &QCheckBox::toggled, this, [this] { Check(); });
    }
    status_ = Text(w, {}, 14, 600, "Ink");
    status_->setObjectName("PurgeStatus");
    layout->addWidget(status_);
    phrase_ = w.Input({}, {}, w.T("VIDER"));
    phrase_->setObjectName("PurgePhrase");
    layout->addWidget(phrase_);
    auto* actions = new QGridLayout;
    actions->setHorizontalSpacing(12);
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [this] { reject(); }, {}, false);
    confirm_ = w.DialogButton(w.T("Vider"), [this] { accept(); }, "trash", true);
    confirm_->setObjectName("ConfirmCalendarPurge");
    actions->addWidget(cancel, 0, 0);
    actions->addWidget(confirm_, 0, 1);
    actions->setColumnStretch(0, 1);
    actions->setColumnStretch(1, 1);
    layout->addLayout(actions);
    connect(phrase_, &QLineEdit::textChanged, this, [this] { Check(); });

    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int owner = parent && parent->window() ? parent->window()->height() : 0;
    // Leaves 70 pixels of the owner's height free but does not go under 350: an owner of 900
    // allows 830, and no owner gives 350.
    scroll->setMaximumHeight(std::max(350, owner - 70));
    outer->addWidget(scroll);
    // Needs the status, phrase and button built above. It also comes before the height is
    // measured, because the status line it fills takes part in that height.
    Check();
    content->adjustSize();
    setFixedHeight(std::min(content->sizeHint().height(), scroll->maximumHeight()));
}

bool PurgeDialog::WithInvitations() const { return invitationsBox_ && invitationsBox_->isChecked(); }

bool PurgeDialog::Confirmed() const { return confirm_->isEnabled(); }

// Runs on each change of the box or the phrase. With 12 entries of which 3 are invitations, it
// announces 9, or 12 once the box is ticked.
void PurgeDialog::Check() {
    const int count = entries_ - (WithInvitations() ? 0 : invitations_);
    const QString word = window_.T("VIDER");
    status_->setText(QString::fromStdString(FormatText(window_.Language(), "{0} à supprimer. Saisissez {1} pour confirmer.",
                                                       count, word.toStdString())));
    // If all entries are invitations and the box is off, the count is 0 and the button stays off
    // whatever is typed. The word is the translated one and is compared with its case, ignoring
    // spaces around it.
    const bool on = count > 0 && phrase_->text().trimmed() == word;
    confirm_->setEnabled(on);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(confirm_->graphicsEffect());
    // The button owns its effect, so it is created on the first call and reused afterwards.
    if (!fade) confirm_->setGraphicsEffect(fade = new QGraphicsOpacityEffect(confirm_));
    fade->setOpacity(on ? 1 : 0.55);
}

// running_ refers to a flag that belongs to the caller, which therefore has to outlive this
// object.
CalendarPurge::CalendarPurge(WindowServices& window, InboxServices& services, JobsView& jobs, CalendarView& calendar,
                             EventActions& events, bool& running)
    : window_(window), services_(services), jobs_(jobs), calendar_(calendar), events_(events), running_(running) {
    // The default blocks until the user closes the dialog. It can be replaced, which is why
    // Confirm also asks the dialog itself whether it was confirmed.
    runDialog = [](PurgeDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
}

// A single entry with an unknown version fails the whole list; an empty list passes.
bool CalendarPurge::KnownVersions(const std::vector<DavEntry>& entries) {
    return std::all_of(entries.begin(), entries.end(), KnownVersion);
}

bool CalendarPurge::Busy() const {
    const auto& hooks = services_.hooks;
    // A hook that is not set counts as not busy.
    const auto call = [](const std::function<bool()>& hook) { return hook && hook(); };
    return jobs_.ActiveJob() || jobs_.SavingEvent || call(hooks.EventBusy) || call(hooks.EditorOpen) ||
           call(editorOpen) || call(hooks.ImportOpen);
}

bool CalendarPurge::OnShow(int source) const {
    const auto shown = calendar_.Sources().Shown();
    return window_.Page() == pages::kCalendar && std::find(shown.begin(), shown.end(), source) != shown.end();
}

// done is called once on the paths handled here, including those that refuse at once. The entry
// tests come before running_ is set, so a refused call does not clear the flag of a purge already
// under way.
void CalendarPurge::PurgeCalendar(int source, std::function<void()> done) {
    const auto store = window_.Store();
    if (!store || !OnShow(source) || !services_.Sources().Writable(source, window_.Accounts()) || running_) {
        if (done) done();
        return;
    }
    if (Busy()) {
        window_.Notify("Terminez l’opération en cours avant de vider le calendrier.", true);
        if (done) done();
        return;
    }
    running_ = true;
    // Every way out clears the flag once.
    const auto finish = [this, done, over = std::make_shared<bool>(false)] {
        if (*over) return;
        *over = true;
        running_ = false;
        if (done) done();
    };
    // The exception itself is dropped; the user gets the general message whatever the cause.
    const auto failed = [this, finish](std::exception_ptr) {
        window_.Notify(kFailed, true);
        finish();
    };
    const QString name = calendar_.Sources().SourceName(source);
    const auto read = [this, source, name, finish](std::vector<Appointment> entries) {
        // The page may have changed or another operation begun while the entries were being read.
        // The purge then ends without a message, with nothing deleted.
        if (!OnShow(source) || Busy()) return finish();
        if (entries.empty()) {
            window_.Notify("Ce calendrier est déjà vide.");
            return finish();
        }
        Confirm(source, name, std::move(entries), finish);
    };
    // Negative numbers are local calendars. They need no account, time limit or version test and
    // go straight from the store to read.
    if (source < 0) {
        RunInBackground<std::vector<Appointment>>(
            &window_.Surface(),
            [store, source] {
                std::vector<Appointment> entries;
                for (const auto& [file, calendar] : store->LocalCalendarEvents())
                    if (calendar == source) entries.push_back({source, file.Master()});
                return entries;
            },
            read, failed);
        return;
    }
    const int owner = services_.Sources().OwnerOf(source);
    const AccountSecret* passwords = services_.Passwords(owner);
    const Profile* profile = services_.Account(owner);
    if (!passwords || !profile) {
        window_.Notify("Reconnectez ce compte avant de continuer.", true);
        return finish();
    }
    std::shared_ptr<DavSync> client;
    try {
        // Creating the client may throw, and running_ is already set by then, so the exception has
        // to end in finish like any other failure.
        client = std::make_shared<DavSync>(services_.CalendarClient(source));
    } catch (...) {
        return failed(std::current_exception());
    }
    auto limit = std::make_shared<std::stop_source>();
    // The timer holds the stop source weakly. Once the read has ended and its callbacks are gone,
    // the source is gone too and the timer does nothing.
    std::weak_ptr<std::stop_source> weak = limit;
    services_.after(kReadLimitMs, [weak] {
        if (auto held = weak.lock()) held->request_stop();
    });
    const NoticeRef notice = window_.EnqueueNotice(window_.T("Vérification des calendriers du compte…").toStdString(), kNoticeProgress);
    // Copied as values, so the background read does not depend on the profile and passwords
    // pointers staying valid.
    const std::string login = profile->Incoming.Login, secret = passwords->IncomingSecret;
    RunInBackground<std::vector<DavEntry>>(
        &window_.Surface(), [client, login, secret, token = limit->get_token()] { return client->Read(login, secret, token, false, false); },
        [this, source, notice, limit, read, finish, failed](std::vector<DavEntry> entries) {
            window_.DismissNotice(notice);
            // A read may still return a list after the limit has passed. It is refused, so a purge
            // does not go ahead on the result of a stopped read.
            if (limit->stop_requested()) return failed(std::make_exception_ptr(OperationCanceledException()));
            // Tested before the user is asked. Going on with part of the list would leave the
            // calendar half emptied, so one unknown version stops the whole purge.
            if (!KnownVersions(entries)) {
                window_.Notify("Certaines versions serveur sont inconnues. Aucun événement supprimé.", true);
                return finish();
            }
            std::vector<Appointment> list;
            for (DavEntry& e : entries) list.push_back({source, std::move(e)});
            read(std::move(list));
        },
        [this, notice, limit, failed](std::exception_ptr failure) {
            window_.DismissNotice(notice);
            failed(failure);
        });
}

// Asks, backs up, then deletes, in that order. The folder is fixed before the dialog opens, so the
// path the user reads is the one written to. finish is handed on to whichever step turns out to be
// the last.
void CalendarPurge::Confirm(int source, QString name, std::vector<Appointment> entries, std::function<void()> finish) {
    const std::string time = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    const auto folder = CalendarBackup::Folder(window_.ProfileDirectory(), time);
    int invitations = 0;
    // Local calendars keep a count of 0, so their dialog shows no invitation box and nothing is
    // filtered out below.
    if (source >= 0)
        for (const Appointment& a : entries) invitations += a.Entry.Event && a.Entry.Event->HasParticipants() ? 1 : 0;
    const std::string tint = calendar_.Sources().Tint(source);
    // A tint is either a colour written with # or the name of a theme colour.
    const QColor dot = tint.starts_with('#') ? QColor(QString::fromStdString(tint)) : window_.ThemeColor(tint);
    PurgeDialog dialog(window_, name, dot, static_cast<int>(entries.size()), invitations, source < 0,
                       QString::fromStdString(folder.string()), &window_.Surface());
    const bool accepted = runDialog(dialog);
    // Tested again because events go on being handled while the dialog is open, and a job or a
    // save may have started.
    if (!accepted || !dialog.Confirmed() || jobs_.ActiveJob() || jobs_.SavingEvent) return finish();
    // Uses the same test as the count above, so the number announced in the dialog is the number
    // that goes on to backup and deletion.
    if (source >= 0 && !dialog.WithInvitations())
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const Appointment& a) { return a.Entry.Event && a.Entry.Event->HasParticipants(); }),
                      entries.end());
    // Shared between the background write, which only reads the list, and the handler that moves
    // it out once the write has ended.
    auto chosen = std::make_shared<std::vector<Appointment>>(std::move(entries));
    RunInBackground<bool>(
        &window_.Surface(),
        [folder, chosen, written = backupWritten] {
            CalendarBackup::Write(folder, *chosen, written);
            return true;
        },
        [this, source, chosen, finish](bool) {
            // The last test before anything is deleted. If it fails, the backup files remain and
            // the calendar is untouched.
            if (jobs_.ActiveJob() || jobs_.SavingEvent || !OnShow(source)) {
                window_.Notify("Calendrier indisponible. Suppression annulée.", true);
                return finish();
            }
            // Reached only when Write returned without throwing. finish goes along as the
            // completion callback, so running_ stays set while the deletion is under way.
            events_.ApplyEventSelection(std::move(*chosen), std::nullopt, EventScope::Series, true, finish);
        },
        [this, finish](std::exception_ptr) {
            // A backup that could not be written or checked ends the purge here, before any
            // deletion.
            window_.Notify(kFailed, true);
            finish();
        });
}

}  // namespace tarnwick
