#pragma once
// Copies one server message into the local archive: the raw message cached in the profile store when
// it holds it, else the server's own bytes through the group's archive reader; then reads the stored
// copy back to prove that the archive holds exactly those bytes. The message itself is never changed:
// not in its mailbox, not in the store.
//
// ArchiveSource re-checks the row against the store inside one read: the row's account must be the
// store's account at that number (record equality), and a stored message must match all of account,
// the account's address, key, folder slot, row id, date and Message-ID ("" when the store has none). A
// download is followed by the same check, so a message moved, deleted or changed meanwhile fails the
// copy instead of archiving bytes the list no longer names.
//
// Failures: InvalidDataException for a row that no longer matches, a cached message outside 1 byte …
// 64 MiB, or a read-back that differs (the row written stays in the archive: it is the server's bytes,
// only unproven); InvalidOperationException for a message that is not cached when there is no reader
// (a POP3 account, an account not unlocked); the reader's failures; FormatException for bytes the MIME
// reader refuses (nothing is stored); OperationCanceledException from the stop token. Blocks: run on a
// worker thread, one reader used by one copy at a time.
#include <optional>
#include <stop_token>

#include "base/Bytes.h"
#include "mail/ArchiveReader.h"
#include "store/Header.h"

namespace tarnwick {

class AccountCache;

class LocalArchiveCopy {
public:
    // The cached raw bytes when fetch is set and the store holds them, else none.
    static std::optional<Bytes> ArchiveSource(const AccountCache& store, const Header& header, bool fetch);
    // True when the message became a new archive row, false when the archive already held it.
    static bool CopyToLocalArchive(const AccountCache& store, const Header& header,
                                   MailTransport::ArchiveReader* reader, std::stop_token stop);
};

}  // namespace tarnwick
