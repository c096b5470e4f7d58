#pragma once
// Files and photos of the draft on the composer page: the two picker buttons, the drop area around the
// page, the attachment rows under the editor, photos pasted or dropped into the text (a marker
// character plus an InlinePhoto of the draft) and their resizing with the pointer. Every read of files
// goes through AttachFiles with the per-message budget. UI thread only.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "composer/LetterDraft.h"

class QMimeData;
class QWidget;

class QScrollArea;

namespace tarnwick {

class ComposeTextBox;
class InboxComposer;
class WindowServices;

// What a paste takes from the clipboard, first offer first: file items (the storage files among them),
// else a bitmap, else text.
struct ClipboardContent {
    bool OffersFiles = false;
    QStringList Files;
    QImage Bitmap;
    QString Text;
};

class ComposerFiles : public QObject {
    Q_OBJECT
public:
    // composer: the draft shown; changed: `Inbox::Changed` of a draft; protect: the local copy is written
    // at once.
    ComposerFiles(WindowServices& window, const InboxComposer& composer, std::function<void(LetterDraft&)> changed,
                  std::function<void(const std::shared_ptr<LetterDraft>&)> protect);

    // "1023 B", "1.5 KB", "1.0 MB" (one decimal in the current locale's notation).
    static QString SizeText(std::int64_t bytes);
    // The width a photo of W × H pixels is inserted at: at most 320 high, 48..480 wide.
    static int InsertWidth(int width, int height);

    // Rebuilds the attachment rows of panel from the draft's files.
    void ShowFiles(const std::shared_ptr<LetterDraft>& draft, QWidget* panel);
    // The scroll area around the rows: hidden without any, else as high as its rows up to the whole
    // rows that fit in kFilesHeight, so the editor above never squeezes it and no row shows cut.
    static void FitFilesArea(QScrollArea* area);
    static constexpr int kFilesHeight = 110;
    // The picker buttons: the chosen files become attachments (also photos).
    void PickFiles(const std::shared_ptr<LetterDraft>& draft, QWidget* panel, bool photosOnly);
    // Reads paths into the draft within the budget; with a text box, photos go into the text at caret.
    // Nothing of a run is added when one file fails or the budget is crossed.
    void AttachFiles(const std::shared_ptr<LetterDraft>& draft, QWidget* panel, const QStringList& paths,
                     ComposeTextBox* box, int caret);
    // A photo file at caret (moved after it); false when the name is no photo or no marker is free.
    // An undecodable photo is an InvalidDataException.
    bool InsertPhoto(LetterDraft& draft, ComposeTextBox* box, const tarnwick::Upload& upload, int& caret);
    // Paste, pointer and cursor handling of the body's photos.
    void EnablePhotos(const std::shared_ptr<LetterDraft>& draft, ComposeTextBox* box, QWidget* panel);
    // Wraps the page in the drop target: files dropped on the text are photos at the drop point (other
    // files attach), anywhere else they attach.
    QWidget* FileDropArea(QWidget* content, const std::shared_ptr<LetterDraft>& draft, QWidget* panel,
                          ComposeTextBox* box);
    // A paste into the body (one per draft at a time, none while files are added): the clipboard is read
    // within pasteLimitMs; files go through AttachFiles at the caret, a bitmap becomes a photo there, and
    // text replaces the selection.
    void Paste(const std::shared_ptr<LetterDraft>& draft, ComposeTextBox* box, QWidget* panel);
    // How long one run of adding files may take before it is interrupted, and one paste.
    int addFilesLimitMs = 120'000, pasteLimitMs = 30'000;
    // The file picker used by PickFiles: the chosen files (empty: nothing chosen), or none when no dialog
    // can be shown. Tests put their own in.
    std::function<std::optional<QStringList>(const QString& title, bool photosOnly)> chooseFiles;
    // Reads the clipboard for a paste and calls back with what it offers (later, on the UI thread, or
    // never); by default the window's clipboard, read on the next turn of the event loop.
    std::function<void(std::function<void(ClipboardContent)>)> readClipboard;
    // What a clipboard's data offers a paste.
    static ClipboardContent Offered(const QMimeData* data);

private:
    bool Current(const std::shared_ptr<LetterDraft>& draft, QWidget* panel) const;
    void Refresh(const std::shared_ptr<LetterDraft>& draft, QWidget* panel);
    WindowServices& window_;
    QWidget& surface_;
    const InboxComposer& composer_;
    std::function<void(LetterDraft&)> changed_;
    std::function<void(const std::shared_ptr<LetterDraft>&)> protect_;
};

}  // namespace tarnwick
