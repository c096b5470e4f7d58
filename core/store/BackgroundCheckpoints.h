#pragma once
// Folding a database's write-ahead log back into the file on a thread of its own, for a writer with a
// long run of commits (a first synchronisation) that cannot fold it itself at once because another
// connection is in the way (MessageCache's merges try that first: only a log folded and started over
// between two commits stays small).
#include "store/ConnectionDescription.h"

namespace tarnwick {

class BackgroundCheckpoints {
public:
    // The log size, in pages, past which a writer asks for a checkpoint (SQLite's own default).
    static constexpr int kLogPages = 1000;
    // A writer with a long run of commits asks earlier, at half of it, and past kLogPages no longer
    // asks but finishes the checkpoint itself and starts the log over, as soon as it can at once: most
    // of the log is copied by then.
    static constexpr int kEarlyLogPages = kLogPages / 2;
    // What a log is cut back to once it was folded in and starts over (PRAGMA journal_size_limit): a
    // little over kLogPages pages of 4 KiB, so that a long run of commits leaves no log much larger.
    static constexpr int kLogLimitBytes = 5 * 1024 * 1024;

    // Asks for a passive checkpoint of the description's database: it copies what the log holds
    // without waiting for readers or writers. A request for a database that already has one waiting
    // is merged with it. The checkpoint only opens an existing file, never creates one.
    static void Request(const ConnectionDescription& description);
    // Returns once no checkpoint is waiting or running.
    static void Drain();
};

}  // namespace tarnwick
