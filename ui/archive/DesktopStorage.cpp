/*
 * Shows the file, folder and save dialogs and turns what the user picked into storage items, so
 * callers need not deal with Qt's dialogs or path strings. Each call blocks until its dialog
 * closes; a cancelled one gives an empty list or a null pointer, not an exception. Files on this
 * computer become items that open streams on their path. A folder that has no local path still
 * gives an item, with a name but nothing to read or write.
 */
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include "archive/StorageProvider.h"
#include "base/Errors.h"
#include "shell/DesktopDialogs.h"

namespace tarnwick {
namespace {

// The desktop's own dialog is used only when DesktopSpeaks accepts the window's language;
// otherwise Qt draws the dialog itself.
QFileDialog::Options PickerOptions(int language) {
    return DesktopDialogs::DesktopSpeaks(language) ? QFileDialog::Options() : QFileDialog::DontUseNativeDialog;
}

std::filesystem::path LocalOf(const QString& file) { return std::filesystem::path(file.toStdString()); }

// A folder the dialog gave as a URL that is no local file (a network place): it cannot be walked.
class ElsewhereFolder final : public StorageItem {
public:
    explicit ElsewhereFolder(QString name) : name_(std::move(name)) {}
    QString Name() const override { return name_; }
    // No path is how a caller recognises such a folder; it has to look here before it walks or
    // opens anything.
    std::optional<std::filesystem::path> LocalPath() const override { return std::nullopt; }
    // Opening fails like any other input or output error, so callers need no special case for it.
    std::unique_ptr<DataStream> OpenRead() override { throw IOException(); }
    std::unique_ptr<DataStream> OpenWrite() override { throw IOException(); }

private:
    QString name_;
};

}  // namespace

// The last part of the path only: "/home/u/mail.zip" gives "mail.zip".
QString LocalStorageItem::Name() const { return QString::fromStdString(path_.filename().string()); }

std::unique_ptr<DataStream> LocalStorageItem::OpenRead() {
    return std::make_unique<FileStream>(path_, FileStream::Mode::Read);
}

std::unique_ptr<DataStream> LocalStorageItem::OpenWrite() {
    return std::make_unique<FileStream>(path_, FileStream::Mode::ReadWrite);
}

// Returns the chosen files, or an empty list when the user cancels, for one file as for several.
std::vector<std::shared_ptr<StorageItem>> DesktopStorage::OpenFiles(const QString& title, bool multiple,
                                                                    const std::optional<Filter>& filter) {
    // Qt's filter syntax, a label with the patterns in brackets separated by spaces: "Images" with
    // *.png and *.jpg gives "Images (*.png *.jpg)".
    const QString filterText = filter ? filter->Name + " (" + filter->Patterns.join(' ') + ")" : QString();
    QStringList chosen;
    if (multiple) {
        // The single dialog reports a cancel as an empty string, which must not become an item
        // with an empty path.
        chosen = DesktopDialogs::OpenFiles(parent_, title, filterText, language_());
    } else if (const QString one = DesktopDialogs::OpenFile(parent_, title, filterText, language_()); !one.isEmpty()) {
        chosen << one;
    }
    std::vector<std::shared_ptr<StorageItem>> items;
    for (const QString& file : chosen) items.push_back(std::make_shared<LocalStorageItem>(LocalOf(file)));
    return items;
}

std::shared_ptr<StorageItem> DesktopStorage::ChooseFolder(const QString& title) {
    // Asks for a URL and not a path, so that a network folder comes back as such and can be told
    // from a cancel.
    const QUrl folder = QFileDialog::getExistingDirectoryUrl(parent_, title, QUrl::fromLocalFile(DesktopDialogs::StartFolder()),
                                                             QFileDialog::ShowDirsOnly | PickerOptions(language_()));
    if (folder.isEmpty()) return nullptr;
    // Checked before toLocalFile, which has no usable path to give for such a URL.
    if (!folder.isLocalFile()) return std::make_shared<ElsewhereFolder>(folder.fileName());
    return std::make_shared<LocalStorageItem>(LocalOf(folder.toLocalFile()));
}

std::shared_ptr<StorageItem> DesktopStorage::SaveFile(const QString& title, const QString& suggestedName,
                                                      const QString& extension) {
    // The suggested name is placed in the start folder, so the dialog opens there with the name
    // filled in.
    QFileDialog dialog(parent_, title, QDir(DesktopDialogs::StartFolder()).filePath(suggestedName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // setOptions replaces the whole set, so the choice of dialog and the overwrite question have
    // to be passed together.
    dialog.setOptions(PickerOptions(language_()) |
                      (confirmOverwrite_ ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite));
    // The extension comes without its dot. With "zip", a typed "copy" becomes "copy.zip", while
    // "copy.txt" keeps its own ending.
    dialog.setDefaultSuffix(extension);
    dialog.setNameFilter("*." + extension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return nullptr;
    return std::make_shared<LocalStorageItem>(LocalOf(dialog.selectedFiles().front()));
}

}  // namespace tarnwick
