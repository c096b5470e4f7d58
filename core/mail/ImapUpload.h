#pragma once
// The IMAP commands that write a copy of a message to a server and prove it there (the sent copy and
// server drafts), each one command on a logged-in client with a folder open: APPEND with flags and an
// internal date (APPENDUID of RFC 4315), UID REPLACE (RFC 8508, written by hand: the library has no
// call for it), UID STORE +FLAGS.SILENT (\Deleted), UID EXPUNGE (RFC 4315), and the reads a proof
// needs: UID SEARCH, RFC822.SIZE and BODY.PEEK[]. A refused command throws ImapCommandException; a
// broken connection, a time-out or a stop throws the connection's own failure.
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "mail/ImapClient.h"
#include "mail/SpooledMessage.h"

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

// Where the server says it stored an uploaded copy (APPENDUID).
struct AppendedUid {
    std::uint32_t Validity = 0;
    std::uint32_t Uid = 0;
};

// The internal date of an upload: the instant and the UTC offset it was written with.
struct InternalDate {
    std::int64_t Seconds = 0;  // Unix time
    std::int32_t OffsetMinutes = 0;
};

// The message's Date as an internal date; none for a message without one.
std::optional<InternalDate> InternalDateOf(GMimeMessage* message);

// The flags of an uploaded copy: \Seen always, \Draft for a server draft.
enum class UploadKind { Sent, Draft };
// The flags of a copy of a message kept as it was in another folder.
struct UploadFlags {
    bool Seen = false;
    bool Flagged = false;
    bool Draft = false;
};

// APPEND of the message bytes to the folder at path (UTF-8), the literal read piece by piece from the
// source. None when the server does not report the new UID.
std::optional<AppendedUid> Append(ImapClient& client, const std::string& path, const MessageSource& message,
                                  UploadKind kind, const std::optional<InternalDate>& date,
                                  std::stop_token stop);
std::optional<AppendedUid> Append(ImapClient& client, const std::string& path, const MessageSource& message,
                                  const UploadFlags& flags, const std::optional<InternalDate>& date,
                                  std::stop_token stop);
// UID REPLACE of the message uid in the open folder at path by the message bytes; the server stores the
// new copy and expunges the old one in one step. None when the answer carries no APPENDUID.
std::optional<AppendedUid> Replace(ImapClient& client, std::uint32_t uid, const std::string& path,
                                   const MessageSource& message, UploadKind kind,
                                   const std::optional<InternalDate>& date, std::stop_token stop);

// What UID SEARCH looks for in the open folder; every given condition must hold.
struct UidQuery {
    std::optional<std::uint32_t> Uid;
    bool NotDeleted = false;
    bool Draft = false;
    std::optional<std::pair<std::string, std::string>> Header;  // header name, text its value contains
    std::optional<std::uint32_t> Size;  // exactly this RFC822.SIZE (LARGER and SMALLER around it)
};
std::vector<std::uint32_t> SearchUids(ImapClient& client, const UidQuery& query, std::stop_token stop);

// RFC822.SIZE of one message; none when the server answers nothing for that UID.
std::optional<std::uint64_t> FetchSize(ImapClient& client, std::uint32_t uid, std::stop_token stop);
// The whole message (BODY.PEEK[], the \Seen flag untouched) exactly as the server holds it; none when the
// server answers nothing for that UID.
std::optional<Bytes> FetchMessage(ImapClient& client, std::uint32_t uid, std::stop_token stop);

// Whether the message uid of the open folder holds exactly these bytes: its size, then its content read
// back in pieces (BODY.PEEK[]<offset.length>) and compared, so that a large copy is never held whole.
bool HoldsCopy(ImapClient& client, std::uint32_t uid, const MessageSource& bytes, std::stop_token stop);

// UID STORE +FLAGS.SILENT (\Deleted), then UID EXPUNGE of that UID alone.
void MarkDeleted(ImapClient& client, std::uint32_t uid, std::stop_token stop);
void ExpungeUid(ImapClient& client, std::uint32_t uid, std::stop_token stop);
// The UIDVALIDITY of the open folder as the server last reported it.
std::uint32_t OpenValidity(const ImapClient& client);
// Leaves the open folder, expunging nothing: UNSELECT (RFC 3691) where the server announces it, else
// CLOSE, which expunges nothing in a folder opened read-only. Only for a folder opened read-only (CLOSE
// would expunge a read-write one): InvalidOperationException otherwise.
void ReleaseReadOnlyFolder(ImapClient& client, const ImapMailbox& open, std::stop_token stop);
// NOOP: lets the server report what changed in the open folder (a copy just appended to it).
void Noop(ImapClient& client, std::stop_token stop);

}  // namespace tarnwick
