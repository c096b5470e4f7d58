#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "archive/StorageProvider.h"
#include "shell/DesktopDialogs.h"

namespace tarnwick {
namespace {

QFileDialog::Options PickerOptions(int language) {
    return DesktopDialogs::DesktopSpeaks(language) ? QFileDialog::Options() : QFileDialog::DontUseNativeDialog;
}

std::filesystem::path LocalOf(const QString& file) { return std::filesystem::path(file.toStdString()); }

}  // namespace

QString LocalStorageItem::Name() const { return QString::fromStdString(path_.filename().string()); }

std::unique_ptr<DataStream> LocalStorageItem::OpenRead() {
    return std::make_unique<FileStream>(path_, FileStream::Mode::Read);
}

std::unique_ptr<DataStream> LocalStorageItem::OpenWrite() {
    return std::make_unique<FileStream>(path_, FileStream::Mode::ReadWrite);
}

std::vector<std::shared_ptr<StorageItem>> DesktopStorage::OpenFiles(const QString& title, bool multiple,
                                                                    const std::optional<Filter>& filter) {
    const QString filterText = filter ? filter->Name + " (" + filter->Patterns.join(' ') + ")" : QString();
    QStringList chosen;
    if (multiple) {
        chosen = DesktopDialogs::OpenFiles(parent_, title, filterText, language_());
    } else if (const QString one = DesktopDialogs::OpenFile(parent_, title, filterText, language_()); !one.isEmpty()) {
        chosen << one;
    }
    std::vector<std::shared_ptr<StorageItem>> items;
    for (const QString& file : chosen) items.push_back(std::make_shared<LocalStorageItem>(LocalOf(file)));
    return items;
}

std::optional<std::filesystem::path> DesktopStorage::ChooseFolder(const QString& title) {
    const QString folder = DesktopDialogs::ChooseFolder(parent_, title, language_());
    if (folder.isEmpty()) return std::nullopt;
    return LocalOf(folder);
}

std::shared_ptr<StorageItem> DesktopStorage::SaveFile(const QString& title, const QString& suggestedName,
                                                      const QString& extension) {
    QFileDialog dialog(parent_, title, QDir(DesktopDialogs::StartFolder()).filePath(suggestedName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOptions(PickerOptions(language_()));
    dialog.setDefaultSuffix(extension);
    dialog.setNameFilter("*." + extension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return nullptr;
    return std::make_shared<LocalStorageItem>(LocalOf(dialog.selectedFiles().front()));
}

}  // namespace tarnwick
