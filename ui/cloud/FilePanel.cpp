/*
 * Shows the vault's storage use and cloud file list, and runs the transfers behind its buttons. A
 * click goes to FileAction, which admits one action at a time and hands it to a listing, an
 * upload, a download or one of the exports. Each of these connects through Ready, works in the
 * background, and comes back to the UI thread with its result. TransferCancel marks the running
 * action: while it is set the card shows a progress bar and a cancel button instead of the list.
 * End releases the action and redraws. Downloads and exports share SaveCloudExport, which picks
 * the destination and refuses to replace a file.
 */
#include "cloud/FilePanel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>

#include "archive/StorageProvider.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudObjects.h"
#include "cloud/DevicePanel.h"
#include "cloud/InboxCloud.h"
#include "replication/OrganizerHistory.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

constexpr int kCloudRoute = 28;
// The contacts button passes 16 and the calendars button 32 as `part`. PartExport compares with
// this value to choose between the .vcf and the .ics file name, and a part of 0 means no organizer
// export.
constexpr std::int32_t kContactsPart = 16;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The French sentence a failed action ends with; none for the action's own cancellation.
std::optional<std::string> FailureNotice(const std::exception_ptr& failure, bool cancelled) {
    // The caller decides this from the stop source, not from the exception type, so whatever error
    // a cancelled transfer happens to end with stays silent.
    if (cancelled) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestException& http) {
        // 507 is HTTP's "Insufficient Storage". 409 and 412 below both mean that the server's
        // state no longer matches what the request assumed, hence the advice to refresh first.
        if (http.StatusCode() == 507) return "Espace Cloud insuffisant. Vos données locales sont conservées.";
        if (http.StatusCode() == 409 || http.StatusCode() == 412)
            return "Conflit sur le serveur. Actualisez avant de réessayer.";
    } catch (const CryptographicException&) {
        return "Fichier non vérifié. Téléchargement interrompu.";
    } catch (...) {
    }
    // Reached by other HTTP statuses as well as by other exceptions: a 500, for example, matches
    // neither test above and falls out of its catch block to this line.
    return "Transfert interrompu. Sélectionnez à nouveau le fichier pour réessayer.";
}

std::string Extension(const std::string& name) {
    const std::string ext = std::filesystem::path(name).extension().string();
    // The path's extension includes its dot, which the file dialog is not given: "Tarnwick.zip"
    // gives "zip", and a name without an extension gives an empty string.
    return ext.empty() ? std::string() : ext.substr(1);
}

}  // namespace

// What one click carries through its background steps. It is held by shared pointer because the
// callbacks of several steps capture it, and it outlives the FileAction call that made it.
struct InboxFiles::Action {
    // The same object as TransferCancel while the action runs. Comparing the two pointers tells
    // whether the action is still the current one.
    std::shared_ptr<std::stop_source> source;
    std::stop_token token;
    std::optional<CloudObject> object;
    std::int32_t part = 0;
    // Made for this action alone and disposed by End, so a step that follows another within the
    // same action must run before End is called.
    std::shared_ptr<CloudDevice> client;
    // The number of exported elements, kept here until the file is saved and the final notice can
    // quote it.
    std::int32_t items = 0;
    // Set by the first End; later calls for the same action return without a second notice or
    // redraw.
    bool ended = false;
};

InboxFiles::InboxFiles(WindowServices& window, InboxCloud& cloud) : window_(window), cloud_(cloud) {}

InboxFiles::~InboxFiles() {
    // Background work holds its own token from this source, so it can see the request after the
    // panel has gone.
    if (TransferCancel) TransferCancel->request_stop();
}

void InboxFiles::Redraw() {
    // An action can finish after the user has moved to another page. That page is left alone, and
    // the new state appears when the cloud page is next drawn.
    if (window_.Page() == kCloudRoute) window_.Draw();
}

std::int64_t InboxFiles::CapacityPercent(const StorageQuota& quota) {
    // Reserved bytes count as taken: 45 GB used and 5 GB reserved out of 200 GB give 25. The
    // result is rounded down, so 99.9 shows as 99, and it can exceed 100.
    const std::int64_t taken = quota.Used + quota.Reserved;
    // A limit of zero or less is replaced by 1 to keep the division defined.
    const double limit = quota.Limit > 0 ? static_cast<double>(quota.Limit) : 1.0;
    return static_cast<std::int64_t>(std::floor(static_cast<double>(taken) * 100.0 / limit));
}

