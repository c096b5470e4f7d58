// libFuzzer target over the device state file's JSON (what DeviceStore::Load reads once the file is
// unprotected). It is refused only with InvalidDataException or JsonException; a state that reads is valid,
// carries the current selection version, and reads back equal from the JSON a save writes. Anything else
// is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/DeviceStore.h"
#include "cloud/VaultJson.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    DeviceState state;
    try {
        state = DeviceStore::Read(input);
    } catch (const InvalidDataException&) {
        return 0;
    } catch (const JsonException&) {
        return 0;
    }
    Require(DeviceStore::Validate(state), "a state that reads is not valid");
    Require(state.SelectionVersion == DeviceState::kSelectionVersion, "a state reads with an old selection version");
    Require(DeviceStore::Read(VaultJson::Serialize(state)) == state, "a saved state reads back otherwise");
    return 0;
}
