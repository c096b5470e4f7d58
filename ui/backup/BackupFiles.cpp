/*
 * Opens the desktop's save, open and folder dialogs over the window and turns each answer into an
 * optional path. The window is held by reference, so it must outlive the pickers.
 */
#include "backup/BackupFiles.h"

#include "shell/DesktopDialogs.h"
#include "shell/WindowServices.h"

namespace tarnwick {
namespace {

class DesktopBackupFiles final : public BackupFiles {
public:
    explicit DesktopBackupFiles(WindowServices& window) : window_(window) {}

    std::optional<std::filesystem::path> SaveTarget(const QString& title, const QString& suggested,
                                                    const QString& extension) override {
        return Chosen(DesktopDialogs::SaveFile(&window_.Surface(), title, suggested, extension, window_.Language()));
    }

    std::optional<std::filesystem::path> OpenBackup(const QString& title, const QString& filterName,
                                                    const QString& pattern) override {
        // Qt's filter form, name then pattern in brackets: "Archive chiffrée" and "*.twkak" give
        // "Archive chiffrée (*.twkak)".
        return Chosen(DesktopDialogs::OpenFile(&window_.Surface(), title, filterName + " (" + pattern + ")",
                                               window_.Language()));
    }

    std::optional<std::filesystem::path> ChooseFolder(const QString& title) override {
        return Chosen(DesktopDialogs::ChooseFolder(&window_.Surface(), title, window_.Language()));
    }

private:
    // An empty string is read as a cancelled dialog and becomes nullopt, so callers test the
    // optional and never meet an empty path.
    static std::optional<std::filesystem::path> Chosen(const QString& path) {
        if (path.isEmpty()) return std::nullopt;
        return std::filesystem::path(path.toStdString());
    }

    WindowServices& window_;
};

}  // namespace

std::unique_ptr<BackupFiles> BackupFiles::Desktop(WindowServices& window) {
    return std::make_unique<DesktopBackupFiles>(window);
}

}  // namespace tarnwick
