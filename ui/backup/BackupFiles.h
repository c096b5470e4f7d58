#pragma once
// The file pickers of the backup page. The page only asks which file to write a new backup to and which
// backup to read; everything done with the file is the page's. Tests replace the pickers with their own
// answers (a chosen path, or none for a cancelled picker). UI thread only.
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

namespace tarnwick {

class WindowServices;

class BackupFiles {
public:
    virtual ~BackupFiles() = default;
    // Where a new backup goes, or none when the user cancelled. The picker never asks about replacing a
    // file: the export refuses an existing one itself.
    virtual std::optional<std::filesystem::path> SaveTarget(const QString& title, const QString& suggested,
                                                            const QString& extension) = 0;
    // The backup to read (one file of the type named filterName, files matching pattern), or none.
    virtual std::optional<std::filesystem::path> OpenBackup(const QString& title, const QString& filterName,
                                                            const QString& pattern) = 0;
    // A folder for the scheduled copies, or none when the user cancelled.
    virtual std::optional<std::filesystem::path> ChooseFolder(const QString& title) = 0;

    // The desktop's pickers over the window, in the window's language.
    static std::unique_ptr<BackupFiles> Desktop(WindowServices& window);
};

}  // namespace tarnwick
