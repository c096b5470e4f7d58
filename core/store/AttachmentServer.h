#pragma once
// What the attachment index and the attachment copy ask of a mail server, given to the store by the mail
// side (the store comes before it): one message's attachment names from its body structure, and one
// attachment streamed decoded. Each call makes, logs in and closes its own client.
#include <functional>
#include <ostream>
#include <stop_token>
#include <vector>

#include "store/FilePart.h"
#include "store/Header.h"
#include "store/MailFile.h"

namespace tarnwick {

class AttachmentServer {
public:
    using Progress = std::function<void(double)>;
    virtual ~AttachmentServer() = default;

    // The attachments of the row's message in body-structure order; empty when the structure the
    // server gives has no attachment part. Network, protocol and "message gone" failures propagate.
    virtual std::vector<FilePart> AttachmentNames(const Header& row, std::stop_token stop) const = 0;
    // Writes the listed attachment (the file's ordinal, name and media type, checked against the
    // server's structure: InvalidDataException when they differ) decoded into out; progress gets the
    // fraction done, ending with 1. OperationCanceledException between reads.
    virtual void DownloadAttachment(const MailFile& file, std::ostream& out, std::stop_token stop,
                                    const Progress& progress) const = 0;
};

}  // namespace tarnwick
