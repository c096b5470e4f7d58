#pragma once
// The import and export page of the contacts and calendar pages, one feature owned by the window: it
// opens from the side menu's "Importer" and "Exporter", replaces the page it was opened on until the
// user leaves (the router closes it on every page change), reads the chosen files into a preview
// (`ChooseFile`), hands the import to `TransferImport` and writes exports itself.
//
// Reading runs under the job guard with a "Lecture du fichier…" card; each file is opened, read within
// its limit, decoded and parsed on the pool, one after the other. Exports make the whole text on the
// pool before a file is opened; a local file is replaced in one step through a temporary sibling, so a
// failure while writing never destroys the file the user chose to replace. An export whose options
// changed, or whose page closed, while its text was being made ends without a word. Pickers go through
// `storage` (tests put their own). UI thread only.
#include <QDateTime>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "archive/StorageProvider.h"
#include "contacts/Person.h"
#include "transfer/TransferPlan.h"

class QWidget;

namespace tarnwick {

class CalendarView;
class EventSave;
class InboxContacts;
class JobCoordinator;
class JobsView;
class OrganizerView;
class TransferImport;
class WindowServices;

struct TransferFeatures {
    OrganizerView& services;
    JobsView& jobs;
    InboxContacts& contacts;
    CalendarView& calendar;
    // The event save's uploads, the router's open-transfer state, closing the contact editor and the
    // event being edited, the panel layout, and the editor of a new local calendar.
    std::function<EventSave&()> saving;
    std::function<void(bool open)> setOpen;
    std::function<void()> closeEditors;
    std::function<void()> layoutPanels;
    std::function<void()> newCalendar;
    // The contacts jobs' coordinator and lease resources for a copy between books.
    std::function<std::unique_ptr<JobCoordinator>(const std::vector<int>& books)> coordinator;
    std::function<std::vector<std::string>(const std::vector<int>& books)> resources;
};

class InboxTransfer {
public:
    InboxTransfer(WindowServices& window, TransferFeatures features);
    ~InboxTransfer();
    InboxTransfer(const InboxTransfer&) = delete;
    InboxTransfer& operator=(const InboxTransfer&) = delete;

    void OpenTransfer(bool import);
    // Closes the page without a redraw (the router's page change).
    void CloseTransfer();
    const std::shared_ptr<Transfer>& Current() const { return open_; }
    // The page drawn instead of the contacts or calendar page while a transfer is open.
    QWidget* TransferPage();
    // The plan of the last draw.
    const TransferPlan& Plan() const { return plan_; }

    // The file button; done runs once reading is over (tests wait on it).
    void ChooseFile(std::function<void()> done = {});
    // The primary button; done runs once the import job or the export ended.
    void Submit(std::function<void()> done = {});
    // "Exporter en vCard…" of the contacts options: the people's cards as one vCard file.
    void ExportCards(std::vector<Person> people, std::function<void()> done = {});
    // The import job (also the copy between books, with the origin books); done when it ended.
    void RunImport(int destination, bool contacts, std::vector<ContactCard> cards, std::vector<CalendarFile> events,
                   std::optional<std::vector<int>> origins, std::function<void()> done = {});
    // A local calendar was made from the side menu or the page: an open events import takes it.
    void CalendarCreated(int id);

    TransferImport& Importer() { return *import_; }

    std::unique_ptr<StorageProvider> storage;
    std::function<QDateTime()> localNow;

private:
    struct Reading;
    bool ContactsShown() const;
    std::vector<int> Candidates(bool import) const;
    QString SourceName(int id) const;
    void ReadNext(const std::shared_ptr<Reading>& reading);
    void EndReading(const std::shared_ptr<Reading>& reading);
    void Export(std::function<void()> done);
    void Write(const std::shared_ptr<StorageItem>& item, std::string text, std::function<void()> written,
               std::function<void(std::exception_ptr)> failed);

    WindowServices& window_;
    TransferFeatures features_;
    std::unique_ptr<TransferImport> import_;
    std::shared_ptr<Transfer> open_;
    TransferPlan plan_;
    std::stop_source closing_;
};

}  // namespace tarnwick
