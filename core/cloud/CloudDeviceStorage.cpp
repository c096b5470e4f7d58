// CloudDevice: the storage state of the account.
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/ProtocolJson.h"

namespace tarnwick {

// Fetches the account's storage state with one GET; a 404 becomes nullopt instead of an error, and
// other non-success statuses throw with their code.
std::optional<CloudStorage> CloudDevice::Storage(std::stop_token stop) {
    const HttpAnswer answer = Send("GET", "storage", {}, {}, std::move(stop));
    if (answer.Status == 404) return std::nullopt;
    if (!answer.Success()) throw CloudHttpException(answer.Status);
    return CloudStorage::FromJson(ProtocolJson::Parse(answer.Body));
}

}  // namespace tarnwick