void InboxFiles::UpdateStorage(const std::optional<CloudStorage>& storage) {
    if (!storage) return;
    // The previous alert level must be read before the state is overwritten. The notice appears
    // when the level rises: going from 80 to 90 notifies, while staying at 90 or falling to 80
    // does not. With no earlier state, any level above 0 notifies.
    const std::int32_t before = cloud_.StorageState ? cloud_.StorageState->Quota.Alert : 0;
    cloud_.StorageState = storage;
    if (storage->Quota.Alert > before)
        window_.Notify(FormatText(window_.Language(), "Espace Cloud utilisé ou réservé à {0} %",
                                  CapacityPercent(storage->Quota)),
                       true);
}

void InboxFiles::ResetFiles() {
    // The running action sees its own cancellation and clears the source when it ends.
    if (TransferCancel) TransferCancel->request_stop();
    cloud_.StorageState.reset();
    CloudFiles.clear();
    // The cursor and CloudFiles have to be cleared together. A listing asks for records after the
    // cursor, so a cursor kept beside an empty map would leave the older files out of the list.
    FilesCursor = 0;
    CloudHistory.clear();
    TrashView = false;
    FilesOpen = false;
    FilePage = 0;
    PendingRemoval.reset();
}

// The name depends on the version's operation alone, so a second download of the same version
// finds the same scratch file. The hyphens of the identifier are dropped.
std::string InboxFiles::ScratchName(const Guid& operation) {
    std::string hex = operation.ToString();
    std::erase(hex, '-');
    return "cloud-" + hex + ".part";
}

std::string InboxFiles::SuggestedName(const std::string& name) {
    // Both kinds of separator are cut, whatever the platform: "photos/cat.jpg" and
    // "photos\cat.jpg" both suggest "cat.jpg". A name without a separator is returned whole.
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<CloudObject> InboxFiles::Rows() const {
    // The history is shown in the order the listing stored it, and it may hold several versions of
    // one file.
    if (TrashView) return CloudHistory;
    std::vector<CloudObject> rows;
    // Deleted records stay in the map, since a later listing brings changes rather than the full
    // set; they are left out here.
    for (const auto& [id, object] : CloudFiles)
        if (!object.Deleted) rows.push_back(object);
    // Highest sequence first: 3, 9, 5 become 9, 5, 3.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CloudObject& a, const CloudObject& b) { return a.Sequence > b.Sequence; });
    return rows;
}

// ---- The card.

QWidget* InboxFiles::Pair(QWidget* first, QWidget* second) {
    WindowServices& w = window_;
    // On a narrow window the two widgets go one above the other; otherwise they share the width
    // equally.
    if (w.Narrow()) return w.Stack({first, second}, 8);
    return w.Columns("*,*", {first, second}, 8);
}

QWidget* InboxFiles::FilePanel() {
    WindowServices& w = window_;
    const auto later = [&w](std::function<void()> action) {
        // The action waits for the next turn of the event loop, so the click handler has returned
        // before the action redraws the page that holds the clicked button. With the surface as
        // context, Qt drops the call if the surface is destroyed first.
        return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
    };
    const auto text = [&w](const QString& shown, bool bold, std::string_view colour) {
        QLabel* label = w.Txt(shown, bold, colour, 13);
        label->setWordWrap(true);
        return label;
    };
    const auto button = [&](const QString& label, std::function<void()> action, const char* name) {
        QAbstractButton* b = InboxDevicePanel::OneLine(w.Cmd(label, later(std::move(action)), QStringLiteral("secondary")));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };

    std::vector<QWidget*> items;
    if (QWidget* summary = StorageSummary()) items.push_back(summary);

    // Both must hold for the file list to be offered: a storage state has been received, and it
    // says that the server handles objects.
    const bool objects = cloud_.StorageState && cloud_.StorageState->Objects;
    if (TransferCancel) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("FilesTransfer"));
        bar->setFixedHeight(5);
        bar->setTextVisible(false);
        const std::int64_t total = TransferTotal.load();
        // A range of 0 to 0 makes Qt show a busy bar, used while the size is unknown. Otherwise
        // the bar counts thousandths: 2 MB done out of 8 MB gives 250, and a count beyond the
        // total is held at 1000.
        bar->setRange(0, total == 0 ? 0 : 1000);
        if (total > 0) bar->setValue(static_cast<int>(std::min<std::int64_t>(TransferDone, total) * 1000 / total));
        // Kept so that Report can move the bar without redrawing the page.
        TransferBar = bar;
        items.push_back(bar);
        items.push_back(button(w.T("Annuler"), [this] {
            // Cancelling is a request. The source stays set until the action reaches End, so the
            // bar remains and no other action can start in the meantime.
            if (TransferCancel) TransferCancel->request_stop();
        }, "FilesCancel"));
    } else if (FilesOpen && objects) {
        items.push_back(Listing());
    } else {
        // Both labels run the same action, a plain listing. It fetches the storage state first,
        // and opens the list if the server handles objects.
        items.push_back(button(objects ? w.T("Fichiers Cloud") : w.T("Actualiser"),
                               [this] { FileAction(std::nullopt, false, false, 0, false); }, "FilesOpen"));
    }

    // The exports read the whole vault, so they are offered when the device has the complete
    // backup, and not during another transfer.
    if (!TransferCancel && cloud_.CurrentDevice && cloud_.CurrentDevice->CompleteBackup) {
        items.push_back(text(w.T("Les exports VCF et ICS du coffre sont en clair. Conservez-les dans un emplacement sûr."),
                             false, "Muted"));
        items.push_back(Pair(button(w.T("Contacts · VCF"), [this] { FileAction(std::nullopt, false, false, 16, false); },
                                    "FilesContacts"),
                             button(w.T("Calendriers · ICS"), [this] { FileAction(std::nullopt, false, false, 32, false); },
                                    "FilesCalendars")));
        items.push_back(text(w.T("Le ZIP non chiffré contient les fichiers actifs, les contacts sans notes, les "
                                 "calendriers et les réglages sans mots de passe."),
                             false, "Muted"));
        // The last argument selects the archive; FileAction tests it before the others.
        items.push_back(button(w.T("Exporter le coffre en ZIP"), [this] { FileAction(std::nullopt, false, false, 0, true); },
                               "FilesArchive"));
    }
    QWidget* stack = w.Stack(std::move(items), 9);
    // The card's own name carries its look: the stack inside is the one tests and pictures look for.
    stack->setObjectName(QStringLiteral("CloudFiles"));
    return w.Card({w.Space(stack, 16, 14)});
}

