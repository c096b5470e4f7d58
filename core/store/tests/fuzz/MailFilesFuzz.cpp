// libFuzzer target over the readers of the mail files page: a stored raw message parsed in place from
// a blob of the database (its attachment list, each attachment's name and decoded content), and the
// preview's text decoding and image checks of the same bytes. The parse never fails, every name is a
// safe file name, a copy fails only as invalid data or a refused write, a decoded text is valid UTF-8
// without forbidden control characters, and the decoder and image checks fail only with their own kinds.
// Anything else is a finding.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "base/Errors.h"
#include "store/AttachmentCopy.h"
#include "store/AttachmentPreview.h"
#include "store/FilePart.h"
#include "store/RawMessage.h"
#include "store/Sqlite.h"
#include "support/FuzzChecks.h"
#include "text/Utf16.h"
#include "support/CountingBuffer.h"

namespace {

using namespace tarnwick;
using testing::Require;
using testing::RequireUtf8;

SqliteConnection& Database() {
    static SqliteConnection db = [] {
        SqliteConnection c = SqliteConnection::OpenFile(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        c.Execute("CREATE TABLE messages(id INTEGER PRIMARY KEY,raw BLOB)");
        return c;
    }();
    return db;
}

void ReadStored(const std::uint8_t* data, std::size_t size) {
    SqliteConnection& db = Database();
    db.Execute("DELETE FROM messages");
    SqliteStatement put = db.Prepare("INSERT INTO messages(id,raw) VALUES(1,$raw)");
    put.BindBlob("$raw", std::span(data, size));
    put.Run();
    SqliteTransaction read(db);
    RawMessage raw(db, 1);
    for (GMimeObject* part : raw.Attachments()) {
        Require(FilePart::SafeLeaf(FilePart::From(part).Name), "an attachment name is not a safe file name");
        testing::CountingBuffer counter;
        std::ostream out(&counter);
        try {
            AttachmentCopy::WriteAttachment(part, out, {});
        } catch (const InvalidDataException&) {
        }
    }
    raw.ThrowIfReadFailed();
}

void Preview(const std::uint8_t* data, std::size_t size) {
    try {
        const std::string text = AttachmentPreview::DecodeText(data, size);
        RequireUtf8(text, "a previewed text");
        for (char16_t c : ToUtf16(text))
            Require(c == u'\t' || c == u'\n' || c == u'\r' || (c > 0x1F && (c < 0x7F || c > 0x9F)),
                    "a previewed text holds a forbidden control character");
    } catch (const InvalidDataException&) {
    } catch (const ArgumentException&) {
    }
    for (std::string_view type : {"image/png", "image/jpeg"}) {
        try {
            AttachmentPreview::ValidateImage(type, data, size);
        } catch (const InvalidDataException&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0) ReadStored(data, size);
    Preview(data, size);
    return 0;
}
