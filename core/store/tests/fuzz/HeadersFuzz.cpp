// libFuzzer target over the readers of a message's header texts: the sender-details summary of a header
// block, and the attachment descriptions made from a part's names (from a parsed message, and from the
// input cut at its NULs into type, subtype and name-value pairs as a body structure gives them). Neither
// throws; every summary text is valid UTF-8, whatever the headers' charsets, and every attachment name is
// a safe single file name. Anything else is a finding.
#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/FilePart.h"
#include "store/MessageHeaders.h"
#include "support/FuzzChecks.h"
#include "text/Mime.h"

namespace {

using namespace tarnwick;
using testing::Require;
using testing::RequireUtf8;

void RequireSafe(const FilePart& part) {
    Require(FilePart::SafeLeaf(part.Name), "an attachment name is not a safe file name");
}

std::vector<std::string_view> Pieces(std::string_view input) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0;;) {
        const std::size_t nul = input.find('\0', at);
        pieces.push_back(input.substr(at, nul - at));
        if (nul == std::string_view::npos) return pieces;
        at = nul + 1;
    }
}

void DescribeParts(std::string_view input) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(input.data(), input.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    if (GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr)) {
        GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
        if (g_mime_part_iter_is_valid(iter))
            do RequireSafe(FilePart::From(g_mime_part_iter_get_current(iter)));
            while (g_mime_part_iter_next(iter));
        g_mime_part_iter_free(iter);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const MessageHeaders headers = MessageHeaders::Parse(input, false);
    for (const auto* text : {&headers.From, &headers.ReplyTo, &headers.To, &headers.Cc, &headers.Subject,
                             &headers.EnvelopeDomain, &headers.SigningDomains})
        RequireUtf8(*text, "a header summary's text");
    (void)headers.ToString();
    DescribeParts(input);

    const std::vector<std::string_view> pieces = Pieces(input);
    if (pieces.size() >= 2) {
        // Type, subtype, then pairs: those before an empty piece are the disposition's, the others the type's.
        FilePart::Parameters disposition, content;
        bool inDisposition = true;
        for (std::size_t i = 2; i + 1 < pieces.size(); i += 2) {
            if (pieces[i].empty()) inDisposition = false;
            (inDisposition ? disposition : content).emplace_back(pieces[i], pieces[i + 1]);
        }
        RequireSafe(FilePart::Attached(pieces[0], pieces[1], disposition, content));
    }
    RequireSafe(FilePart::Describe(input, "application", "octet-stream"));
    return 0;
}
