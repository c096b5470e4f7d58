#pragma once
// The mail server as the attachment index and the attachment copy of the store see it: one account's
// transport answering for the attachment names of one message (its body structure) and streaming one
// attachment, each through a client of its own (MessageContent).
#include "mail/MailTransport.h"
#include "store/AttachmentServer.h"

namespace tarnwick {

class MailFileServer final : public AttachmentServer {
public:
    // The transport is the caller's and outlives this object.
    explicit MailFileServer(const MailTransport& transport) : transport_(transport) {}

    // A structure without attachment parts gives an empty list (no failure), so that the index marks
    // the message once instead of asking the server again at each visit.
    std::vector<FilePart> AttachmentNames(const Header& row, std::stop_token stop) const override {
        return MessageContent(transport_).AttachmentList(row, stop);
    }
    void DownloadAttachment(const MailFile& file, std::ostream& out, std::stop_token stop,
                            const Progress& progress) const override {
        transport_.DownloadAttachment(file.Source, static_cast<std::size_t>(file.Cursor.Ordinal), *file.Part, out,
                                      stop, progress);
    }

private:
    const MailTransport& transport_;
};

}  // namespace tarnwick
