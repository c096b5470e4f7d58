// libFuzzer target over the vault JSON reader: the document reader itself, then every type of the contract
// read from the input. Text is refused only with JsonException (InvalidDataException for a value the
// contract rules out); a value that reads is written back as a fixed point: reading what was written and
// writing it again gives the same text. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/VaultJson.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;

template <class T>
void RoundTrip(std::string_view input) {
    std::string written;
    try {
        const std::optional<T> value = VaultJson::Deserialize<T>(input);
        if (!value) return;
        written = VaultJson::Serialize(*value);
    } catch (const JsonException&) {
        return;
    } catch (const InvalidDataException&) {
        return;
    }
    testing::RequireUtf8(written, "the written JSON");
    const std::optional<T> again = VaultJson::Deserialize<T>(written);
    testing::Require(again && VaultJson::Serialize(*again) == written, "a written value does not read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        nlohmann::json tree = VaultJsonReader::Parse(input);
        VaultJsonReader::WipeTexts(tree);
    } catch (const JsonException&) {
        return 0;
    }
    RoundTrip<CloudEndpoint>(input);
    RoundTrip<CloudSignature>(input);
    RoundTrip<CloudAppearance>(input);
    RoundTrip<CloudAccount>(input);
    RoundTrip<CloudSettings>(input);
    RoundTrip<TextList>(input);
    RoundTrip<TextMap>(input);
    RoundTrip<std::vector<CloudAccount>>(input);
    RoundTrip<std::string>(input);
    RoundTrip<DeviceIdentity>(input);
    RoundTrip<DeviceState>(input);
    RoundTrip<ContactCard>(input);
    RoundTrip<PausedAccounts>(input);
    RoundTrip<BackupSchedule>(input);
    RoundTrip<BackupSchedule::Plan>(input);
    RoundTrip<SyncParts>(input);
    return 0;
}
