#include "archive/LocalMailWriter.h"

#include <gmime/gmime.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "archive/OutlookMessage.h"
#include "base/Crypto.h"
#include "base/Errors.h"
#include "store/LocalArchive.h"
#include "store/MimeSupport.h"
#include "text/HtmlText.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

constexpr char Unreadable[] = "Message illisible.";

void StopIfAsked(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCanceledException();
}

GMimeHeader* Named(GMimeObject* object, const char* name) {
    return g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
}

// An address header in display form (names not MIME-encoded), its mailboxes joined by ", ", and
// whether it named any mailbox at all.
struct AddressText {
    std::string Text;
    bool Any = false;
};

AddressText Addresses(GMimeObject* object, const char* name) {
    GOwned<InternetAddressList> list(ParseAddressHeader(Named(object, name)));
    if (!list || internet_address_list_length(list.get()) == 0) return {};
    char* text = internet_address_list_to_string(list.get(), nullptr, FALSE);
    AddressText out{text != nullptr ? text : "", true};
    g_free(text);
    return out;
}

struct Bodies {
    std::optional<std::string> Text, Html;
};

// The first text and the first HTML part that are no attachment.
void Visit(GMimeObject*, GMimeObject* part, gpointer data) {
    auto* bodies = static_cast<Bodies*>(data);
    if (!GMIME_IS_PART(part) || g_mime_part_is_attachment(GMIME_PART(part))) return;
    const std::string type = PartMediaType(part);
    const bool html = type == "text/html";
    std::optional<std::string>& slot = html ? bodies->Html : bodies->Text;
    if ((!html && type != "text/plain") || slot) return;
    slot = PartText(part);
}

// GMime has no read-only memory stream: a byte array over the caller's bytes, which the stream does
// not own, serves as one. The parser only reads, so the bytes are never written or copied.
struct BorrowedArray {
    void operator()(GByteArray* array) const { g_byte_array_free(array, FALSE); }
};

void BindInPlace(SqliteStatement& command, const char* name, const void* data, std::size_t size, bool text) {
    sqlite3_stmt* statement = command.handle();
    const int index = sqlite3_bind_parameter_index(statement, name);
    if (index == 0) throw SqliteException(SQLITE_RANGE, std::string("no parameter ") + name);
    // A zero-length value still needs a pointer: SQLite binds a null pointer as NULL.
    static const char empty = 0;
    const int status = text ? sqlite3_bind_text64(statement, index, size ? static_cast<const char*>(data) : &empty,
                                                  size, SQLITE_STATIC, SQLITE_UTF8)
                            : sqlite3_bind_blob64(statement, index, size ? data : &empty, size, SQLITE_STATIC);
    if (status != SQLITE_OK) throw SqliteException(status, sqlite3_errstr(status));
}

}  // namespace

MailFields LocalMailWriter::ReadMime(std::span<const std::uint8_t> raw, std::stop_token stop) {
    StopIfAsked(stop);
    EnsureMimeLibrary();
    // Declared first, so it goes last: the message's parts keep substreams of the stream over it.
    std::unique_ptr<GByteArray, BorrowedArray> array(
        g_byte_array_new_take(const_cast<guint8*>(raw.data()), raw.size()));
    GOwned<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(array.get()));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    GOwned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GOwned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) throw FormatException(Unreadable);
    StopIfAsked(stop);

    GMimeObject* object = GMIME_OBJECT(message.get());
    MailFields fields;
    const AddressText from = Addresses(object, "From");
    const AddressText to = Addresses(object, "To");
    const AddressText cc = Addresses(object, "Cc");
    fields.Sender = from.Text;
    fields.Recipients = to.Text;
    if (!cc.Text.empty()) fields.Recipients += (fields.Recipients.empty() ? "" : ", ") + cc.Text;
    fields.Subject = HeaderText(Named(object, "Subject"));
    const char* id = g_mime_message_get_message_id(message.get());
    const bool hasId = id != nullptr && !TrimBlanks(id).empty();
    if (!from.Any && !to.Any && !hasId && fields.Subject.empty()) throw FormatException(Unreadable);

    if (GDateTime* date = g_mime_message_get_date(message.get()); date != nullptr) {
        const std::int64_t stamp = g_date_time_to_unix(date);
        fields.Stamp = stamp >= MailFields::NoDate && stamp <= LastStamp ? stamp : MailFields::NoDate;
    }
    Bodies bodies;
    g_mime_message_foreach(message.get(), Visit, &bodies);
    StopIfAsked(stop);
    fields.Body = DisplayText(bodies.Text, bodies.Html);
    return fields;
}

bool LocalMailWriter::StoreLocalMail(SqliteStatement& command, std::span<const std::uint8_t> raw,
                                     std::stop_token stop, bool msg) {
    const MailFields fields = msg ? OutlookMessage::Read(raw, stop) : ReadMime(raw, stop);
    StopIfAsked(stop);
    command.Reset();
    const Sha256Digest digest = Sha256(raw);
    command.BindBlob("$digest", digest)
        .Bind("$stamp", fields.Stamp)
        .Bind("$sender", fields.Sender)
        .Bind("$recipients", fields.Recipients)
        .Bind("$subject", fields.Subject);
    // The two large values are bound where they lie, not copied: both outlive the statement's run, and
    // the reset after it clears the bindings. For a 63 MiB message the copies were 126 MB at the peak.
    BindInPlace(command, "$body", fields.Body.data(), fields.Body.size(), true);
    BindInPlace(command, "$raw", raw.data(), raw.size(), false);
    const bool inserted = command.Run() == 1;
    command.Reset();
    return inserted;
}

}  // namespace tarnwick