QWidget* InboxFiles::StorageSummary() {
    // Nothing is known before the first answer from the server; FilePanel then leaves the summary
    // out.
    if (!cloud_.StorageState) return nullptr;
    WindowServices& w = window_;
    const int language = w.Language();
    const StorageQuota& quota = cloud_.StorageState->Quota;
    std::vector<QWidget*> rows;
    rows.push_back(w.Heading(w.T("Stockage du coffre"), 17));
    const auto line = [&w](const std::string& shown, bool bold) {
        QLabel* label = w.Txt(Qs(shown), bold, "Ink", 13);
        label->setWordWrap(true);
        return label;
    };
    // Sizes use decimal units: 12 340 000 000 bytes are shown as 12.34, with the separators of the
    // language.
    rows.push_back(line(FormatText(language, "{0:N2} Go utilisés sur {1:N0} Go · {2} jours d’historique",
                                   static_cast<double>(quota.Used) / 1e9, static_cast<double>(quota.Limit) / 1e9,
                                   quota.RetentionDays),
                        false));
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("StorageBar"));
    bar->setFixedHeight(5);
    bar->setTextVisible(false);
    // The bar works in thousandths: byte counts do not fit its int range.
    const std::int64_t limit = std::max<std::int64_t>(quota.Limit, 1);
    // Used and reserved bytes together, capped at the limit: 12 GB used and 0.5 GB reserved out of
    // 50 GB set the bar to 250, and an overfull vault sets it to 1000.
    const std::int64_t taken = std::min(quota.Used + quota.Reserved, limit);
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(static_cast<double>(std::max<std::int64_t>(taken, 0)) * 1000.0 / static_cast<double>(limit)));
    rows.push_back(bar);
    if (quota.Reserved > 0)
        rows.push_back(line(FormatText(language, "{0:N1} Mo réservés pour les transferts",
                                       static_cast<double>(quota.Reserved) / 1e6),
                            false));
    if (quota.Alert > 0)
        rows.push_back(line(FormatText(language, "Espace Cloud utilisé ou réservé à {0} %", CapacityPercent(quota)), true));
    return w.Stack(std::move(rows), 9);
}

