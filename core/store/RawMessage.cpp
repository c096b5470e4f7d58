#include "store/RawMessage.h"

#include <gmime/gmime.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "text/Mime.h"

namespace tarnwick {

// The open blob, shared by the stream and every substream the parser cuts from it. Closed by its
// RawMessage; a stream that outlives it fails its reads.
struct RawMessage::Blob {
    sqlite3* db = nullptr;
    sqlite3_blob* handle = nullptr;
    gint64 size = 0;
    int failure = SQLITE_OK;  // the first failed read's code
    // The bytes last read ahead, from ahead_start: GMime asks for 4 KiB at a time, and each blob read
    // enters the database's locks and walks to its offset, which cost a tenth of a large copy.
    static constexpr gint64 kAhead = 65'536;
    std::vector<char> ahead;
    gint64 ahead_start = 0;

    // Copies length bytes from offset into buffer; the caller has bounded them by the blob's size.
    int Read(char* buffer, gint64 length, gint64 offset) {
        const gint64 ahead_end = ahead_start + static_cast<gint64>(ahead.size());
        if (offset < ahead_start || offset + length > ahead_end) {
            if (length >= kAhead) return sqlite3_blob_read(handle, buffer, static_cast<int>(length), static_cast<int>(offset));
            const gint64 fill = std::min(kAhead, size - offset);
            ahead.resize(static_cast<std::size_t>(fill));
            const int rc = sqlite3_blob_read(handle, ahead.data(), static_cast<int>(fill), static_cast<int>(offset));
            if (rc != SQLITE_OK) {
                ahead.clear();
                return rc;
            }
            ahead_start = offset;
        }
        std::memcpy(buffer, ahead.data() + (offset - ahead_start), static_cast<std::size_t>(length));
        return SQLITE_OK;
    }

    void Close() noexcept {
        if (handle != nullptr) sqlite3_blob_close(handle);
        handle = nullptr;
    }
};

namespace {

using Blob = RawMessage::Blob;

struct BlobStream {
    GMimeStream parent;
    std::shared_ptr<Blob>* blob;  // owned; deleted in finalize
};

struct BlobStreamClass {
    GMimeStreamClass parent_class;
};

gpointer blob_stream_parent_class = nullptr;

Blob& BlobOf(GMimeStream* stream) { return **reinterpret_cast<BlobStream*>(stream)->blob; }

gint64 EndOf(GMimeStream* stream) {
    return stream->bound_end != -1 ? stream->bound_end : BlobOf(stream).size;
}

ssize_t BlobRead(GMimeStream* stream, char* buffer, size_t length) {
    Blob& blob = BlobOf(stream);
    if (blob.handle == nullptr) {
        errno = EBADF;
        return -1;
    }
    const gint64 left = EndOf(stream) - stream->position;
    if (left < 0) {
        errno = EINVAL;
        return -1;
    }
    const gint64 n = std::min<gint64>(left, static_cast<gint64>(length));
    if (n == 0) return 0;
    const int rc = blob.Read(buffer, n, stream->position);
    if (rc != SQLITE_OK) {
        if (blob.failure == SQLITE_OK) blob.failure = rc;
        errno = EIO;
        return -1;
    }
    stream->position += n;
    return static_cast<ssize_t>(n);
}

ssize_t BlobWrite(GMimeStream*, const char*, size_t) {
    errno = EBADF;
    return -1;
}
int BlobFlush(GMimeStream*) { return 0; }
// The blob is the RawMessage's to close, not a stream's (a substream is closed when its part goes).
int BlobClose(GMimeStream*) { return 0; }
gboolean BlobEos(GMimeStream* stream) { return stream->position >= EndOf(stream); }
int BlobReset(GMimeStream* stream) {
    stream->position = stream->bound_start;
    return 0;
}
gint64 BlobSeek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
    gint64 target = offset;
    if (whence == GMIME_STREAM_SEEK_CUR) target = stream->position + offset;
    else if (whence == GMIME_STREAM_SEEK_END) target = EndOf(stream) + offset;
    if (target < stream->bound_start || target > EndOf(stream)) {
        errno = EINVAL;
        return -1;
    }
    stream->position = target;
    return target;
}
gint64 BlobTell(GMimeStream* stream) { return stream->position; }
gint64 BlobLength(GMimeStream* stream) { return EndOf(stream) - stream->bound_start; }

GType BlobStreamType();

GMimeStream* NewBlobStream(const std::shared_ptr<Blob>& blob, gint64 start, gint64 end) {
    auto* stream = static_cast<BlobStream*>(g_object_new(BlobStreamType(), nullptr));
    stream->blob = new std::shared_ptr<Blob>(blob);
    g_mime_stream_construct(GMIME_STREAM(stream), start, end);
    return GMIME_STREAM(stream);
}

GMimeStream* BlobSubstream(GMimeStream* stream, gint64 start, gint64 end) {
    return NewBlobStream(*reinterpret_cast<BlobStream*>(stream)->blob, start, end);
}

void BlobFinalize(GObject* object) {
    auto* stream = reinterpret_cast<BlobStream*>(object);
    delete stream->blob;
    stream->blob = nullptr;
    G_OBJECT_CLASS(blob_stream_parent_class)->finalize(object);
}

void BlobStreamClassInit(gpointer klass, gpointer) {
    blob_stream_parent_class = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = BlobFinalize;
    auto* stream = static_cast<GMimeStreamClass*>(klass);
    stream->read = BlobRead;
    stream->write = BlobWrite;
    stream->flush = BlobFlush;
    stream->close = BlobClose;
    stream->eos = BlobEos;
    stream->reset = BlobReset;
    stream->seek = BlobSeek;
    stream->tell = BlobTell;
    stream->length = BlobLength;
    stream->substream = BlobSubstream;
}

GType BlobStreamType() {
    static const GType type = g_type_register_static_simple(
        GMIME_TYPE_STREAM, "TarnwickBlobStream", sizeof(BlobStreamClass), BlobStreamClassInit, sizeof(BlobStream),
        nullptr, static_cast<GTypeFlags>(0));
    return type;
}

void Collect(GMimeObject* part, std::vector<GMimeObject*>& out) {
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(part);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) Collect(g_mime_multipart_get_part(multipart, i), out);
        return;
    }
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
    if (disposition != nullptr && g_mime_content_disposition_is_attachment(disposition)) out.push_back(part);
}

}  // namespace

