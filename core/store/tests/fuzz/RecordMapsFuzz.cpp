// libFuzzer target over a merged record map as a vault brings it, packed back into settings: the input
// is read as a map and packed with one known account. Refusals are only JsonException and
// InvalidDataException. Packed settings flatten and pack again to the same settings, and the local
// path guard reads every value without failing. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Errors.h"
#include "cloud/VaultJson.h"
#include "store/ProfileSnapshot.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const std::optional<TextMap> records = VaultJson::Deserialize<TextMap>(input);
        if (!records) return 0;
        for (const auto& [key, value] : *records) (void)ProfileSnapshot::HoldsLocalPathOrKey(value);
        CloudAccount known;
        known.Id = "0f8fad5b-d9cb-469f-a165-70867728950e";
        known.Address = "alice@example.test";
        const std::vector<CloudAccount> accounts{known};
        const CloudSettings packed = ProfileSnapshot::Pack(*records, accounts);
        Require(ProfileSnapshot::Pack(ProfileSnapshot::Flatten(packed), accounts) == packed,
                "packed settings flatten and pack to other settings");
    } catch (const JsonException&) {
    } catch (const InvalidDataException&) {
    }
    return 0;
}