QWidget* InboxFiles::Listing() {
    WindowServices& w = window_;
    const auto later = [&w](std::function<void()> action) {
        return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
    };
    const auto button = [&](const QString& label, std::function<void()> action, const char* name,
                            std::string_view icon = {}) {
        QAbstractButton* b =
            InboxDevicePanel::OneLine(w.Cmd(label, later(std::move(action)), QStringLiteral("secondary"), icon));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    std::vector<QWidget*> items;
    items.push_back(w.Columns("*,Auto",
                              {button(w.T("Ajouter un fichier"), [this] { FileAction(std::nullopt, true, false, 0, false); },
                                      "FilesUpload"),
                               button(w.T("Actualiser"), [this] { FileAction(std::nullopt, false, false, 0, false); },
                                      "FilesRefresh", "refresh")},
                              8));
    items.push_back(button(TrashView ? w.T("Fichiers Cloud") : w.T("Corbeille et historique"), [this] {
        // The view must change before the action starts, because the listing reads TrashView at
        // its beginning to decide whether to fetch the history.
        TrashView = !TrashView;
        FilePage = 0;
        FileAction(std::nullopt, false, false, 0, false);
    }, "FilesView"));

    const std::vector<CloudObject> rows = Rows();
    const auto count = static_cast<std::int32_t>(rows.size());
    // The list may have shrunk since the last draw, after a removal for instance. If pages held 10
    // rows, 21 rows would make page 2 the last, and a FilePage of 3 would come back to it. An
    // empty list gives page 0.
    FilePage = std::min(FilePage, std::max(0, (count - 1) / kPageRows));
    if (rows.empty()) {
        QLabel* empty = w.Txt(w.T("Aucun fichier dans cet espace."), false, "Muted", 13);
        empty->setWordWrap(true);
        items.push_back(empty);
    }
    for (std::int32_t i = FilePage * kPageRows; i < count && i < FilePage * kPageRows + kPageRows; ++i)
        items.push_back(Row(rows[static_cast<std::size_t>(i)]));
    if (FilePage > 0)
        items.push_back(button(w.T("Précédent"), [this] {
            // Paging works on the records already held, so it redraws without asking the server.
            --FilePage;
            Redraw();
        }, "FilesPrevious"));
    if (FilePage * kPageRows + kPageRows < count)
        items.push_back(button(w.T("Suivant"), [this] {
            ++FilePage;
            Redraw();
        }, "FilesNext"));
    items.push_back(button(w.T("Fermer"), [this] {
        // The records and the cursor are kept, so opening the list again fetches just what changed
        // since.
        FilesOpen = false;
        PendingRemoval.reset();
        Redraw();
    }, "FilesClose"));
    return w.Stack(std::move(items), 9);
}

QWidget* InboxFiles::Row(const CloudObject& object) {
    WindowServices& w = window_;
    const auto later = [&w](std::function<void()> action) {
        return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
    };
    const auto button = [&](const QString& label, std::function<void()> action, const char* name) {
        QAbstractButton* b = InboxDevicePanel::OneLine(w.Cmd(label, later(std::move(action)), QStringLiteral("secondary")));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    std::vector<QWidget*> parts;
    QLabel* title = w.Txt(Qs(FormatText(w.Language(), "{0} · {1:N1} Mo", object.Name,
                                        static_cast<double>(object.Length) / 1e6)),
                          true, "Ink", 14);
    title->setWordWrap(true);
    parts.push_back(title);
    // The operation names one version, whereas the history can show several versions of the same
    // file. There is a single pending value, so asking on another row moves the question there.
    if (PendingRemoval == object.Operation) {
        if (TrashView) {
            QLabel* question = w.Txt(w.T("Supprimer définitivement cette version ?"), true, "Ink", 13);
            question->setWordWrap(true);
            parts.push_back(question);
        }
        // The same confirmation serves both views: the listing moves the file to the trash, or
        // deletes this version when the trash is shown. The handlers hold a copy of the object
        // because the rows of this draw are gone when the click comes.
        parts.push_back(Pair(button(w.T("Confirmer"), [this, object] { FileAction(object, false, true, 0, false); },
                                    "FileConfirm"),
                             button(w.T("Annuler"), [this] {
                                 PendingRemoval.reset();
                                 Redraw();
                             }, "FileKeep")));
    } else {
        const auto ask = [this, operation = object.Operation] {
            // Nothing is sent yet. The redraw turns this row's buttons into the confirmation.
            PendingRemoval = operation;
            Redraw();
        };
        parts.push_back(Pair(button(w.T("Télécharger"), [this, object] { FileAction(object, false, false, 0, false); },
                                    "FileDownload"),
                             button(TrashView ? w.T("Supprimer") : w.T("Corbeille"), ask, "FileRemove")));
    }
    QWidget* row = w.Stack(std::move(parts), 6);
    row->setObjectName(QStringLiteral("FileRow"));
    return row;
}

// ---- The actions.

void InboxFiles::FileAction(std::optional<CloudObject> object, bool upload, bool remove, std::int32_t part,
                            bool archive) {
    // A click is ignored without a device, with a revoked one, or while another action runs. As
    // the buttons act one event loop turn late, two quick clicks can both arrive here, and the
    // second stops at this test.
    if (!cloud_.CurrentDevice || TransferCancel || cloud_.DeviceRevoked) return;
    auto action = std::make_shared<Action>();
    action->source = std::make_shared<std::stop_source>();
    action->token = action->source->get_token();
    action->object = std::move(object);
    action->part = part;
    // Set before the redraw below, which then shows the progress bar and the cancel button. From
    // here each way out has to pass through End, or the card would stay in its transfer state.
    TransferCancel = action->source;
    TransferTotal = 0;
    TransferDone = 0;
    PendingRemoval.reset();
    Redraw();
    try {
        // Thrown inside the try, so that a device without an identity ends like any failed action,
        // with a notice and a released transfer.
        if (!cloud_.CurrentDevice->Identity) throw InvalidOperationException();
        const CloudServer kind = CloudDevice::Identify(CloudDevice::Address(cloud_.ServerKind, cloud_.LocalPort));
        action->client = std::shared_ptr<CloudDevice>(cloud_.clientFactory(kind, cloud_.CurrentDevice->Identity, cloud_.LocalPort));
    } catch (...) {
        return End(action, std::current_exception());
    }
    // The order decides: archive, then part, then upload. What remains without an object is a
    // refresh, an object with `remove` is a removal followed by a refresh, and an object alone is
    // a download.
    if (archive) return ArchiveExport(action);
    if (part != 0) return PartExport(action);
    if (upload) return Upload(action);
    if (!action->object || remove) return Listing(action, remove && action->object);
    Download(action);
}

void InboxFiles::Ready(const std::shared_ptr<Action>& action, std::function<void()> next) {
    // The connection may take a while, so a cancellation made in the meantime is turned into a
    // failure here and `next` is not run. An action stopped at this point ends without a notice.
    cloud_.EnsureCloud([this, action, next = std::move(next)](std::exception_ptr failure) {
        if (!failure && action->token.stop_requested()) failure = std::make_exception_ptr(OperationCanceledException());
        if (failure) return End(action, failure);
        next();
    });
}

// Called from the transfer's background thread. The count travels to the UI thread as a queued
// call, since widgets may be touched there alone.
void InboxFiles::Report(const std::shared_ptr<Action>& action, std::int64_t done) {
    QPointer<QObject> guard(&window_.Surface());
    // A weak reference, so that a queued report does not keep a finished action's source alive.
    std::weak_ptr<std::stop_source> source = action->source;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, guard, source, done] {
            const std::shared_ptr<std::stop_source> mine = source.lock();
            // Queued reports can arrive late. One whose action has ended, been cancelled or been
            // followed by another must not move the bar now on screen.
            if (!guard || !mine || TransferCancel != mine || mine->stop_requested()) return;
            TransferDone = done;
            if (TransferBar) {
                const std::int64_t total = std::max<std::int64_t>(TransferTotal.load(), 1);
                // The bar may have been drawn busy, with a range of 0 to 0, before the size was
                // known; the first report gives it its real scale.
                TransferBar->setRange(0, 1000);
                TransferBar->setValue(static_cast<int>(std::min(done, total) * 1000 / total));
            }
        },
        Qt::QueuedConnection);
}

