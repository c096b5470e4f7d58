#include "cloud/DeviceState.h"

#include "base/Errors.h"
#include "cloud/CloudDevice.h"

namespace tarnwick {

bool DeviceState::Matches(std::string_view address) const {
    if (BaseAddress) return CloudDevice::SameAddress(*BaseAddress, address);
    if (!Identity) return false;
    try {
        return CloudDevice::SameAddress(CloudDevice::Address(Identity->Server, CloudDevice::kDefaultLocalPort), address);
    } catch (const ArgumentOutOfRangeException&) {
        return false;
    }
}

}  // namespace tarnwick
