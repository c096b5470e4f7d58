#pragma once
// Copies of messages from one account into a folder of another, each one proved by reading it back and
// comparing fingerprints (MailTransport::Fingerprint), so that the caller may afterwards trash the
// originals. An IMAP destination gets APPEND with the message's flags and date; the new copy is read
// back by the UID the server names (UIDPLUS) or, on a server without UIDPLUS, found in the open folder
// by its Message-Id (its size without one) and fingerprint. A copy already there (same Message-Id, same
// fingerprint) is not appended again. A POP3
// destination keeps the copy in the store under "copy:" and the fingerprint. A POP3 source is read from
// the store. The job is made on the source account's transport and touches no transport state.
#include <functional>
#include <stop_token>
#include <vector>

#include "store/Header.h"
#include "store/MailFolder.h"

namespace tarnwick {

class AccountCache;
class MailTransport;

class AccountCopy {
public:
    // Called with the number of messages handled so far (1 for the first), also for a message that was
    // already at the destination; from the copying thread.
    using Progress = std::function<void(int done)>;

    explicit AccountCopy(const MailTransport& source) : source_(source) {}

    // Copies the rows (all of the source account) into the destination folder of the destination
    // account. InvalidOperationException before any connection for rows or a folder that do not fit;
    // NotSupportedException for a destination folder the server names otherwise; InvalidDataException
    // when a copy cannot be proved or the destination holds another
    // message with the same Message-Id. The first failure ends the call; the rows before it stay copied.
    void CopyAcross(const AccountCache& store, const std::vector<Header>& rows, const MailTransport& destination,
                    const MailFolder& folder, const Progress& progress, std::stop_token stop) const;

private:
    const MailTransport& source_;
};

}  // namespace tarnwick
