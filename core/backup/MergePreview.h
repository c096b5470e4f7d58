#pragma once
// The smart merge of a backup into the profile in use, in two steps. Prepare attaches a verified backup
// copy as "src" to a private connection on the profile and works out, in temporary tables of that
// connection, exactly what the merge would add; Apply saves the profile as a restore profile (the undo
// point) and then writes those rows in one immediate transaction.
//
// Nothing is ever deleted and existing rows are only changed by adding fields and the favourite mark to
// contacts. Items the user deleted after the backup (their restore_key fingerprint is an exclusion, or a
// confirmed trash entry, or "me_removed") stay deleted; what would need a guess (another server behind
// the same address, a folder path of another kind, a calendar of the same name without the same portable
// key, a message or event that exists with other content, contacts that cannot be paired for sure) is
// left alone and counted as a conflict.
//
// All mapping and copying is set-based SQL between "src" and the profile; only contacts are compared in
// memory, one pass over each side.
//
// Failures: ArgumentException from Profile::Validate for an account the merge would add (the preview
// fails); InvalidDataException for a card that reads as nothing, the JSON reader's error for a malformed
// profile card; InvalidOperationException for a second Apply, and "Profil modifié." when another
// connection committed to the profile since the preview (checked before the copy and again under the
// write lock); InvalidDataException when the saved copy fails its integrity check. Any failure inside the
// merge transaction rolls it back: the profile stays as it was and the saved copy remains.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "backup/MergeSummary.h"
#include "store/ConnectionDescription.h"
#include "store/Sqlite.h"

namespace tarnwick {

class AccountCache;

class MergePreview {
public:
    // Opens an unpooled connection to the profile and registers restore_key on it. backup is a verified
    // backup file that the preview owns from now on: Dispose deletes it.
    MergePreview(const AccountCache& cache, std::filesystem::path backup);
    MergePreview(const MergePreview&) = delete;
    MergePreview& operator=(const MergePreview&) = delete;
    ~MergePreview() { Dispose(); }

    // Attaches the backup under its engine-form key, reads the profile's data version and, inside one
    // deferred transaction, builds the mapping tables and the summary.
    void Prepare(const KeyText& key);
    // Saves the profile as a restore profile of root and merges; gives the saved profile's id, or nothing
    // (no copy made) when there is nothing to change. Once only.
    std::optional<std::string> Apply(const std::filesystem::path& root);
    // Closes the connection and deletes the backup copy; safe to call more than once.
    void Dispose() noexcept;

    const MergeSummary& Summary() const noexcept { return summary_; }

    // Registers restore_key(kind, id) on a connection: deterministic, usable only in top-level SQL.
    static void RegisterRestoreKey(SqliteConnection& connection);

    // Compares the backup's contacts with the profile's, fills "additions" and gives the conflict count.
    std::int32_t Contacts();

private:
    std::int32_t Count(const std::string& tableExpression);
    bool SourceHas(const std::string& table);
    void ValidateNewAccounts();
    void SaveCopy(const std::filesystem::path& directory);
    void Merge();

    const AccountCache& cache_;
    std::filesystem::path backup_;
    SqliteConnection connection_;
    MergeSummary summary_;
    std::int64_t dataVersion_ = 0;
    bool applied_ = false;
};

}  // namespace tarnwick
