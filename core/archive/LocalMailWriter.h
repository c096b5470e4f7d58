#pragma once
// Stores one message in the local archive: reads its list and search texts (ReadMime for MIME, the
// Outlook reader for a ".msg" note) and inserts the row with the store's insert (LocalArchive::InsertSql)
// on a command that its caller prepared once for a whole import.
//
// A message is one row per distinct byte sequence: the digest alone decides, so the same message with
// other line endings or headers added by another program is another row. A date that falls outside
// the first second of year 1 … the last second of year 9999 (UTC) is stored as no date: the profile's
// portable backups refuse any row outside that range.
//
// Failures: FormatException for bytes the MIME parser refuses and for a message that has no From
// address, no To address, no Message-Id and a blank subject all at once (nothing is written);
// OperationCanceledException from the stop token; the store's errors (SqliteException: empty bytes or
// more than 64 MiB are refused by the table) pass on.
#include <cstdint>
#include <span>
#include <stop_token>

#include "archive/MailFields.h"
#include "store/Sqlite.h"

namespace tarnwick {

class LocalMailWriter {
public:
    // The latest stamp kept as a date: 9999-12-31T23:59:59Z.
    static constexpr std::int64_t LastStamp = 253'402'300'799;

    // The five texts of a MIME message, parsed in place from the caller's bytes.
    static MailFields ReadMime(std::span<const std::uint8_t> raw, std::stop_token stop);
    // True when the message became a new row, false when its digest was already there.
    static bool StoreLocalMail(SqliteStatement& command, std::span<const std::uint8_t> raw, std::stop_token stop,
                               bool msg);
};

}  // namespace tarnwick
