#pragma once
// One listed attachment's decoded bytes streamed into a target: from the raw message kept in the store
// when the listed row says it is downloaded (parsed in place inside a read transaction, never copied
// into memory), otherwise from the server. The listed row must still describe the same message and the
// same attachment, and the store must agree on whether the message is downloaded: a row moved,
// removed, re-indexed or downloaded since the page was loaded is InvalidDataException, so the page
// reloads instead of saving something else.
#include <functional>
#include <ostream>
#include <stop_token>
#include <vector>

#include "accounts/Profile.h"
#include "store/AttachmentServer.h"
#include "store/MailFile.h"
#include "store/StoreJob.h"

typedef struct _GMimeObject GMimeObject;

namespace tarnwick {

class AttachmentCopy : private StoreJob {
public:
    using Progress = AttachmentServer::Progress;

    AttachmentCopy(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    // Writes the file's attachment decoded into target. InvalidDataException for a row inconsistent with
    // itself (no part, no summary, a negative ordinal, a cursor of another message), of trash or junk,
    // of an account profile the store no longer holds at its index, or one the store no longer matches;
    // ArgumentException for an account index beyond the list; InvalidOperationException for the server
    // route without a server. progress gets fractions from 0 to 1, ending with 1, on both routes (the
    // store's from the bytes written against the part's expected size, at most once per 64 KiB). Store, server and
    // target failures and cancellation propagate; what was written stays in target.
    void CopyAttachment(const MailFile& file, std::ostream& target, const AttachmentServer* server,
                        std::stop_token stop, const Progress& progress = {}) const;
    // One entity's content into target: a part's body decoded from its transfer encoding, an attached
    // message as the whole embedded message (GMime's default format, line ends as parsed).
    // InvalidDataException for anything else or a part without content; IOException when the target
    // refuses a write (or the exception the target threw); OperationCanceledException between writes.
    // progress as for CopyAttachment.
    static void WriteAttachment(GMimeObject* entity, std::ostream& target, std::stop_token stop,
                                const Progress& progress = {});

private:
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