void InboxFiles::End(const std::shared_ptr<Action>& action, std::exception_ptr failure) {
    if (action->ended) return;
    action->ended = true;
    if (action->client) action->client->Dispose();
    action->client.reset();
    if (failure) {
        // The source is asked rather than the exception: after a cancellation no notice is shown,
        // even if the failure looks like a network error.
        if (const std::optional<std::string> notice = FailureNotice(failure, action->source->stop_requested()))
            window_.Notify(T(window_.Language(), *notice), true);
    }
    // Cleared before the redraw, which replaces the page the bar stood on.
    TransferBar = nullptr;
    if (TransferCancel == action->source) TransferCancel.reset();
    Redraw();
}

void InboxFiles::Listing(const std::shared_ptr<Action>& action, bool removeFirst) {
    // Taken once at the start, so that the removal and the fetch agree on the view even if
    // TrashView changes while they run.
    const bool trash = TrashView;
    Ready(action, [this, action, removeFirst, trash] {
        RunInBackground<std::optional<CloudStorage>>(
            &window_.Surface(),
            [client = action->client, object = action->object, removeFirst, trash, token = action->token] {
                // The removal comes before the storage query, so the figures and the lists fetched
                // afterwards already take it into account.
                if (removeFirst) {
                    if (trash)
                        client->RemoveObjectVersion(object->Operation, false, token);
                    else
                        client->TrashObject(*object, token);
                }
                return client->Storage(token);
            },
            [this, action, trash](std::optional<CloudStorage> storage) {
                // The server gave no storage state. The user is told, and the action ends without
                // a failure, so no second notice follows.
                if (!storage) {
                    window_.Notify(T(window_.Language(), "Ce serveur n’a pas encore reçu la mise à jour Cloud. Vous "
                                                         "pouvez utiliser le mode local."),
                                   true);
                    return End(action, nullptr);
                }
                UpdateStorage(storage);
                // The storage summary can still be shown in this case, but the list stays closed.
                if (!storage->Objects) return End(action, nullptr);
                struct Lists {
                    std::optional<std::vector<CloudObject>> history;
                    std::vector<CloudObject> files;
                };
                // A second background step, because the first one's result must be stored on the
                // UI thread and decides whether there is anything to list. The cursor is copied
                // here, on the UI thread.
                RunInBackground<Lists>(
                    &window_.Surface(),
                    [client = action->client, trash, after = FilesCursor, token = action->token] {
                        Lists lists;
                        if (trash) {
                            // The history is fetched whole from sequence 0 each time and then
                            // reversed, and it replaces the previous one. The files below are
                            // fetched from the cursor on and merged.
                            lists.history = client->Objects(0, std::nullopt, true, token).All(token);
                            std::reverse(lists.history->begin(), lists.history->end());
                        }
                        lists.files = client->Objects(after, std::nullopt, false, token).All(token);
                        return lists;
                    },
                    [this, action](Lists lists) {
                        // ResetFiles may have emptied the lists while the answer was on its way;
                        // storing these records would fill them again with the old ones.
                        if (action->token.stop_requested()) return End(action, std::make_exception_ptr(OperationCanceledException()));
                        if (lists.history) CloudHistory = std::move(*lists.history);
                        for (CloudObject& record : lists.files) {
                            // With the cursor at 40, records 41 and 43 move it to 43, and the next
                            // listing asks for what follows 43. A record with a known Id replaces
                            // the older one, which is also how a deletion reaches the map.
                            FilesCursor = std::max(FilesCursor, record.Sequence);
                            CloudFiles[record.Id] = std::move(record);
                        }
                        FilesOpen = true;
                        End(action, nullptr);
                    },
                    [this, action](std::exception_ptr failure) { End(action, failure); });
            },
            [this, action](std::exception_ptr failure) { End(action, failure); });
    });
}

