#pragma once
// The one reader of an IMAP BODYSTRUCTURE (RFC 3501 section 7.4.2): the part tree that reading a message
// part by part works from, and the attachment list of the message lists, derived from the tree. A
// multipart lists its parts first, a single part its fields, with the extension data (MD5, then
// disposition, language, location) after the fields of its kind. Fields a server leaves out read as
// absent; nothing here fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/ImapAnswer.h"
#include "store/FilePart.h"

namespace tarnwick {

// One part of a BODYSTRUCTURE: a multipart with its children, or a leaf with what fetching and
// decoding it needs. Texts are as the server sent them, except the media type and the encoding, in
// lower case.
struct ImapBodyPart {
    std::string Type, Subtype;                 // "text", "html"; "multipart", "alternative"
    std::vector<std::uint32_t> Section;        // the part specifier (2.1 is {2, 1}); empty for a multipart root
    std::vector<std::pair<std::string, std::string>> Parameters;  // of Content-Type
    std::string Encoding;                      // Content-Transfer-Encoding, lower case; empty when absent
    std::optional<std::string> ContentId, Location;
    bool Attachment = false;                   // Content-Disposition: attachment
    std::vector<std::pair<std::string, std::string>> DispositionParameters;  // of an attachment
    std::uint64_t Size = 0;                    // encoded bytes, as declared
    std::vector<ImapBodyPart> Children;        // of a multipart

    bool Multipart() const { return Type == "multipart"; }
    // The parts below this one that are not multiparts (this one when it is not), in structure order.
    std::vector<const ImapBodyPart*> Leaves() const;
    std::string MediaType() const { return Type + "/" + Subtype; }
    std::optional<std::string> Parameter(std::string_view name) const;
};

// The tree of a BODYSTRUCTURE value; attached messages are leaves.
ImapBodyPart ReadBodyStructure(ImapAnswer::Node body);

// The leaves with an "attachment" disposition, in structure order, named from their disposition's
// filename, else their type's name.
std::vector<FilePart> AttachmentsOf(const ImapBodyPart& root);

}  // namespace tarnwick
