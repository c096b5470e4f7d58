#pragma once
// One row of the attachment listing: the message as a list row, the row's place in the listing, the
// attachment's name and media type (none while the message's names are not indexed) and whether the
// raw message is in the store, so the attachment can be read without the server.
#include <optional>
#include <string>

#include "store/AttachmentCursor.h"
#include "store/FilePart.h"
#include "store/Header.h"

namespace tarnwick {

struct MailFile {
    Header Source;
    AttachmentCursor Cursor;
    std::optional<FilePart> Part;
    bool Local = false;

    std::string ToString() const {
        return "MailFile { Source = " + Source.ToString() + ", Cursor = " + Cursor.ToString() +
               ", Part = " + (Part ? Part->ToString() : std::string("none")) + ", Local = " +
               (Local ? "True" : "False") + " }";
    }
    bool operator==(const MailFile&) const = default;
};

}  // namespace tarnwick
