#pragma once
// The read side of IMAP that folder synchronisation and the offline cache need, each a single command
// on a logged-in client: NAMESPACE (RFC 2342), LIST with the special-use attributes the server sends
// (RFC 6154), UID SEARCH, and UID FETCH of message summaries, whole messages and single body parts. A
// refused command throws ImapCommandException; a broken connection or a timeout throws the
// connection's own failure.
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "mail/BodyStructure.h"
#include "mail/ImapClient.h"
#include "store/FilePart.h"

namespace tarnwick {

struct ImapAddress {
    std::string Name;     // decoded display name, possibly empty
    std::string Address;  // "mailbox@host"
};

// An ENVELOPE with its texts decoded (RFC 2047) to UTF-8.
struct ImapEnvelope {
    std::optional<std::int64_t> Date;  // Unix seconds, none when missing or unreadable
    std::optional<std::string> Subject;
    std::vector<ImapAddress> From, ReplyTo, To, Cc;
    std::optional<std::string> InReplyTo, MessageId;
};

// One FETCH answer; only the items asked for (and answered) are present.
struct ImapSummary {
    std::uint32_t Uid = 0;  // 0 for an answer without UID (an unsolicited FLAGS update)
    bool HasFlags = false, Seen = false, Flagged = false, Deleted = false;
    std::optional<std::int64_t> InternalDate;  // Unix seconds
    std::optional<ImapEnvelope> Envelope;
    std::optional<std::vector<FilePart>> Attachments;  // AttachmentsOf the BODYSTRUCTURE
    std::optional<ImapBodyPart> Body;                  // the BODYSTRUCTURE itself
    std::optional<std::uint64_t> Size;                 // RFC822.SIZE
    std::optional<std::string> References;            // the header's value, unfolded
    std::optional<std::uint64_t> ThreadId, GmailId;   // X-GM-THRID, X-GM-MSGID
    std::optional<std::string> Header;                // BODY[HEADER], the header block as sent
    std::optional<std::vector<std::string>> Labels;   // X-GM-LABELS, as written (quotes taken off)
};

namespace FetchItem {
// Structure lists the attachments of the body structure, Parts keeps the structure itself.
inline constexpr unsigned Flags = 1, InternalDate = 2, Envelope = 4, Structure = 8, References = 16, ThreadId = 32,
                          GmailId = 64, Parts = 128, Size = 256, Header = 512, Labels = 1024;
}

struct ImapNamespace {
    std::string Prefix;  // UTF-8
    char Delimiter = '\0';
};

// The personal namespaces; one with an empty prefix for a server without NAMESPACE.
std::vector<ImapNamespace> PersonalNamespaces(ImapClient& client, std::stop_token stop);
// LIST "" prefix* : every folder below the prefix, subscribed or not, with UTF-8 full names.
std::vector<ServerFolder> ListFolders(ImapClient& client, const std::string& prefix, std::stop_token stop);
// LIST "" pattern with a UTF-8 pattern ("*" and "%" are the server's wildcards).
std::vector<ServerFolder> ListMatching(ImapClient& client, const std::string& utf8Pattern, std::stop_token stop);
// UID SEARCH NOT DELETED in the open folder, in the server's order. An answer that is not a list of
// UIDs fails as a refused command (ImapCommandException): the connection itself is still in step.
std::vector<std::uint32_t> SearchUndeleted(ImapClient& client, std::stop_token stop);
// UID SEARCH with the criteria as written ("UNSEEN UNDELETED", "UID 4:9"), in the server's order.
std::vector<std::uint32_t> SearchWhere(ImapClient& client, std::string_view criteria, std::stop_token stop);
// The UIDs of the "* SEARCH" lines of an answer. Unreadable: ImapCommandException.
std::vector<std::uint32_t> ReadSearch(std::string_view answer);
// The UIDs as an IMAP sequence set of ascending runs ("1:5,9,12:14").
std::string UidSetText(std::span<const std::uint32_t> uids);
// A UID FETCH sent ahead of reading its answers, so that the server works on it while the client
// reads the one before.
struct PendingFetch {
    std::string Tag;  // empty when nothing was asked
    unsigned Items = 0;
};
// The text of a UID FETCH (without its tag), for commands sent together; changedSince: only the
// messages whose modification sequence is above it (CONDSTORE's CHANGEDSINCE).
std::string FetchCommand(std::span<const std::uint32_t> uids, unsigned items,
                         std::optional<std::uint64_t> changedSince = std::nullopt);
// The same for a sequence set as written ("1:*").
std::string FetchCommand(std::string_view set, unsigned items, std::optional<std::uint64_t> changedSince = std::nullopt);
// That fetch, sent.
PendingFetch SendFetch(ImapClient& client, std::span<const std::uint32_t> uids, unsigned items, std::stop_token stop,
                       std::optional<std::uint64_t> changedSince = std::nullopt);
// An answer line that cannot be read is left out; unreadable (when given) counts them.
std::vector<ImapSummary> ReceiveFetch(ImapClient& client, const PendingFetch& fetch, std::stop_token stop,
                                      std::size_t* unreadable = nullptr);
// The summaries of the FETCH answers of an answer, read for the items asked: what ReceiveFetch reads,
// without a client. Texts are valid UTF-8 (U+FFFD for each byte that is not); nothing here fails.
std::vector<ImapSummary> ReadSummaries(const ImapAnswer& answer, unsigned items);
// UID FETCH of the given UIDs (any order, any count: the caller chunks) with UID and the items.
std::vector<ImapSummary> FetchSummaries(ImapClient& client, std::span<const std::uint32_t> uids, unsigned items,
                                        std::stop_token stop, std::size_t* unreadable = nullptr);

// UID FETCH BODY.PEEK[] of the given UIDs: (UID, the message's bytes) for each message the server
// returned, in the server's order.
std::vector<std::pair<std::uint32_t, Bytes>> FetchSources(ImapClient& client, std::span<const std::uint32_t> uids,
                                                          std::stop_token stop);
// UID FETCH BODY.PEEK[section] of one message: the part's content as stored (still transfer-encoded);
// none when the server returned no such message or part.
std::optional<Bytes> FetchSection(ImapClient& client, std::uint32_t uid, const std::vector<std::uint32_t>& section,
                                  std::stop_token stop);

// The same for the bytes from offset on, at most length of them (BODY.PEEK[section]<offset.length>); none
// for the whole part.
std::optional<Bytes> FetchPartial(ImapClient& client, std::uint32_t uid, const std::vector<std::uint32_t>& section,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> range, std::stop_token stop);

// The write side that message changes need, on the open folder (UID STORE and UID MOVE, RFC 3501,
// RFC 6851 with RFC 4315's COPYUID, UID EXPUNGE of RFC 4315). flag: "\\Seen", "\\Flagged", "\\Deleted"
// or a keyword such as "$Junk". Nothing is sent for no UIDs.
void StoreFlag(ImapClient& client, std::span<const std::uint32_t> uids, const std::string& flag, bool add,
               std::stop_token stop);
// Expunges exactly these UIDs: other messages marked \Deleted (by another client) stay.
void ExpungeUids(ImapClient& client, std::span<const std::uint32_t> uids, std::stop_token stop);
// UID STORE -X-GM-LABELS.SILENT (label): Gmail's label removal ("\\Inbox" archives).
void RemoveGmailLabel(ImapClient& client, std::span<const std::uint32_t> uids, std::string_view label,
                      std::stop_token stop);
// Where a UID MOVE put the messages: the destination's UIDVALIDITY and source UID → new UID, in the
// server's pairing; none when the answer carried no COPYUID. A server without MOVE gets UID COPY, the
// originals marked \Deleted and expunged (UID EXPUNGE of exactly those with UIDPLUS); without UIDPLUS
// none is returned, and the destination's next reading gives the new keys.
struct MovedUids {
    std::uint32_t Validity = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Uids;
};
std::optional<MovedUids> MoveMessages(ImapClient& client, std::span<const std::uint32_t> uids,
                                      const std::string& destination, std::stop_token stop);

// An address list written out for display ("Name <a@b>, c@d"), not encoded.
std::string AddressText(const std::vector<ImapAddress>& list);
// The first message id of a References or In-Reply-To value, angle brackets kept; none when it holds none.
std::optional<std::string> FirstMessageId(std::string_view value);

}  // namespace tarnwick
