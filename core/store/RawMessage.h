#pragma once
// The raw message of one stored row ("messages"."raw") parsed where it lies: a read-only sqlite3_blob
// under a seekable GMimeStream, parsed with the stream kept (g_mime_parser_set_persist_stream), so the
// parts' contents stay ranges of the blob and a message of 64 MB is never copied into memory.
//
// It lives inside the caller's read transaction, which keeps the row and its value stable: the parsed
// message, the parser, the stream and the blob all go when this object goes, which must be before the
// transaction ends. A part kept beyond that reads nothing (its stream reports a failure) instead of
// whatever the row became.
#include <cstdint>
#include <memory>
#include <vector>

#include "store/Sqlite.h"

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeParser GMimeParser;
typedef struct _GMimeStream GMimeStream;

namespace tarnwick {

class RawMessage {
public:
    // Opens the row's raw column; SqliteException when the row is gone or the value is not a blob.
    RawMessage(SqliteConnection& connection, std::int64_t id);
    RawMessage(const RawMessage&) = delete;
    RawMessage& operator=(const RawMessage&) = delete;
    ~RawMessage();

    // The parsed message (owned here), none when the parser finds no message in the bytes. A read of
    // the blob that failed meanwhile is a SqliteException, not a message without parts.
    GMimeMessage* Message();
    // The message's attachments in the parser's order: the leaf parts (files and attached messages)
    // whose Content-Disposition is "attachment", attached messages not entered, as a server's body
    // structure lists them. Empty when there is no message.
    std::vector<GMimeObject*> Attachments();
    // SqliteException when a read of the blob failed since it was opened (the parts' contents are read
    // later than the parse).
    void ThrowIfReadFailed() const;

    struct Blob;

private:
    std::shared_ptr<Blob> blob_;
    GMimeStream* stream_ = nullptr;
    GMimeParser* parser_ = nullptr;
    GMimeMessage* message_ = nullptr;
    bool parsed_ = false;
};

}  // namespace tarnwick
