// libFuzzer target over Outlook notes. A file may be refused only with FormatException; a note that is
// read gives valid UTF-8 in all four texts, and a stamp within years 1 to 9999. A crash, a hang, another
// failure kind or a broken rule is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/OutlookMessage.h"
#include "base/Errors.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    try {
        const MailFields fields = OutlookMessage::Read(std::span<const std::uint8_t>(data, size), {});
        testing::RequireUtf8(fields.Sender, "sender");
        testing::RequireUtf8(fields.Recipients, "recipients");
        testing::RequireUtf8(fields.Subject, "subject");
        testing::RequireUtf8(fields.Body, "body");
        Require(fields.Stamp >= MailFields::NoDate && fields.Stamp <= 253'402'300'799, "stamp within years 1 to 9999");
        Require(!fields.Subject.empty() || !fields.Sender.empty() || !fields.Recipients.empty() || size > 0,
                "a read note has something");
    } catch (const FormatException&) {
    }
    return 0;
}
