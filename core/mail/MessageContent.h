#pragma once
// What the reader and the attachment browser read of one stored message on the server, each through its
// own client, found by the message's key in the folder the key names (a folder whose UIDVALIDITY
// changed reports the message as gone): the document for display, the attachment list, and one
// attachment streamed to a file in partial fetches, decoded on the way, so that memory stays bounded
// whatever its size.
#include <cstdint>
#include <functional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "mail/ImapFetch.h"
#include "reader/MailDocument.h"
#include "store/FilePart.h"
#include "store/Header.h"
#include "store/MessageHeaders.h"

namespace tarnwick {

class MailTransport;

// What OpenAttachmentSummary found: the open folder, the message's summary with its structure, its UID.
struct AttachmentSummary {
    ImapMailbox Folder;
    ImapSummary Summary;
    std::uint32_t Uid = 0;
};

class MessageContent {
public:
    static constexpr std::uint32_t Chunk = 1'048'576;
    using Progress = std::function<void(double)>;

    explicit MessageContent(const MailTransport& transport) : transport_(transport) {}

    // The display document (MessageParts::Read). ArgumentOutOfRangeException ("id") for UID 0,
    // FormatException or OverflowException for a UID field that is no 32-bit number, InvalidDataException
    // when the folder's UIDVALIDITY changed, InvalidOperationException when the server returns no
    // summary of the UID or more than one.
    MailDocument ReadDocument(const std::string& key, std::stop_token stop) const;
    // The header summary of the message, important when Gmail labels it "\Important" (asked of Gmail
    // accounts whose server offers its extensions only). Failures as ReadDocument; InvalidDataException
    // for a summary without its header block.
    MessageHeaders ReadHeaders(const std::string& key, std::stop_token stop) const;
    // Opens the folder of the row's message read-only on the client (not yet connected; the caller keeps
    // and closes it) and fetches the message's structure. InvalidDataException for a row of another
    // account, of a POP3 account, without its stored message or server key, and when the server has no
    // structure of the message.
    AttachmentSummary OpenAttachmentSummary(ImapClient& client, const Header& row, std::stop_token stop) const;
    // The attachments of the row's message; InvalidDataException when it has none, and as above.
    std::vector<FilePart> AttachmentNames(const Header& row, std::stop_token stop) const;
    // The same, empty when the message has none (the attachment index marks such a message as done).
    std::vector<FilePart> AttachmentList(const Header& row, std::stop_token stop) const;
    // Writes the attachment at ordinal (among the message's attachments) decoded into out.
    // InvalidDataException when the attachment there is no longer expected (the message changed), its
    // transfer encoding is unknown, or the server returns more or fewer bytes than the structure declares.
    // OperationCanceledException between chunks; what was written stays in out, for the caller to discard.
    // progress gets the fraction done, ending with 1.
    void DownloadAttachment(const Header& row, std::size_t ordinal, const FilePart& expected, std::ostream& out,
                            std::stop_token stop, const Progress& progress = {}) const;

private:
    // Opens the key's folder read-only on the client and fetches the UID's summary with the items.
    ImapSummary OpenSummary(ImapClient& client, const std::string& key, unsigned items, std::stop_token stop,
                            ImapMailbox* folder = nullptr) const;

    const MailTransport& transport_;
};

}  // namespace tarnwick
