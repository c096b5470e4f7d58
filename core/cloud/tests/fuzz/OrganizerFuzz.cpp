// libFuzzer target over what the service sends of organizer records and storage: the input is read as
// a record page, a staging request, a storage state, a history entry and a history answer, and as the
// plaintext of a record. Refusals are only JsonException and InvalidDataException; a record that reads
// writes JSON that reads back equal; a history answer that passes is a page of entries strictly
// descending; a plaintext never expands under an id that is not its key's, and an input of an
// organizer key, NUL and a value compresses and expands back to the same entry. Anything else is a
// finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/CloudDevice.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"
#include "CloudFuzz.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;
using testing::ReadBack;
using testing::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const CloudDevice& device = testing::FuzzDevice();
    // As a record plaintext from the service: refused unless it decodes to a record of that id and tag.
    try {
        device.Expand(std::string(64, 'A'), std::string(64, 'B'), bytes);
        Require(false, "a plaintext expanded under an id that is not its key's");
    } catch (const InvalidDataException&) {
    }
    // As key, NUL and value: an organizer record compresses and expands back to itself.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos && CloudDevice::OrganizerKey(text.substr(0, nul))) {
        const std::string key(text.substr(0, nul)), value(text.substr(nul + 1));
        const std::string id = device.RecordId(key);
        const CloudDevice::Entry entry{key, value, device.RecordTag(id, value)};
        Require(device.Expand(id, entry.Tag, device.Compress(entry)) == entry, "a record does not expand back");
    }

    nlohmann::json json;
    try {
        json = ProtocolJson::Parse(text);
    } catch (const JsonException&) {
        return 0;
    }
    ReadBack<CloudDevice::RecordPage>(json);
    ReadBack<CloudDevice::OrganizerRequest>(json);
    ReadBack<CloudStorage>(json);
    ReadBack<OrganizerVersion>(json);
    // As a history answer: whatever passes is at most 11 valid entries, strictly descending.
    try {
        const auto versions = CloudDevice::ReadVersions(json, 1'000'000, 900'000);
        Require(versions.size() <= CloudDevice::kMostVersions, "a history answer longer than a page");
        for (std::size_t i = 1; i < versions.size(); ++i)
            Require(versions[i].Revision() < versions[i - 1].Revision(), "history entries out of order");
    } catch (const JsonException&) {
    } catch (const InvalidDataException&) {
    }
    return 0;
}