void InboxFiles::Upload(const std::shared_ptr<Action>& action) {
    std::vector<std::shared_ptr<StorageItem>> picked = storage ? storage->OpenFiles(window_.T("Ajouter un fichier"), false, std::nullopt)
                                                               : std::vector<std::shared_ptr<StorageItem>>{};
    // A closed dialog, or no storage provider, ends the action without a notice.
    if (picked.empty()) return End(action, nullptr);
    std::shared_ptr<StorageItem> item = picked.front();
    std::shared_ptr<DataStream> source;
    try {
        source = item->OpenRead();
        // The card was drawn before the size was known, so its bar is busy until the first report.
        // A file that cannot be opened fails here, before any connection is made.
        TransferTotal = source->Length();
    } catch (...) {
        return End(action, std::current_exception());
    }
    const std::string name = item->Name().toStdString();
    Ready(action, [this, action, source, name] {
        // The work captures the stream by shared pointer, which keeps the picked file open until
        // the upload has finished.
        RunInBackground<bool>(
            &window_.Surface(),
            [this, action, source, name] {
                action->client->UploadObject(name, *source, std::nullopt, 0,
                                             [this, action](std::int64_t done) { Report(action, done); }, action->token);
                return true;
            },
            [this, action](bool) {
                if (action->token.stop_requested()) return End(action, std::make_exception_ptr(OperationCanceledException()));
                // Back to the first page of the active files, where the new one is expected; this
                // must precede the listing, which reads TrashView when it starts.
                FilePage = 0;
                TrashView = false;
                window_.Notify(T(window_.Language(), "Fichier enregistré dans le Cloud."));
                // The refresh continues the same action with the same client, so End is left to
                // the listing.
                Listing(action, false);
            },
            [this, action](std::exception_ptr failure) { End(action, failure); });
    });
}

