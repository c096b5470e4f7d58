// libFuzzer target over the recipient texts of the composer (typed, kept in drafts, read back from server
// drafts): the part around a caret stays within the text, every chip the parse makes is valid UTF-8 with
// an "@", and its standard form parses back to the very same mailbox.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/RecipientText.h"
#include "support/FuzzChecks.h"
#include "text/Utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string text = ToValidUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::u16string units = ToUtf16(text);
    for (const std::size_t caret : {std::size_t(0), units.size() / 2, units.size()}) {
        const RecipientSpan span = RecipientPart(units, caret);
        testing::Require(span.Normalised.size() == units.size(), "the normalised text keeps its length");
        testing::Require(span.Start <= span.End && span.End <= units.size(), "the part lies within the text");
    }
    const auto parsed = ParseRecipients(text);
    if (!parsed) return 0;
    testing::Require(!parsed->empty(), "a parse gives at least one mailbox");
    for (const Mailbox& m : *parsed) {
        testing::RequireUtf8(m.Name, "a display name");
        testing::RequireUtf8(m.Address, "an address");
        testing::Require(m.Address.find('@') != std::string::npos, "a chip's address has an @");
        const auto back = ParseRecipients(m.Standard());
        testing::Require(back && back->size() == 1 && back->front() == m, "the standard form reads back as it was");
    }
    return 0;
}
