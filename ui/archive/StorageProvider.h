#pragma once
// How the window asks the user for files: open one or several, choose a folder, save one. The desktop's
// dialogs answer with local paths (DesktopStorage); a storage item without a local path (a document a
// sandbox or a portal lends) is read and written through its stream instead. Tests put their own
// provider in the window's place. UI thread only; the streams may be used on any one thread.
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/DataStream.h"

class QWidget;

namespace tarnwick {

// A file or a folder the user chose.
class StorageItem {
public:
    virtual ~StorageItem() = default;
    // The file's name as the user sees it (its extension tells ".msg" apart).
    virtual QString Name() const = 0;
    // The file on this machine's disk, when it is one.
    virtual std::optional<std::filesystem::path> LocalPath() const = 0;
    // The stream route: for reading from the start, or for writing in place.
    virtual std::unique_ptr<DataStream> OpenRead() = 0;
    virtual std::unique_ptr<DataStream> OpenWrite() = 0;
};

class StorageProvider {
public:
    struct Filter {
        QString Name;          // "EML / MSG"
        QStringList Patterns;  // "*.eml", "*.msg"
    };
    virtual ~StorageProvider() = default;
    // The chosen files in the order the dialog gives them; none when the user cancelled.
    virtual std::vector<std::shared_ptr<StorageItem>> OpenFiles(const QString& title, bool multiple,
                                                                const std::optional<Filter>& filter) = 0;
    // The chosen folder (its LocalPath is none when it is not on this machine's disk); none when the
    // user cancelled.
    virtual std::shared_ptr<StorageItem> ChooseFolder(const QString& title) = 0;
    // The file to write; none when the user cancelled. extension without its dot ("eml").
    virtual std::shared_ptr<StorageItem> SaveFile(const QString& title, const QString& suggestedName,
                                                  const QString& extension) = 0;
};

// A file on the local disk.
class LocalStorageItem final : public StorageItem {
public:
    explicit LocalStorageItem(std::filesystem::path path) : path_(std::move(path)) {}
    QString Name() const override;
    std::optional<std::filesystem::path> LocalPath() const override { return path_; }
    std::unique_ptr<DataStream> OpenRead() override;
    std::unique_ptr<DataStream> OpenWrite() override;

private:
    std::filesystem::path path_;
};

// The desktop's own dialogs over a parent window, in the window's language (DesktopDialogs).
class DesktopStorage final : public StorageProvider {
public:
    // language: read when a dialog opens, so it follows the window's changes.
    // confirmOverwrite off: the save dialog asks nothing about an existing file (the caller refuses it).
    DesktopStorage(QWidget* parent, std::function<int()> language, bool confirmOverwrite = true)
        : parent_(parent), language_(std::move(language)), confirmOverwrite_(confirmOverwrite) {}
    std::vector<std::shared_ptr<StorageItem>> OpenFiles(const QString& title, bool multiple,
                                                        const std::optional<Filter>& filter) override;
    std::shared_ptr<StorageItem> ChooseFolder(const QString& title) override;
    std::shared_ptr<StorageItem> SaveFile(const QString& title, const QString& suggestedName,
                                          const QString& extension) override;

private:
    QWidget* parent_;
    std::function<int()> language_;
    bool confirmOverwrite_;
};

}  // namespace tarnwick
