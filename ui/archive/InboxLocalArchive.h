#pragma once
// "Archives locales" (page 34): the messages kept encrypted on this device, newest first, 20 a page,
// searched as the user types (one search 180 ms after the last key), a reading view with the export of
// the open message, and the import of ".eml" and ".msg" files or one mbox with its running report and
// a cancel button.
//
// One archive job at a time (ArchiveJob): while it runs the import buttons give way to a progress bar
// and "Annuler", on this visit of the page and the next. The job goes on when the page is left; its
// report (ArchiveReportText) waits for the page's return. The report is refreshed every 25 messages
// from the importing thread's count, posted as one text that replaces the one shown; nothing queues per
// message.
//
// A list load is cancelled by the next one (ArchiveListToken), by a redraw and by leaving the page; a
// stale answer changes nothing on screen. An export writes a local file to a temporary sibling and
// moves it into place, so a failure half-way leaves the file the user chose to replace as it was.
//
// A folder import first prepares: the folder dialog or the discovery of Thunderbird's mail folders,
// then the walk of the chosen folder (core/archive's LocalMailFolderPreview) on the thread pool. The
// preparation holds ArchiveJob as an import does, so the two never overlap, and its stop source is
// also PreviewToken, which leaving the page cancels: a late result is dropped and the report reads
// "Importation annulée." at the next visit. The Thunderbird panel and the preview panel replace the
// page's content while their state (MailFolderChoice) is set; the preview's import hands the checked
// files to ImportMailFiles, and each is opened again only while it is still the file previewed.
//
// UI thread only: store reads, the imports and the archive read of an export run on the thread pool
// through RunInBackground; the store side is core/archive's LocalMailImport.
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/MailFolderChoice.h"
#include "archive/StorageProvider.h"
#include "store/LocalArchive.h"
#include "store/ThunderbirdSource.h"

class QLabel;
class QWidget;

namespace tarnwick {

class AccountCache;
class PagesView;
class WindowServices;

class InboxLocalArchive {
public:
    static constexpr int PageSize = 20;
    static constexpr int ReportEvery = 25;
    static constexpr std::chrono::milliseconds TypingPause{180};

    InboxLocalArchive(WindowServices& window, PagesView& pages);
    InboxLocalArchive(const InboxLocalArchive&) = delete;
    InboxLocalArchive& operator=(const InboxLocalArchive&) = delete;
    ~InboxLocalArchive();

    // Page 34 (the window hands it to the router).
    QWidget* LocalArchivePage();
    // The router leaves page 34: the list load stops, the page's view state goes; an import goes on.
    void CloseLocalArchive();
    // The router's back action with a message open.
    void CloseArchivedMessage();
    // Draws the page again when it shows its list (no message open, no panel), so new rows appear.
    void RefreshList();

    // mode 0: ".eml" and ".msg" files, 1: one mbox; sources (a folder's preview) replace the picker.
    void ImportMailFiles(const std::shared_ptr<AccountCache>& store, int mode,
                         std::optional<std::vector<LocalMailSource>> sources = std::nullopt);
    // mode 0: the folder dialog (no source) or a Thunderbird folder, then its preview; mode 1: the
    // discovery of Thunderbird's mail folders. Nothing without a storage provider or with a job running.
    void ChooseMailFolder(std::optional<ThunderbirdSource> source, int mode);
    // The two panels the page shows in place of its content.
    QWidget* ThunderbirdSelection(const std::vector<ThunderbirdSource>& sources);
    QWidget* MailFolderPreview(const std::shared_ptr<AccountCache>& store,
                               const std::shared_ptr<const LocalMailFolder>& preview);
    // Saves the archived bytes of message as "Tarnwick-<12 digits>.eml" (".msg" for a note).
    void ExportLocalMessage(const std::shared_ptr<AccountCache>& store, const ArchivedMail& message, bool msg);
    // "Ajoutés … · Déjà présents … · Invalides … · Plus de 64 Mio …" of totals plus latest.
    static std::string Report(int language, const MailImport& totals, const MailImport& latest);
    // The name the save dialog suggests.
    static QString SuggestedName(const ArchivedMail& message, bool msg);

    // The page state (tests read it).
    bool JobRunning() const { return static_cast<bool>(job_); }
    const std::optional<std::string>& ArchiveReportText() const { return reportText_; }
    const std::optional<ArchivedMail>& ArchiveSelection() const { return selection_; }
    const QString& ArchiveQueryText() const { return queryText_; }
    int ArchiveOffset() const { return offset_; }
    const MailFolderChoice& FolderChoice() const { return choice_; }
    // Requests the running job's stop (the page's "Annuler").
    void CancelJob();

    // The file dialogs; tests put their own. None: the import and the export do nothing.
    std::unique_ptr<StorageProvider> storage;
    // The typing pause: runs `then` after the delay on the UI thread (tests step a clock of their own).
    std::function<void(std::chrono::milliseconds, std::function<void()> then)> delay;

private:
    struct Job;
    struct Input;
    void RunInput(const std::shared_ptr<Job>& job, std::size_t index);
    void EndJob(const std::shared_ptr<Job>& job, std::exception_ptr failure);
    void EndPreparation(const std::shared_ptr<Job>& job, std::exception_ptr failure);
    // Whether a preparation's answer may still change the page.
    bool Current(const std::shared_ptr<Job>& job) const;
    void ShowReport(const std::shared_ptr<Job>& job, const std::string& text);
    void LoadList(bool typed);
    void LoadMessage(QWidget* exportArea, QWidget* content, const ArchivedMail& message);
    QWidget* ChoiceCancel();
    QWidget* ListView(const std::vector<ArchivedMail>& rows);
    void SetContent(QWidget* content, QWidget* child);
    void Redraw();
    bool Shown() const;

    WindowServices& window_;
    PagesView& pages_;
    std::shared_ptr<Job> job_;
    std::optional<std::string> reportText_;
    std::optional<ArchivedMail> selection_;
    QString queryText_;
    int offset_ = 0;
    std::optional<std::stop_source> listToken_;
    // The running preparation's stop source (the same as its job's), none otherwise.
    std::optional<std::stop_source> previewToken_;
    MailFolderChoice choice_;
    // The page on screen: its report block and its content area, gone with the page.
    QPointer<QLabel> reportBlock_;
    QPointer<QWidget> content_;
};

}  // namespace tarnwick
