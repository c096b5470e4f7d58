#pragma once
// Fetches the complete raw bytes of IMAP messages of one account, one at a time, for the copy into
// the local archive. The copy job makes one reader per group of its messages (one account, one
// folder) and uses it from one task at a time; the reader keeps one connection, logged in, with the
// message's folder open read-only, for as long as consecutive messages live in that folder, and
// connects anew (never reselecting on the same client) for a message of another folder.
//
// Read checks the row first (its account must be the transport's, not a POP3 one; it must carry a
// summary whose key is a server key: InvalidDataException otherwise), then that the key's UIDVALIDITY
// is the open folder's (FolderRenumberedException, an InvalidDataException: the folder was made again
// since the message was listed). The key's UID: FormatException for a text that is no number,
// OverflowException beyond 32 bits, ArgumentOutOfRangeException ("id") for 0. It asks for the
// message's RFC822.SIZE, which must be 1 to 64 MiB (InvalidDataException for a message gone or a size
// out of range), and then for its bytes: exactly that many into one buffer; the server's literal must
// end there (InvalidDataException for more, IOException for fewer). Network, login and protocol
// failures come as the transport and the client raise them. After any failure, cancellation included,
// the reader has dropped its connection, so the next Read starts afresh.
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/Bytes.h"
#include "mail/ImapClient.h"
#include "mail/MailTransport.h"
#include "store/Header.h"

namespace tarnwick {

class MailTransport::ArchiveReader {
public:
    // The archive holds no message over 64 MiB.
    static constexpr std::uint64_t MaxMessage = 67'108'864;

    // No connection is made yet. The transport must outlive the reader.
    explicit ArchiveReader(const MailTransport& transport) : transport_(transport) {}
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader() { Dispose(); }

    Bytes Read(const Header& row, std::stop_token stop);
    // Closes the connection and forgets the folder; safe to call again, and Read after it connects anew.
    void Dispose() noexcept;

    // How many connections the reader has opened so far.
    std::size_t Connections() const { return connections_; }

private:
    Bytes Fetch(const std::string& key, std::stop_token stop);

    const MailTransport& transport_;
    std::unique_ptr<ImapClient> client_;
    std::optional<ImapMailbox> folder_;
    std::size_t connections_ = 0;
};

}  // namespace tarnwick
