// libFuzzer target over the paused-accounts record of vault settings: the input is read as settings,
// then its record is read and expanded, and the expanded value selected again with the record's active
// set. Refusals are only InvalidDataException and JsonException; an expanded value holds no record and
// every account of both lists; selecting it again and expanding gives the same records back. Anything
// else is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/PausedAccounts.h"
#include "cloud/VaultJson.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;
using testing::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const std::optional<CloudSettings> settings = VaultJson::Deserialize<CloudSettings>(input);
        if (!settings) return 0;
        const std::optional<PausedAccounts> record = PausedAccounts::Read(*settings);
        const CloudSettings expanded = PausedAccounts::Expand(*settings);
        if (!record) {
            Require(expanded == *settings, "settings without the record changed when expanded");
            return 0;
        }
        Require(!expanded.Records->contains(std::string(PausedAccounts::kKey)), "an expanded value keeps the record");
        const std::size_t before = settings->Accounts ? settings->Accounts->size() : 0;
        Require(expanded.Accounts->size() == before + record->Accounts->size(), "expanding lost an account");

        const AddressSet active(record->Active->begin(), record->Active->end());
        const CloudSettings again = PausedAccounts::Select(expanded, active);
        const std::optional<PausedAccounts> reread = PausedAccounts::Read(again);
        Require(reread && reread->Active->size() == active.size(), "a selection does not read back");
        Require(PausedAccounts::Expand(again).Records == expanded.Records, "selecting and expanding changed the records");
    } catch (const JsonException&) {
    } catch (const InvalidDataException&) {
    }
    return 0;
}
