#include "store/AttachmentCopy.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "base/Errors.h"
#include "store/RawMessage.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

constexpr std::uint64_t kProgressStep = 65'536;

// The GMime stream that the decoded content is written into: each piece goes to the target, with the
// cancellation checked first. A failure (the target's exception, a cancellation) is kept for the
// caller to rethrow, GMime only seeing a failed write. The bytes written are reported as a fraction of
// the expected decoded size, so that a long copy from the store shows that it is moving (a save's time
// limit counts the time without progress), at most once per 64 KiB.
struct TargetStream {
    GMimeStream parent;
    std::ostream* target;
    std::stop_token* stop;
    std::exception_ptr* failure;
    const AttachmentCopy::Progress* progress;
    std::uint64_t written, expected, reported;
};

struct TargetStreamClass {
    GMimeStreamClass parent_class;
};

ssize_t TargetWrite(GMimeStream* stream, const char* buffer, size_t length) {
    auto* self = reinterpret_cast<TargetStream*>(stream);
    try {
        ThrowIfCancelled(*self->stop);
        self->target->write(buffer, static_cast<std::streamsize>(length));
        if (!*self->target) throw IOException();
    } catch (...) {
        if (!*self->failure) *self->failure = std::current_exception();
        return -1;
    }
    stream->position += static_cast<gint64>(length);
    self->written += length;
    if (*self->progress && self->written - self->reported >= kProgressStep) {
        self->reported = self->written;
        // The expected size is an estimate (base64 lines, quoted-printable escapes): never 1 before the end.
        const double fraction =
            self->expected == 0 ? 0.0 : static_cast<double>(self->written) / static_cast<double>(self->expected);
        try {
            (*self->progress)(std::min(fraction, 0.99));
        } catch (...) {
            if (!*self->failure) *self->failure = std::current_exception();
            return -1;
        }
    }
    return static_cast<ssize_t>(length);
}
ssize_t TargetRead(GMimeStream*, char*, size_t) { return -1; }
int TargetFlush(GMimeStream*) { return 0; }
int TargetClose(GMimeStream*) { return 0; }
gboolean TargetEos(GMimeStream*) { return FALSE; }
int TargetReset(GMimeStream*) { return -1; }
gint64 TargetSeek(GMimeStream*, gint64, GMimeSeekWhence) { return -1; }
gint64 TargetTell(GMimeStream* stream) { return stream->position; }
gint64 TargetLength(GMimeStream*) { return -1; }
GMimeStream* TargetSubstream(GMimeStream*, gint64, gint64) { return nullptr; }

void TargetStreamClassInit(gpointer klass, gpointer) {
    auto* stream = static_cast<GMimeStreamClass*>(klass);
    stream->read = TargetRead;
    stream->write = TargetWrite;
    stream->flush = TargetFlush;
    stream->close = TargetClose;
    stream->eos = TargetEos;
    stream->reset = TargetReset;
    stream->seek = TargetSeek;
    stream->tell = TargetTell;
    stream->length = TargetLength;
    stream->substream = TargetSubstream;
}

