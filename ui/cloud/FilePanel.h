#pragma once
// The cloud files card of the cloud settings page and the file actions behind its buttons: how much of
// the vault's storage is used, the files kept in the vault (ten a page, or the trash and every stored
// version), and one action at a time among refresh, upload, download, trash, removal of a version and
// the exports of the vault's contacts, calendars or whole content.
//
// The card owns no network code: a button changes the state below and redraws, or starts FileAction.
// An action runs on the UI thread and awaits its service and file work on the thread pool, each action
// with a client of its own. Progress may come from any thread; it reaches the window only as a posted
// call, and a report that arrives after its action ended (or was cancelled) is dropped.
//
// Nothing the user already has is ever replaced: SaveCloudExport refuses an existing target, writes to
// a new "<target>.<32 hex>.partial" beside it and moves that onto the target only when the name is
// still free; the temporary file goes on every other way out. A download keeps the sealed parts it
// fetched in "cloud-<operation>.part" in the profile directory, so a later download of the same
// version fetches only the missing ones. UI thread only, except where said.
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/DataStream.h"
#include "base/Guid.h"
#include "cloud/OrganizerRecords.h"
#include "cloud/CloudObjectRecords.h"

class QProgressBar;
class QWidget;

namespace tarnwick {

class InboxCloud;
class StorageProvider;
class WindowServices;

struct GuidLess {
    bool operator()(const Guid& a, const Guid& b) const { return a.Bytes < b.Bytes; }
};

class InboxFiles {
public:
    InboxFiles(WindowServices& window, InboxCloud& cloud);
    InboxFiles(const InboxFiles&) = delete;
    InboxFiles& operator=(const InboxFiles&) = delete;
    ~InboxFiles();

    static constexpr int kPageRows = 10;

    // The card.
    QWidget* FilePanel();
    // Cancels a running action (it then ends as cancelled) and forgets the listing and storage state.
    void ResetFiles();
    // floor((Used + Reserved) × 100 / Limit), Limit taken as 1 when not above 0; not capped.
    static std::int64_t CapacityPercent(const StorageQuota& quota);
    // Keeps the storage state; an error notice each time the alert level rises above the last one.
    void UpdateStorage(const std::optional<CloudStorage>& storage);

    // Starts one action (nothing at all while one runs, without a device or with a revoked one). The
    // kind: archive, then a part export (16 contacts, 32 calendars), then upload, then refresh (with
    // the removal first when `remove` and an object are given), else the object's download.
    void FileAction(std::optional<CloudObject> object, bool upload, bool remove, std::int32_t part, bool archive);

    // Writes into the open target and calls its continuation once, on the UI thread.
    using Writer = std::function<void(std::shared_ptr<DataStream> target, std::function<void(std::exception_ptr)> done)>;
    // Asks for a target and writes it (see the file's first lines); `done` gets true once the file is in
    // place, false when nothing was chosen or the target exists (with its notice), or the failure.
    void SaveCloudExport(const QString& suggested, Writer writer, std::stop_token stop,
                         std::function<void(bool saved, std::exception_ptr failure)> done);

    // The rows the listing shows, newest change first: the history in the trash view, else the files
    // that are not in the trash.
    std::vector<CloudObject> Rows() const;
    // "cloud-" + the operation in 32 lower-case hex digits + ".part".
    static std::string ScratchName(const Guid& operation);
    // The object's name without any directory part.
    static std::string SuggestedName(const std::string& name);

    // The card's state (see ResetFiles for what goes with the server).
    std::map<Guid, CloudObject, GuidLess> CloudFiles;
    std::int64_t FilesCursor = 0;
    std::vector<CloudObject> CloudHistory;
    bool TrashView = false;
    bool FilesOpen = false;
    std::int32_t FilePage = 0;
    std::optional<Guid> PendingRemoval;
    std::shared_ptr<std::stop_source> TransferCancel;
    // Written by the archive export's worker thread too.
    std::atomic<std::int64_t> TransferTotal{0};
    std::int64_t TransferDone = 0;
    QPointer<QProgressBar> TransferBar;

    // The pickers (the desktop's dialogs unless a test puts its own).
    std::unique_ptr<StorageProvider> storage;

private:
    struct Action;
    void Listing(const std::shared_ptr<Action>& action, bool removeFirst);
    void Upload(const std::shared_ptr<Action>& action);
    void Download(const std::shared_ptr<Action>& action);
    void PartExport(const std::shared_ptr<Action>& action);
    void ArchiveExport(const std::shared_ptr<Action>& action);
    void End(const std::shared_ptr<Action>& action, std::exception_ptr failure);
    // Waits for the service's readiness, then `next` unless the action was cancelled meanwhile.
    void Ready(const std::shared_ptr<Action>& action, std::function<void()> next);
    void Report(const std::shared_ptr<Action>& action, std::int64_t done);
    QWidget* Listing();
    QWidget* StorageSummary();
    QWidget* Row(const CloudObject& object);
    QWidget* Pair(QWidget* first, QWidget* second);
    void Redraw();

    WindowServices& window_;
    InboxCloud& cloud_;
};

}  // namespace tarnwick