void InboxFiles::Download(const std::shared_ptr<Action>& action) {
    const CloudObject object = *action->object;
    TransferTotal = object.Length;
    const std::filesystem::path scratch = window_.ProfileDirectory() / ScratchName(object.Operation);
    // Runs once the destination is open, so no data is requested if the user closes the dialog.
    Writer writer = [this, action, object, scratch](std::shared_ptr<DataStream> target,
                                                    std::function<void(std::exception_ptr)> done) {
        Ready(action, [this, action, object, scratch, target, done] {
            RunInBackground<bool>(
                &window_.Surface(),
                [this, action, object, scratch, target] {
                    {
                        // The inner block closes the scratch file before it is removed. If the
                        // download throws, the removal is skipped and the file stays in the
                        // profile directory under the same name for the next attempt at this
                        // version.
                        FileStream cache(scratch, FileStream::Mode::ReadWrite);
                        action->client->DownloadObject(object, *target, &cache,
                                                       [this, action](std::int64_t done) { Report(action, done); },
                                                       action->token);
                    }
                    // The version is complete: its parts are not needed again.
                    std::error_code ignored;
                    std::filesystem::remove(scratch, ignored);
                    return true;
                },
                [done](bool) { done(nullptr); }, [done](std::exception_ptr failure) { done(failure); });
        });
    };
    // The cloud name may contain folders; its last part alone is suggested.
    SaveCloudExport(Qs(SuggestedName(object.Name)), std::move(writer), action->token,
                    [this, action](bool saved, std::exception_ptr failure) {
                        if (saved) window_.Notify(T(window_.Language(), "Téléchargement terminé."));
                        End(action, failure);
                    });
}

