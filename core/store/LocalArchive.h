#pragma once
// The local archive ("local_mail_v1"): whole messages kept on this device only, one row per distinct
// raw byte sequence, keyed by the SHA-256 of the bytes, with the sender, recipients, subject, body and
// stamp read from them once when they were stored. Rows are only inserted (LocalMailWriter in
// core/archive reads the texts and runs InsertSql on a command its caller owns); this job lists,
// searches and reads them back.
//
// The listing is newest first, rows of one stamp in digest byte order, paged by offset and limit. A
// search is a substring search over the four texts, letter case ignored by ICU's simple case folding
// (no culture rules, no accent folding: "É" finds "é", never "e"). A search reads the rows in listing
// order on a few connections at once (decrypting the pages is most of its cost) and matches them in
// that order on the caller's thread, checking the stop token before every text, so a new keystroke
// abandons a long scan at once.
//
// Failures: ArgumentOutOfRangeException for an offset below 0 or a limit outside 1…101, before the
// database is touched; InvalidDataException for an id that is not 64 hexadecimal digits, no row, or
// bytes that no longer match their digest (ArchivedMessage); OperationCanceledException when the stop
// token ends a search; the store's errors otherwise.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "store/LocalMailSource.h"
#include "store/StoreJob.h"

namespace tarnwick {

// One row of the listing.
struct ArchivedMail {
    std::string Id;  // the digest as 64 upper-case hexadecimal digits
    std::int64_t Stamp = 0;
    std::string Sender;
    std::string Recipients;
    std::string Subject;
    bool operator==(const ArchivedMail&) const = default;
};

// The counters of one import: its result and its progress.
struct MailImport {
    std::int32_t Added = 0;
    std::int32_t Duplicates = 0;
    std::int32_t Invalid = 0;
    std::int32_t TooLarge = 0;
    // Mbox messages their program had deleted but not yet compacted away.
    std::int32_t Skipped = 0;
    std::int32_t Processed() const noexcept { return Added + Duplicates + Invalid + TooLarge + Skipped; }
    bool operator==(const MailImport&) const = default;
};

// What a folder preview found before an import.
struct LocalMailFolder {
    std::vector<LocalMailSource> Files;  // sorted by relative name, ordinal
    std::int32_t Unavailable = 0;        // links and entries that could not be read
    std::int32_t Unsupported = 0;        // Outlook data files, ".mbox" files that are not mbox
    bool operator==(const LocalMailFolder&) const = default;
};

class LocalArchive : private StoreJob {
public:
    // The largest message the archive holds, on every road in; one of exactly this size is accepted.
    static constexpr std::size_t MaxMessage = 67'108'864;
    static constexpr std::int64_t MaxLimit = 101;
    // The insert of one message; the caller prepares it once and runs it for every message.
    static constexpr std::string_view InsertSql =
        "INSERT INTO local_mail_v1(digest,stamp,sender,recipients,subject,body,raw)"
        " VALUES($digest,$stamp,$sender,$recipients,$subject,$body,$raw) ON CONFLICT(digest) DO NOTHING";

    explicit LocalArchive(const ConnectionDescription& connection) : StoreJob(connection) {}

    // One page of the rows whose texts hold term (all rows for an empty term). The caller trims it.
    std::vector<ArchivedMail> LocalMail(std::string_view term, std::int64_t offset, std::int64_t limit,
                                        std::stop_token stop) const;
    // The body text of a row and whether its bytes are an Outlook note (the compound-file signature).
    std::pair<std::string, bool> ArchivedPreview(std::string_view id) const;
    // The raw bytes of a row, only while they still match their digest.
    Bytes ArchivedMessage(std::string_view id) const;

    // Tests only: runs at every call of the search function, before it looks at the stop token.
    static inline std::function<void()> SearchProbeForTests;
};

}  // namespace tarnwick
