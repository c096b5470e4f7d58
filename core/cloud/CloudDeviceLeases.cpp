// CloudDevice: service leases over the keyed hashes of an organizer job's accounts.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/Encoding.h"
#include "base/StopAfter.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudLabels.h"
#include "cloud/ProtocolJson.h"
#include "cloud/ServiceLease.h"

namespace tarnwick {
namespace {

constexpr std::size_t kMostLeaseKeys = 64;

// Code points of UTF-8 text (a malformed sequence reads as U+FFFD).
std::vector<UChar32> CodePoints(std::string_view text) {
    std::vector<UChar32> points;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        points.push_back(c < 0 ? 0xFFFD : c);
    }
    return points;
}

// The account trimmed of white space at both ends and upper-cased code point by code point (the simple,
// locale-independent mapping), so every device makes the same text of one address.
std::string LeaseAccount(std::string_view account) {
    std::vector<UChar32> points = CodePoints(account);
    auto first = std::find_if(points.begin(), points.end(), [](UChar32 c) { return !u_isUWhiteSpace(c); });
    auto last = std::find_if(points.rbegin(), points.rend(), [](UChar32 c) { return !u_isUWhiteSpace(c); }).base();
    std::string out;
    for (auto it = first; it < last; ++it) {
        const UChar32 upper = u_toupper(*it);
        char buffer[U8_MAX_LENGTH];
        std::int32_t at = 0;
        U8_APPEND_UNSAFE(buffer, at, upper);
        out.append(buffer, static_cast<std::size_t>(at));
    }
    return out;
}

}  // namespace

nlohmann::json cloud_device::LeaseRequest::ToJson() const {
    return {{"keys", Keys}, {"generation", Generation ? nlohmann::json(Generation->ToString()) : nlohmann::json()}};
}

std::string CloudDevice::LeaseText(std::string_view account, DavKind kind) {
    const std::string_view name = kind == DavKind::Contacts ? "Contacts" : "Calendar";
    return std::string(cloud_labels::kLease) + std::string(name) + "/" + LeaseAccount(account);
}

CloudDevice::ServiceLease CloudDevice::Coordinate(const std::vector<std::string>& accounts, DavKind kind,
                                                  std::stop_token stop) {
    if (!identity_) throw InvalidOperationException();
    if (kind != DavKind::Contacts && kind != DavKind::Calendar) throw InvalidOperationException();
    std::vector<std::string> keys;
    for (const auto& account : accounts) {
        if (LeaseAccount(account).empty()) throw ArgumentException("account");
        keys.push_back(HexUpper(ObjectKey(LeaseText(account, kind)).span()));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.empty() || keys.size() > kMostLeaseKeys) throw ArgumentOutOfRangeException("accounts");
    const Guid id = Reserve(keys, std::nullopt, std::move(stop));
    return ServiceLease(*this, std::move(keys), id);
}

Guid CloudDevice::Reserve(const std::vector<std::string>& keys, std::optional<Guid> generation,
                          std::stop_token stop) {
    const LeaseRequest request{keys, generation};
    const HttpAnswer answer = SendChecked("POST", "leases", request.ToJson().dump(), kJsonType, std::move(stop));
    const nlohmann::json value = ProtocolJson::Parse(answer.Body);
    if (!value.is_string()) throw InvalidDataException();
    const std::string& text = value.get_ref<const std::string&>();
    // The hyphenated form only, as every GUID of the protocol's JSON.
    const std::optional<Guid> id = text.size() == 36 ? Guid::Parse(text) : std::nullopt;
    if (!id || id->IsZero()) throw InvalidDataException();
    if (generation && *id != *generation) throw InvalidDataException();
    return *id;
}

void CloudDevice::ServiceLease::Verify(std::stop_token stop) {
    if (released_) throw ObjectDisposedException();
    client_->Reserve(keys_, id_, std::move(stop));
}

void CloudDevice::ServiceLease::DisposeAsync() {
    if (released_) return;
    released_ = true;
    const StopAfter limit(std::stop_token(), kReleaseLimit);
    std::string path = id_.ToString();
    path.erase(std::remove(path.begin(), path.end(), '-'), path.end());
    try {
        client_->Send("DELETE", "leases/" + path, {}, {}, limit.Token());
    } catch (const HttpRequestException&) {
        // unreachable, refused or throttled: the service lets the lease go in its own time
    } catch (const OperationCanceledException&) {
    } catch (const TimeoutException&) {
    } catch (const ObjectDisposedException&) {
    }
}

}  // namespace tarnwick
