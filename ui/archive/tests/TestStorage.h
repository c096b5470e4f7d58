#pragma once
// The test's own storage provider in place of the file dialogs: it records what each picker was asked
// and answers with the files, folder or save target the test set (none: the user cancelled).
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "archive/StorageProvider.h"

namespace tarnwick::testing {

struct TestStorage : StorageProvider {
    int saves = 0;  // save pickers opened
    std::vector<std::shared_ptr<StorageItem>> files;
    std::shared_ptr<StorageItem> saveTo;
    QString openTitle, saveTitle, suggested, extension;
    bool multiple = false;
    std::optional<Filter> filter;
    std::vector<std::shared_ptr<StorageItem>> OpenFiles(const QString& title, bool many,
                                                        const std::optional<Filter>& f) override {
        openTitle = title;
        multiple = many;
        filter = f;
        return std::exchange(files, {});
    }
    std::shared_ptr<StorageItem> folder;
    QString folderTitle;
    std::shared_ptr<StorageItem> ChooseFolder(const QString& title) override {
        folderTitle = title;
        return folder;
    }
    std::shared_ptr<StorageItem> SaveFile(const QString& title, const QString& name, const QString& ext) override {
        ++saves;
        saveTitle = title;
        suggested = name;
        extension = ext;
        return saveTo;
    }
};

}  // namespace tarnwick::testing
