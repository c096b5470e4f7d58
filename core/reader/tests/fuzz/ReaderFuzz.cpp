// libFuzzer target over the readers of outside mail text: a raw message made into its document (body
// texts, inline images and their limits) and the stored JSON of an image map. Failures must be
// exceptions of the program's kinds; the document's text (previews, search) is valid UTF-8 whatever the
// message's charsets, and the image map the store writes reads back. Anything else (a crash, a sanitizer
// report) is a finding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/Errors.h"
#include "reader/InlineImageJson.h"
#include "reader/MailDocument.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    try {
        const MailDocument document = MailDocument::FromSource(std::span(data, size));
        testing::RequireUtf8(document.Text, "the document's text");
        // What the store writes must read back.
        (void)InlineImageJson::Read(InlineImageJson::Write(document.Images.get()));
    } catch (const Exception&) {
    }
    try {
        (void)InlineImageJson::Read(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Exception&) {
    }
    return 0;
}