GType TargetStreamType() {
    static const GType type = g_type_register_static_simple(
        GMIME_TYPE_STREAM, "TarnwickTargetStream", sizeof(TargetStreamClass), TargetStreamClassInit,
        sizeof(TargetStream), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

// The decoded size of a part's content, estimated from its encoded stream; 0 when unknown.
std::uint64_t ExpectedSize(GMimeDataWrapper* content) {
    if (content == nullptr) return 0;
    GMimeStream* encoded = g_mime_data_wrapper_get_stream(content);
    const gint64 length = encoded != nullptr ? g_mime_stream_length(encoded) : -1;
    if (length <= 0) return 0;
    const auto bytes = static_cast<std::uint64_t>(length);
    switch (g_mime_data_wrapper_get_encoding(content)) {
        case GMIME_CONTENT_ENCODING_BASE64:
        case GMIME_CONTENT_ENCODING_UUENCODE: return bytes / 4 * 3;
        default: return bytes;
    }
}

bool Excluded(FolderSlot slot) { return slot == FolderSlot::Trash || slot == FolderSlot::Junk; }

}  // namespace

void AttachmentCopy::WriteAttachment(GMimeObject* entity, std::ostream& target, std::stop_token stop,
                                     const Progress& progress) {
    EnsureMimeLibrary();
    GMimeDataWrapper* content = nullptr;
    GMimeMessage* embedded = nullptr;
    if (entity != nullptr && GMIME_IS_MESSAGE_PART(entity)) embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(entity));
    else if (entity != nullptr && GMIME_IS_PART(entity)) content = g_mime_part_get_content(GMIME_PART(entity));
    if (content == nullptr && embedded == nullptr) throw InvalidDataException();

    std::exception_ptr failure;
    auto* stream = static_cast<TargetStream*>(g_object_new(TargetStreamType(), nullptr));
    g_mime_stream_construct(GMIME_STREAM(stream), 0, -1);
    stream->target = &target;
    stream->stop = &stop;
    stream->failure = &failure;
    stream->progress = &progress;
    stream->written = stream->reported = 0;
    // An attached message is written whole in GMime's own format: its size is not known beforehand.
    stream->expected = embedded != nullptr ? 0 : ExpectedSize(content);
    const gint64 written = embedded != nullptr
                               ? g_mime_object_write_to_stream(GMIME_OBJECT(embedded), nullptr, GMIME_STREAM(stream))
                               : g_mime_data_wrapper_write_to_stream(content, GMIME_STREAM(stream));
    g_object_unref(stream);
    if (failure) std::rethrow_exception(failure);
    if (written < 0) throw IOException();
    target.flush();
    if (!target) throw IOException();
    if (progress) progress(1.0);
}

void AttachmentCopy::CopyAttachment(const MailFile& file, std::ostream& target, const AttachmentServer* server,
                                    std::stop_token stop, const Progress& progress) const {
    ThrowIfCancelled(stop);
    const Header& source = file.Source;
    if (!file.Part || !source.Real || file.Cursor.Ordinal < 0) throw InvalidDataException();
    if (file.Cursor.MessageId != source.Id || file.Cursor.Stamp != source.Real->Date) throw InvalidDataException();
    if (source.Account < 0 || static_cast<std::size_t>(source.Account) >= accounts_.size())
        throw ArgumentException("file");
    if (!source.Mailbox || !(accounts_[static_cast<std::size_t>(source.Account)] == *source.Mailbox))
        throw InvalidDataException();
    if (Excluded(source.Folder)) throw InvalidDataException();

    {
        SqliteConnection connection = Open();
        SqliteTransaction read(connection, SqliteTransaction::Mode::Deferred);
        SqliteStatement query = connection.Prepare(
            // typeof reads the raw column's type alone; "raw IS NOT NULL" as a result loads the message.
            "SELECT typeof(m.raw)<>'null' FROM messages m JOIN attachment_index_v1 f ON f.message_id=m.id WHERE "
            "m.account=$a AND m.remote=$key AND m.id=$id AND m.folder=$folder AND m.stamp=$stamp AND "
            "f.ordinal=$n AND f.name=$name AND f.media=$media");
        query.Bind("$a", source.Account)
            .Bind("$key", source.Real->Key)
            .Bind("$id", source.Id)
            .Bind("$folder", source.Folder)
            .Bind("$stamp", source.Real->Date)
            .Bind("$n", file.Cursor.Ordinal)
            .Bind("$name", file.Part->Name)
            .Bind("$media", file.Part->MediaType);
        // Moved, removed, re-indexed or downloaded since the listing: the row no longer says what the
        // store holds.
        if (!query.Step() || (query.Int64(0) != 0) != file.Local) throw InvalidDataException();
        query.Reset();
        if (file.Local) {
            RawMessage raw(connection, source.Id);
            const std::vector<GMimeObject*> parts = raw.Attachments();
            const auto ordinal = static_cast<std::size_t>(file.Cursor.Ordinal);
            if (ordinal >= parts.size() || !(FilePart::From(parts[ordinal]) == *file.Part))
                throw InvalidDataException();
            try {
                WriteAttachment(parts[ordinal], target, stop, progress);
            } catch (const IOException&) {
                raw.ThrowIfReadFailed();  // the stored message could not be read, not the target written
                throw;
            }
            return;
        }
    }
    if (server == nullptr) throw InvalidOperationException();
    server->DownloadAttachment(file, target, stop, progress);
}

}  // namespace tarnwick
