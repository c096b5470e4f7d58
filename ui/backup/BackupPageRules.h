#pragma once
// What the backup page shows, worked out without widgets: whether the return to the main profile is
// offered, the labels of the restored profiles, the name offered for a new backup, and the rows and
// lines of the merge preview panel. Texts come back translated into the window's language.
#include <QDateTime>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/MergeSummary.h"
#include "store/PortableBackup.h"

namespace tarnwick {

class BackupPageRules {
public:
    BackupPageRules() = delete;

    // The sentence of a backup file that could not be written: the page's export and the export of the
    // newest scheduled copy.
    static constexpr const char* kExportFailed =
        "Sauvegarde impossible. Choisissez un nouveau fichier et vérifiez l’espace disponible.";

    // "Revenir au profil initial" is offered whenever the next start might not open the main profile:
    // the selection failed, a restored profile is in use, or a selection file exists (also an empty one).
    static bool ShowsReturn(const std::filesystem::path& root, const std::filesystem::path& directory,
                            bool selectionFailed);
    // The restored profiles newest first (ties by id, so the order is the same each time).
    static std::vector<PortableBackup::RestoredProfile> Newest(std::vector<PortableBackup::RestoredProfile> profiles);
    // "Profil restauré · <short date and time> · <first 6 digits of the id>".
    static std::string RestoredLabel(const PortableBackup::RestoredProfile& profile, int language);
    // "Tarnwick-yyyyMMdd-HHmmss.twkak" of a local time.
    static std::string SuggestedName(const QDateTime& now);

    // One row of the preview card: its title and value.
    struct Row {
        std::string Title, Value;
        bool operator==(const Row&) const = default;
    };
    // The card's seven rows: accounts, messages, local drafts, contacts (added and enriched), calendars,
    // events, skipped conflicts.
    static std::vector<Row> MergeRows(const MergeSummary& summary, int language);
    // The lines on what stays out of the merge (drafts removed here, calendars of the same name, kept
    // deletions), each only when its count is above 0.
    static std::vector<std::string> KeptLines(const MergeSummary& summary, int language);
};

}  // namespace tarnwick
