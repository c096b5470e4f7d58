#include "mail/BodyStructure.h"

#include "text/Case.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

using Node = ImapAnswer::Node;

FilePart::Parameters Pairs(Node list) {
    FilePart::Parameters pairs;
    if (!list.IsList()) return pairs;
    Node at = list.First();
    for (std::uint32_t i = 0; i + 1 < list.Count(); i += 2, at = at.Next().Next())
        if (at.IsText() && at.Next().IsText()) pairs.emplace_back(at.Text(), at.Next().Text());
    return pairs;
}

std::string Lower(Node n) { return n.IsText() ? AsciiLower(n.Text()) : std::string(); }

// The structure below a part; section is the part's own specifier. Attached messages are leaves.
ImapBodyPart Structure(Node body, std::vector<std::uint32_t> section) {
    ImapBodyPart part;
    part.Section = std::move(section);
    if (!body.IsList() || body.Count() == 0) return part;
    Node first = body.First();
    if (first.IsList()) {
        part.Type = "multipart";
        Node child = first;
        std::uint32_t n = 0;
        for (; n < body.Count() && child.IsList(); child = child.Next()) {
            std::vector<std::uint32_t> childSection = part.Section;
            childSection.push_back(++n);
            part.Children.push_back(Structure(child, std::move(childSection)));
        }
        part.Subtype = n < body.Count() && child.IsText() ? AsciiLower(child.Text()) : "mixed";
        return part;
    }
    // A message that is not multipart has its body as part 1.
    if (part.Section.empty()) part.Section.push_back(1);
    part.Type = Lower(body[0]);
    part.Subtype = Lower(body[1]);
    for (const auto& [name, value] : Pairs(body[2])) part.Parameters.emplace_back(name, value);
    if (body[3].IsText()) part.ContentId = std::string(body[3].Text());
    part.Encoding = Lower(body[5]);
    part.Size = body[6].Number().value_or(0);
    std::uint32_t extension = 7;
    if (part.Type == "text") extension = 8;
    else if (part.Type == "message" && body[7].IsList() && body[8].IsList()) extension = 10;
    const Node disposition = body[extension + 1];
    part.Attachment = disposition.IsList() && disposition.First().IsText() &&
                      EqualsAsciiIgnoreCase(disposition.First().Text(), "attachment");
    if (part.Attachment)
        for (const auto& [name, value] : Pairs(disposition[1])) part.DispositionParameters.emplace_back(name, value);
    if (const Node location = body[extension + 3]; location.IsText()) part.Location = std::string(location.Text());
    // Dovecot passes a Content-Type it cannot read ("plain; charset=utf-8") with a NIL subtype; such a
    // part is text/plain (RFC 2045 §5.2), as the whole message's parse reads it.
    if (part.Type.empty() || part.Subtype.empty()) {
        part.Type = "text";
        part.Subtype = "plain";
    }
    return part;
}

void CollectLeaves(const ImapBodyPart& part, std::vector<const ImapBodyPart*>& out) {
    if (!part.Multipart()) {
        out.push_back(&part);
        return;
    }
    for (const ImapBodyPart& child : part.Children) CollectLeaves(child, out);
}

}  // namespace

std::vector<const ImapBodyPart*> ImapBodyPart::Leaves() const {
    std::vector<const ImapBodyPart*> leaves;
    CollectLeaves(*this, leaves);
    return leaves;
}

std::optional<std::string> ImapBodyPart::Parameter(std::string_view name) const {
    for (const auto& [key, value] : Parameters)
        if (EqualsAsciiIgnoreCase(key, name)) return value;
    return std::nullopt;
}

ImapBodyPart ReadBodyStructure(Node body) { return Structure(body, {}); }

std::vector<FilePart> AttachmentsOf(const ImapBodyPart& root) {
    EnsureMimeLibrary();
    std::vector<FilePart> parts;
    for (const ImapBodyPart* part : root.Leaves()) {
        // A part without a type or a subtype is not a file the lists can name.
        if (!part->Attachment || part->Type.empty() || part->Subtype.empty()) continue;
        FilePart::Parameters disposition, content;
        for (const auto& [name, value] : part->DispositionParameters) disposition.emplace_back(name, value);
        for (const auto& [name, value] : part->Parameters) content.emplace_back(name, value);
        parts.push_back(FilePart::Attached(part->Type, part->Subtype, disposition, content));
    }
    return parts;
}

}  // namespace tarnwick
