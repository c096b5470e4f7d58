// libFuzzer target over record keys as a vault's record map brings them: the input is read as a map,
// each key is parsed, categorised and written again, and the map is judged by PausedKeys under a few
// masks. Refusals are only JsonException, InvalidDataException and, for a key short of a part its kind
// needs, ArgumentOutOfRangeException. A parsed key written again reads back the same parts; every
// paused key is one of the map's; with every category chosen, exactly the keys of category 0 are
// paused. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/VaultJson.h"
#include "store/RecordKeys.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;
using testing::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const std::optional<TextMap> records = VaultJson::Deserialize<TextMap>(input);
        if (!records) return 0;
        KeySet uncategorised;
        for (const auto& [key, value] : *records) {
            const TextList parts = RecordKeys::Parts(key);
            Require(RecordKeys::Parts(RecordKeys::Key(parts)) == parts, "a key written again reads other parts");
            if (RecordKeys::Category(parts) == 0) uncategorised.insert(key);
        }
        Require(RecordKeys::PausedKeys(1023, *records, {}, nullptr, {}, std::nullopt) == uncategorised,
                "with every category chosen, a categorised key is paused or an uncategorised one is not");
        for (const std::int32_t mask : {0, 8, 256, 572}) {
            for (const std::string& key : RecordKeys::PausedKeys(mask, *records, *records, nullptr, {}, std::nullopt))
                Require(records->contains(key), "a paused key that no map holds");
        }
        RecordKeys::PausedKeys(572, {}, *records, &*records, {}, AddressSet{"a@x.test"});
    } catch (const JsonException&) {
    } catch (const InvalidDataException&) {
    } catch (const ArgumentOutOfRangeException&) {
    }
    return 0;
}
