#pragma once
// The local copies of drafts in the profile database ("draft_recovery_v1"): one row per draft that must
// survive a crash, with its header, its content as JSON and, while an upload to the Drafts folder is in
// flight, the upload's marker. A row follows its account by address (without regard to case), not by
// account id. Every statement that moves a row from one state to the next says which state it must
// still be in (compare-and-set), so that the saving cycle can be interrupted anywhere: a statement that
// finds the row elsewhere changes nothing and fails with InvalidOperationException. Each call opens its
// own connection; engine errors (SqliteException) pass through unchanged.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/DraftRecords.h"
#include "store/AccountCache.h"

namespace tarnwick {

class LocalDrafts {
public:
    explicit LocalDrafts(const AccountCache& cache) : cache_(cache) {}

    // Latest local copy first, equal times by id. Rows whose address belongs to no account are left
    // out (they come back with an account of that address). A row that cannot be read is skipped and
    // handed to skipped (for the diagnostic log), so one damaged copy does not hide the others.
    std::vector<DraftHeader> Headers(const std::function<void(std::exception_ptr)>& skipped = {}) const;
    // The content of a draft of that account: InvalidDataException when there is none, and the
    // failures of DraftContent::Read.
    DraftContent Read(const std::string& id, int account) const;
    // Inserts or replaces the copy. A copy with a pending upload is replaced only with the same address
    // and remote key; a restored copy never takes a remote key. The marker and the restored flag keep
    // their values.
    void Save(const DraftHeader& header, const DraftContent& content) const;
    // Records an upload about to start: only on a copy of that account, still under previous, with no
    // marker, neither uncertain nor restored.
    void BeginUpload(const std::string& id, int account, const std::optional<std::string>& previous,
                     const DraftUpload& upload) const;
    // Records the server key of the upload under that exact marker. InvalidDataException, before the
    // store is touched, for a key of another folder or another UIDVALIDITY than the marker's.
    void ConfirmUpload(const std::string& id, const DraftUpload& upload, const std::string& key) const;
    // The upload under that exact marker never reached the server: the marker goes and the remote key
    // stays what it was, so the next upload starts from that copy again.
    void AbandonUpload(const std::string& id, const DraftUpload& upload) const;
    // A send of the draft begins: the copy becomes uncertain and can start no upload any more.
    void SetSubmissionPending(const std::string& id) const;
    // Deletes the copy and remembers the removal for backup restores; no copy is not an error.
    void Delete(const std::string& id) const;
    // Keeps the cached list of a Drafts folder in step after a server draft was stored or removed:
    // InvalidOperationException for another folder slot or a removed key of another folder.
    void UpdateCachedList(const MailFolder& drafts, const std::optional<std::string>& removedKey,
                          const std::optional<CachedMail>& row) const;

private:
    const AccountCache& cache_;
};

}  // namespace tarnwick