RawMessage::RawMessage(SqliteConnection& connection, std::int64_t id) : blob_(std::make_shared<Blob>()) {
    EnsureMimeLibrary();
    blob_->db = connection.handle();
    const int rc = sqlite3_blob_open(blob_->db, "main", "messages", "raw", id, 0, &blob_->handle);
    if (rc != SQLITE_OK) {
        blob_->handle = nullptr;
        ThrowSqlite(blob_->db, rc);
    }
    blob_->size = sqlite3_blob_bytes(blob_->handle);
    stream_ = NewBlobStream(blob_, 0, -1);
}

RawMessage::~RawMessage() {
    if (message_ != nullptr) g_object_unref(message_);
    if (parser_ != nullptr) g_object_unref(parser_);
    if (stream_ != nullptr) g_object_unref(stream_);
    blob_->Close();
}

GMimeMessage* RawMessage::Message() {
    if (!parsed_) {
        parsed_ = true;
        parser_ = g_mime_parser_new_with_stream(stream_);
        g_mime_parser_set_format(parser_, GMIME_FORMAT_MESSAGE);
        g_mime_parser_set_persist_stream(parser_, TRUE);
        message_ = g_mime_parser_construct_message(parser_, nullptr);
    }
    ThrowIfReadFailed();
    return message_;
}

std::vector<GMimeObject*> RawMessage::Attachments() {
    std::vector<GMimeObject*> parts;
    GMimeMessage* message = Message();
    if (message == nullptr) return parts;
    if (GMimeObject* body = g_mime_message_get_mime_part(message)) Collect(body, parts);
    return parts;
}

void RawMessage::ThrowIfReadFailed() const {
    if (blob_->failure != SQLITE_OK) throw SqliteException(blob_->failure, "reading a stored message failed");
}

}  // namespace tarnwick
