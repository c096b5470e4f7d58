// libFuzzer target over the MIME messages the local archive stores. A message may be refused only with
// FormatException; one that is read gives valid UTF-8 in all four texts and a stamp within years 1 to
// 9999. A crash, a hang, another failure kind or a broken rule is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/LocalMailWriter.h"
#include "base/Errors.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    try {
        const MailFields fields = LocalMailWriter::ReadMime(std::span<const std::uint8_t>(data, size), {});
        testing::RequireUtf8(fields.Sender, "sender");
        testing::RequireUtf8(fields.Recipients, "recipients");
        testing::RequireUtf8(fields.Subject, "subject");
        testing::RequireUtf8(fields.Body, "body");
        Require(fields.Stamp >= MailFields::NoDate && fields.Stamp <= LocalMailWriter::LastStamp,
                "stamp within years 1 to 9999");
    } catch (const FormatException&) {
    }
    return 0;
}