void InboxFiles::PartExport(const std::shared_ptr<Action>& action) {
    // The content is built before the destination is asked for, unlike the download and the
    // archive. An empty category can thus be reported without opening a dialog.
    Ready(action, [this, action] {
        RunInBackground<OrganizerHistory::OrganizerExport>(
            &window_.Surface(),
            [client = action->client, part = action->part, token = action->token] {
                const VaultState vault = client->Read(nullptr, nullptr);
                if (!vault.Settings) return OrganizerHistory::OrganizerExport{};
                return OrganizerHistory::ExportCloudOrganizer(*vault.Settings, part, token);
            },
            [this, action](OrganizerHistory::OrganizerExport result) {
                if (action->token.stop_requested()) return End(action, std::make_exception_ptr(OperationCanceledException()));
                if (result.Count == 0) {
                    window_.Notify(T(window_.Language(), "Aucun élément à exporter dans cette catégorie du coffre."), true);
                    return End(action, nullptr);
                }
                action->items = result.Count;
                // Shared, because a Writer is copied like any std::function and the text would be
                // copied with it.
                auto text = std::make_shared<std::string>(std::move(result.Text));
                // The text is already in memory, so it is written directly, and `done` is called
                // before the writer returns.
                Writer writer = [text](std::shared_ptr<DataStream> target, std::function<void(std::exception_ptr)> done) {
                    try {
                        target->Write(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
                    } catch (...) {
                        return done(std::current_exception());
                    }
                    done(nullptr);
                };
                SaveCloudExport(action->part == kContactsPart ? QStringLiteral("Tarnwick-Contacts.vcf")
                                                              : QStringLiteral("Tarnwick-Calendars.ics"),
                                std::move(writer), action->token, [this, action](bool saved, std::exception_ptr failure) {
                                    if (saved)
                                        window_.Notify(FormatText(window_.Language(), "Export terminé · {0} élément(s)",
                                                                  action->items));
                                    End(action, failure);
                                });
            },
            [this, action](std::exception_ptr failure) { End(action, failure); });
    });
}

void InboxFiles::ArchiveExport(const std::shared_ptr<Action>& action) {
    Writer writer = [this, action](std::shared_ptr<DataStream> target, std::function<void(std::exception_ptr)> done) {
        Ready(action, [this, action, target, done] {
            RunInBackground<std::int32_t>(
                &window_.Surface(),
                [this, action, target] {
                    return action->client->ExportArchive(
                        *target,
                        [this, action](std::int64_t written, std::int64_t total) {
                            // The archive's total arrives with its progress rather than
                            // beforehand. It is stored first, because the report divides by it.
                            TransferTotal.exchange(total);
                            Report(action, written);
                        },
                        action->token);
                },
                [action, done](std::int32_t items) {
                    // Must be set before `done`, which leads to the notice that quotes the count.
                    action->items = items;
                    done(nullptr);
                },
                [done](std::exception_ptr failure) { done(failure); });
        });
    };
    SaveCloudExport(QStringLiteral("Tarnwick.zip"), std::move(writer), action->token,
                    [this, action](bool saved, std::exception_ptr failure) {
                        if (saved)
                            window_.Notify(FormatText(window_.Language(), "Export terminé · {0} élément(s)", action->items));
                        End(action, failure);
                    });
}

// Asks for a destination, lets the writer fill it, then calls `done` with whether the file was
// saved and the failure, if there was one. False without a failure means that nothing was saved
// and no error needs reporting: the dialog was closed, or the name was already taken.
void InboxFiles::SaveCloudExport(const QString& suggested, Writer writer, std::stop_token stop,
                                 std::function<void(bool, std::exception_ptr)> done) {
    std::shared_ptr<StorageItem> item =
        storage ? storage->SaveFile(window_.T("Télécharger"), suggested, Qs(Extension(suggested.toStdString()))) : nullptr;
    if (!item) return done(false, nullptr);
    const std::optional<std::filesystem::path> path = item->LocalPath();
    // The action can be cancelled while the dialog is open; this is tested before anything is
    // created.
    if (stop.stop_requested()) return done(false, std::make_exception_ptr(OperationCanceledException()));
    if (!path) {
        // A document lent by the platform is written in place through its stream.
        std::shared_ptr<DataStream> target;
        try {
            target = item->OpenWrite();
        } catch (...) {
            return done(false, std::current_exception());
        }
        // The callback holds the item and the stream until the writer is done. A failed flush
        // counts as a failed save, and the stream is released before the result is announced.
        return writer(target, [target, item, done](std::exception_ptr failure) mutable {
            if (!failure) {
                try {
                    target->Flush();
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            target.reset();
            done(!failure, failure);
        });
    }
    std::error_code missing;
    // The link itself is examined, so a symbolic link counts as existing even when its target does
    // not. A path that cannot be examined is refused too, since its type is then not `not_found`.
    if (std::filesystem::symlink_status(*path, missing).type() != std::filesystem::file_type::not_found) {
        window_.Notify(T(window_.Language(), "Aucun fichier ne sera remplacé."), true);
        return done(false, nullptr);
    }
    // The content goes to a partial name first, so the chosen name does not appear before the file
    // is complete.
    const std::filesystem::path partial = PartialPath(*path);
    std::shared_ptr<DataStream> target;
    try {
        // Made new here, so nothing that already had this name is opened or followed.
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) throw IOException();
        ::close(fd);
        target = std::make_shared<FileStream>(partial, FileStream::Mode::ReadWrite);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return done(false, std::current_exception());
    }
    writer(target, [target, partial, target_path = *path, stop, done](std::exception_ptr failure) mutable {
        try {
            // Rethrown so that a failed writer takes the same cleanup as a failed flush, a
            // cancellation or a failed move.
            if (failure) std::rethrow_exception(failure);
            target->Flush();
            // The stream is flushed and released before the move, so the file is not written to
            // under its final name.
            target.reset();
            // The last moment at which a cancellation still leaves no exported file behind.
            if (stop.stop_requested()) throw OperationCanceledException();
            // A file that took the name meanwhile keeps it.
            if (!MoveNoReplace(partial, target_path)) throw IOException("Aucun fichier ne sera remplacé.");
        } catch (...) {
            // Released before the partial file is removed; it may still be open if the failure
            // came before the move.
            target.reset();
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return done(false, std::current_exception());
        }
        done(true, nullptr);
    });
}

}  // namespace tarnwick
